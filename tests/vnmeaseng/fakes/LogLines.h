#pragma once

// The engine's log lines as written, without the time prefix ("#0000000D ") the logger puts
// ahead of each.
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"

namespace VnMeTest
{

inline std::string withoutTime(const std::string& text)
{
    if (!text.empty() && text[0] == '#')
    {
        const size_t space = text.find(' ');
        return space == std::string::npos ? text : text.substr(space + 1);
    }
    return text;
}

inline std::vector<std::string> logLines(const VnTest::FakeHost& host)
{
    std::vector<std::string> lines;
    for (const std::string& text : host.logTexts())
    {
        lines.push_back(withoutTime(text));
    }
    return lines;
}

} // namespace VnMeTest
