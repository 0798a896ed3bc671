/*
 * Passes every sentence from a processor's text signal to one string writer, unchanged.
 */
#include "Navtask/Nmea/NmeaFileWriter.h"

namespace Vantrel
{
namespace Navtask
{

NmeaFileWriter::NmeaFileWriter(const boost::shared_ptr<IStringWriter>& writer) : writer(writer) {}

void NmeaFileWriter::write(const std::string& text)
{
    writer->write(text);
}

void NmeaFileWriter::connect(INmeaProcessor& processor)
{
    // The slot holds a shared pointer to this object, and the returned connection is not kept.
    processor.connectNmea(
        signals::makeMemFunSlot<NmeaSignal>(shared_from_this(), &NmeaFileWriter::write));
}

} // namespace Navtask
} // namespace Vantrel
