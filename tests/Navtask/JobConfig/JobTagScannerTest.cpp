// The tag scanner cuts the text into pieces; each piece is shown as "<kind>@<offset>:<text>".
#include "Navtask/JobConfig/JobTagScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace
{

const char* const kKinds[] = {"end", "start", "char", "error", "comment"};

std::vector<std::string> scan(const std::string& text, int stopAt = -1, int* result = nullptr)
{
    std::vector<std::string> pieces;
    int scanned =
        scanJobTags(text,
                    [&](const ScannedTag& tag)
                    {
                        pieces.push_back(std::string(kKinds[tag.kind]) + "@" +
                                         std::to_string(tag.offset) + ":" + std::string(tag.text));
                        return static_cast<int>(pieces.size()) == stopAt ? -4 : 0;
                    });
    if (result)
    {
        *result = scanned;
    }
    return pieces;
}

using Pieces = std::vector<std::string>;

struct ScanCase
{
    const char* text;
    Pieces pieces;
};

class TagScannerCases : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(TagScannerCases, HandsOverEachPiece)
{
    EXPECT_EQ(scan(GetParam().text), GetParam().pieces) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, TagScannerCases,
    ::testing::Values(
        // Start, end and empty-element tags; the empty-element tag twice, without its "/".
        ScanCase{"<a x=\"1\"></a>", {"start@1:a x=\"1\"", "end@11:a"}},
        ScanCase{"<hal p=\"1\"/>", {"start@1:hal p=\"1\"", "end@1:hal p=\"1\""}},
        // Text before the first tag is not looked at; text between tags is character data.
        ScanCase{"lead<a> mid </a>", {"start@5:a", "char@7: mid ", "end@14:a"}},
        ScanCase{"<a><b>", {"start@1:a", "start@4:b"}},
        // A comment's body, also with tags and a lone ">" inside it.
        ScanCase{"<a><!-- <b> x > --><c>", {"start@1:a", "comment@7: <b> x > ", "start@20:c"}},
        ScanCase{"<!---->", {}},
        // The closing hyphens must stand after the opener.
        ScanCase{"<!--->-->", {"comment@4:->"}},
        // CDATA: a non-empty body is character data; an empty one is nothing.
        ScanCase{"<a><![CDATA[<x>]]><![CDATA[]]>", {"start@1:a", "char@12:<x>"}},
        // A ">" outside a tag, or a "<" inside one: error token up to the next boundary.
        ScanCase{"<a> x > y <b>", {"start@1:a", "error@3: x > y ", "start@11:b"}},
        ScanCase{"<a <b>", {"error@1:a <b"}},
        // Anything left open at the end of the text.
        ScanCase{"<a><b x=\"1\"", {"start@1:a", "error@3:<b x=\"1\""}},
        ScanCase{"<a><!-- no end", {"start@1:a", "error@3:<!-- no end"}},
        ScanCase{"<a> > tail", {"start@1:a", "error@3: > tail"}}));

TEST(TagScanner, NegativeResultEndsTheScan)
{
    int result = 0;
    EXPECT_EQ(scan("<a/><b><c>", 1, &result), Pieces{"start@1:a"});
    EXPECT_EQ(result, -4);
    EXPECT_EQ(scan("<a><b><c>", -1, &result).size(), 3u);
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
