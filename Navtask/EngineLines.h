#pragma once

// The engine's last log lines, kept whether or not its log channel writes them: when the engine
// stops abnormally the operator reads what led to it in the syslog, even with that channel off.

#include <cstddef>
#include <deque>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class EngineLines
{
public:
    static constexpr std::size_t kKept = 20; // enough for a stop's lead-up, small in memory

    // One piece as the engine's log callback gives it (normally a line with its line feed).
    void add(const char* text);
    void clear() { lines_.clear(); }
    // Oldest first, each without its line ending.
    const std::deque<std::string>& lines() const { return lines_; }

private:
    std::deque<std::string> lines_;
};

// An engine text byte for byte as the log channels' wide text.
std::wstring widened(const std::string& text);

} // namespace Navtask
} // namespace Vantrel
