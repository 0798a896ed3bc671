/*
 * Maps byte offsets in the job text to lines and columns and writes the parser's report and trace
 * lines. report stores each non-zero code as the state's status before deciding whether to print.
 * Every line then goes through print, to the state's output sink or, when none is set, to the
 * standard output.
 */
#include "Navtask/JobConfig/JobReporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace Vantrel
{
namespace Navtask
{

TextPositions::TextPositions(std::string_view text)
{
    lineStarts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            lineStarts.push_back(i + 1);
        }
    }
}

TextPosition TextPositions::at(std::size_t offset) const
{
    auto next = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    std::size_t line = static_cast<std::size_t>(next - lineStarts.begin()); // next > begin
    return {static_cast<unsigned>(line), static_cast<unsigned>(offset - lineStarts[line - 1] + 1)};
}

const char* tagKindName(int kind)
{
    static const char* const kNames[] = {"  END", "START", " CHAR", "ERROR", "  !--"};
    return kind >= 0 && kind < static_cast<int>(std::size(kNames)) ? kNames[kind] : "?????";
}

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Measuring uses up args, hence the copy for the second pass; a negative length yields an
    // empty string.
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
    {
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

JobReporter::JobReporter(JobParserState& state, const std::string& fileName, std::string_view text)
    : state(state), name(fileName), positions(text)
{
}

int JobReporter::report(int code, std::size_t offset, const std::string& message)
{
    if (code != JOB_OK)
    {
        state.status = code;
    }
    // Warnings print only while tracing; errors always print.
    if (code > JOB_OK && !tracing())
    {
        return code;
    }
    TextPosition at = positions.at(offset);
    print(formatText("*** SYNPARSER: %c=%d in file %s line(%u) col(%u) %s", code < 0 ? 'E' : 'W',
                     code, name.c_str(), at.line, at.col, message.c_str()));
    return code;
}

void JobReporter::trace(const std::string& line)
{
    if (tracing())
    {
        print(line);
    }
}

void JobReporter::print(std::string line)
{
    // One line per report: the output adds its own line end.
    while (!line.empty() && line.back() == '\n')
    {
        line.pop_back();
    }
    if (state.output)
    {
        state.output(line);
    }
    else
    {
        std::cout << line << std::endl;
    }
}

} // namespace Navtask
} // namespace Vantrel
