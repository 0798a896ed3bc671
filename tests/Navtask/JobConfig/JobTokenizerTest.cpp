// The tokenizer over one tag's text: each token shown as "<type>:<text>[#index]", errors with
// the report line they made.
#include "Navtask/JobConfig/JobElements.h"
#include "Navtask/JobConfig/JobReporter.h"
#include "Navtask/JobConfig/JobTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrel
{
namespace Navtask
{
namespace
{

// Names in the order of TokenType's values, so casting a token's type to int indexes its name.
const char* const kTypes[] = {"end",  "delim", "comment", "string", "int",
                              "real", "key",   "word",    "error"};

struct Tokenized
{
    std::vector<std::string> tokens;
    std::vector<std::string> reports;
};

// Runs a fresh tokenizer over one text with the parser state's default delimiters and comment
// character. It catches report lines through the state's output sink and stops at End or Error, so
// the last entry is always one of them.
Tokenized tokenize(const std::string& text)
{
    Tokenized out;
    JobParserState state;
    state.output = [&](const std::string& line) { out.reports.push_back(line); };
    JobReporter reporter(state, "XML CFG", text);
    JobTokenizer tokenizer(text, 0, state.delimiters, state.commentChar, reporter);
    for (;;)
    {
        Token token = tokenizer.next(elementKeywords());
        std::string shown = std::string(kTypes[static_cast<int>(token.type)]) + ":" + token.text;
        // Only keywords and delimiters carry an index: the keyword's place in elementKeywords() or
        // the delimiter's place in the delimiter set. For example, "=" is #1 and a line end is #2.
        if (token.type == TokenType::Keyword || token.type == TokenType::Delimiter)
        {
            shown += "#" + std::to_string(token.index);
        }
        out.tokens.push_back(shown);
        if (token.type == TokenType::End || token.type == TokenType::Error)
        {
            break;
        }
    }
    return out;
}

using Strings = std::vector<std::string>;

struct TokenCase
{
    const char* text;
    Strings tokens;
};

class TokenizerCases : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(TokenizerCases, ReadsTokens)
{
    Tokenized out = tokenize(GetParam().text);
    EXPECT_EQ(out.tokens, GetParam().tokens) << GetParam().text;
    // Every well-formed case must leave no report line.
    EXPECT_TRUE(out.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenizerCases,
    ::testing::Values(
        // Keywords without regard to case; blanks skipped, "=" and line ends are delimiters.
        TokenCase{"JOB  id=\n", {"key:JOB#2", "word:id", "delim:=#1", "delim:\n#2", "end:"}},
        TokenCase{"req_POS_single", {"key:req_POS_single#13", "end:"}},
        // A word runs to the next delimiter, whatever it holds.
        TokenCase{"a\"b!c jobs", {"word:a\"b!c", "word:jobs", "end:"}},
        TokenCase{"\"two words\"=\"\"", {"string:two words", "delim:=#1", "string:", "end:"}},
        // Hexadecimal rewritten in decimal; "0x" without digits is a zero and a word.
        TokenCase{"0x1F 0XffFFffFF 0xZ", {"int:31", "int:4294967295", "int:0", "word:xZ", "end:"}},
        TokenCase{"12 3.25 4.", {"int:12", "real:3.25", "real:4.", "end:"}},
        TokenCase{"12ab", {"int:12", "word:ab", "end:"}},
        // The comment character ends the text.
        TokenCase{"hal ! \"never", {"key:hal#3", "comment:!", "end:"}}));

struct BadCase
{
    const char* text;
    const char* report;
};

class TokenizerErrors : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(TokenizerErrors, ReportCodeMinus2)
{
    // Each bad text must end on an error token and make exactly one -2 report, with the column of
    // the bad token's start.
    Tokenized out = tokenize(GetParam().text);
    EXPECT_EQ(out.tokens.back().substr(0, 6), "error:") << GetParam().text;
    EXPECT_EQ(out.reports, Strings{GetParam().report});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TokenizerErrors,
    ::testing::Values(
        BadCase{"hal \"open", "*** SYNPARSER: E=-2 in file XML CFG line(1) col(5) "},
        BadCase{"x 1.2.3", "*** SYNPARSER: E=-2 in file XML CFG line(1) col(3) number with a "
                           "second decimal point"},
        BadCase{"\n 0x100000000",
                "*** SYNPARSER: E=-2 in file XML CFG line(2) col(2) hexadecimal number does not "
                "fit 32 bits"}));

} // namespace
} // namespace Navtask
} // namespace Vantrel
