#pragma once

// Report and trace lines of the job-file parser, with the line and column of a place in the
// file. Every line end counts once, wherever it stands (comments, tags handed over twice), so
// reports point at the right line.

#include "Navtask/JobConfig/JobParserState.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

struct TextPosition
{
    unsigned line; // from 1
    unsigned col;  // from 1, in bytes
};

class TextPositions
{
public:
    explicit TextPositions(std::string_view text);
    TextPosition at(std::size_t offset) const;

private:
    std::vector<std::size_t> lineStarts;
};

// A tag kind as the trace lines name it.
const char* tagKindName(int kind);

// printf into a string; formats are the parser's own, never taken from the file.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

class JobReporter
{
public:
    JobReporter(JobParserState& state, const std::string& fileName, std::string_view text);

    // "*** SYNPARSER: E=-4 in file ... line(3) col(7) unexpected token": E for a negative code,
    // W otherwise. Returns the code; a non-zero one becomes the parser's status.
    int report(int code, std::size_t offset, const std::string& message);
    // A trace line (code 0), printed only while tracing.
    void trace(const std::string& line);
    bool tracing() const { return state.traceLevel >= 0; }

    TextPosition position(std::size_t offset) const { return positions.at(offset); }
    const std::string& fileName() const { return name; }

private:
    void print(std::string line);

    JobParserState& state;
    std::string name;
    TextPositions positions;
};

} // namespace Navtask
} // namespace Vantrel
