#pragma once

// The diagnostic NMEA log: a file stream, created afresh, flushed after every sentence.

#include "Navtask/Nmea/IStringWriter.h"

#include <fstream>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class BufferedFileStringWriter : public IStringWriter
{
public:
    // Creates (or truncates) path, shared with every other reader and writer; throws the
    // expression-check error when the stream cannot be opened.
    explicit BufferedFileStringWriter(const std::wstring& path);

    void write(const std::string& text) override;

private:
    std::ofstream file;
};

} // namespace Navtask
} // namespace Vantrel
