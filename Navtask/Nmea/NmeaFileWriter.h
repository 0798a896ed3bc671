#pragma once

// Connects one string writer to a processor's text signal. Once connected, the processor's slot
// list keeps this object, and through it the writer, alive.

#include "Navtask/Nmea/INmeaProcessor.h"
#include "Navtask/Nmea/IStringWriter.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Vantrel
{
namespace Navtask
{

class NmeaFileWriter : public boost::enable_shared_from_this<NmeaFileWriter>
{
public:
    explicit NmeaFileWriter(const boost::shared_ptr<IStringWriter>& writer);
    virtual ~NmeaFileWriter() = default;
    NmeaFileWriter(const NmeaFileWriter&) = delete;
    NmeaFileWriter& operator=(const NmeaFileWriter&) = delete;

    void write(const std::string& text);

    // Only for an object already owned by a shared pointer: otherwise boost::bad_weak_ptr is
    // thrown and nothing is connected.
    void connect(INmeaProcessor& processor);

private:
    const boost::shared_ptr<IStringWriter> writer;
};

} // namespace Navtask
} // namespace Vantrel
