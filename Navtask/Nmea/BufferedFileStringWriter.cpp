#include "Navtask/Nmea/BufferedFileStringWriter.h"

#include "Navtask/ExpressionCheck.h"

namespace Vantrel
{
namespace Navtask
{

// The runtime's wide open shares the file with everyone (no deny mode).
BufferedFileStringWriter::BufferedFileStringWriter(const std::wstring& path)
    : file(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc)
{
    checkExpression(file.good(),
                    "Expression 'file.good()' failed in 'BufferedFileStringWriter', line: 26");
}

void BufferedFileStringWriter::write(const std::string& text)
{
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
}

} // namespace Navtask
} // namespace Vantrel
