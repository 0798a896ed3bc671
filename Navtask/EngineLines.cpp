/*
 * Keeps a bounded history of engine log lines, and widens engine text byte for byte.
 */
#include "Navtask/EngineLines.h"

namespace Vantrel
{
namespace Navtask
{

void EngineLines::add(const char* text)
{
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    {
        line.pop_back();
    }
    // At kKept the oldest line goes first, so the deque never holds more than kKept lines.
    if (lines_.size() == kKept)
    {
        lines_.pop_front();
    }
    lines_.push_back(std::move(line));
}

std::wstring widened(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text)
    {
        // Goes through unsigned char so bytes 0x80–0xFF become code units 128–255, not
        // sign-extended values.
        wide.push_back(static_cast<unsigned char>(c));
    }
    return wide;
}

} // namespace Navtask
} // namespace Vantrel
