#pragma once

// The job file's tag scanner: cuts the text at "<" and ">" into start and end tags, comments,
// character data and error tokens. It knows no element: the tag parser reads each piece.

#include "Navtask/JobConfig/JobParserState.h"

#include <boost/function.hpp>

#include <cstddef>
#include <string_view>

namespace Vantrel
{
namespace Navtask
{

struct ScannedTag
{
    TagKind kind;
    std::size_t offset; // of the text's first character in the file
    std::string_view text;
};

// Returns a report code; a negative one ends the scan.
using TagHandler = boost::function<int(const ScannedTag&)>;

// Hands every piece to the handler in file order:
// - "<x ...>" a start tag, "</x>" an end tag, "<x .../>" a start tag and then an end tag, both
//   without the "/";
// - a comment's body (between "<!--" and "-->"), CDATA's body when it is not empty, and the
//   text between a ">" and the next "<";
// - a ">" outside a tag or a "<" inside one makes the text from the last boundary to the next
//   one an error token; so does anything left open at the end of the text (a tag, a comment,
//   CDATA), which would otherwise be lost without a word.
// Text before the first "<" is not looked at. Returns the first negative result, else 0.
int scanJobTags(std::string_view text, const TagHandler& handler);

} // namespace Navtask
} // namespace Vantrel
