#pragma once

// The job file's tokenizer: one token per call over the text of one tag.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel
{
namespace Navtask
{

class JobReporter;

// The words a tokenizer knows as keywords; the name of row i has index i.
struct KeywordTable
{
    const void* rows;
    std::size_t count;
    const char* (*nameAt)(const void* rows, std::size_t index);

    const char* name(std::size_t index) const { return nameAt(rows, index); }
    // The index of the first row whose name equals the word without regard to case, or -1.
    int find(std::string_view word) const;
};

// A keyword table over any array of rows with a `name` member.
template <typename Row, std::size_t N> KeywordTable keywordsOf(const Row (&rows)[N])
{
    return {rows, N,
            [](const void* all, std::size_t i) { return static_cast<const Row*>(all)[i].name; }};
}

enum class TokenType : int
{
    End = 0,       // end of the tag's text
    Delimiter = 1, // index: the delimiter's place in the delimiter set
    Comment = 2,   // the comment character; the rest of the text is skipped
    String = 3,    // text between double quotes, without them
    Integer = 4,   // decimal digits, or hexadecimal ones rewritten in decimal
    Real = 5,      // digits with one "."
    Keyword = 6,   // index: the keyword's row
    Word = 7,      // anything else up to the next delimiter
    Error = 8,     // a broken string or number, already reported
};

struct Token
{
    TokenType type = TokenType::End;
    std::string text;
    int index = -1;
    std::size_t offset = 0; // of the token's first character in the file
    int code = 0;           // an error token's report code
};

class JobTokenizer
{
public:
    // text: the tag's text (control characters already blanked), which starts at offset in
    // the file. Errors are reported through the reporter.
    JobTokenizer(std::string_view text, std::size_t offset, std::string_view delimiters,
                 char commentChar, JobReporter& reporter);

    Token next(const KeywordTable& keywords);

private:
    bool isDelimiter(char c) const;
    Token make(TokenType type, std::size_t start, std::size_t end);
    Token fail(int code, std::size_t start, const std::string& message);
    Token readString(std::size_t start);
    Token readHex(std::size_t start);
    Token readNumber(std::size_t start);
    Token readWord(std::size_t start, const KeywordTable& keywords);

    std::string_view text;
    std::size_t base;
    std::string_view delimiters;
    char commentChar;
    JobReporter& reporter;
    std::size_t pos = 0;
};

} // namespace Navtask
} // namespace Vantrel
