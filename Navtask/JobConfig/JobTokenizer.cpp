/*
 * Cuts the text of one tag into tokens, one per call to next, with pos as the read position. next
 * skips blanks, then picks a reader by the first character: comment character, delimiter, double
 * quote, "0x" and a hex digit, a digit, else a word looked up in the keyword table. Broken strings
 * and numbers are reported at once and come back as Error tokens carrying the report code.
 */
#include "Navtask/JobConfig/JobTokenizer.h"

#include "Navtask/JobConfig/JobParserState.h"
#include "Navtask/JobConfig/JobReporter.h"

#include <cctype>

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr std::uint64_t kMaxHexValue = 0xFFFFFFFFu; // a hexadecimal token holds 32 bits

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c)
{
    if (isDigit(c))
    {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool equalNoCase(std::string_view a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
        {
            return false;
        }
    }
    // Equal only when both end together: "pos" does not match "position".
    return i == a.size() && b[i] == '\0';
}

} // namespace

int KeywordTable::find(std::string_view word) const
{
    // With duplicate names the first row wins.
    for (std::size_t i = 0; i < count; ++i)
    {
        if (equalNoCase(word, name(i)))
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

JobTokenizer::JobTokenizer(std::string_view text, std::size_t offset, std::string_view delimiters,
                           char commentChar, JobReporter& reporter)
    : text(text), base(offset), delimiters(delimiters), commentChar(commentChar), reporter(reporter)
{
}

Token JobTokenizer::next(const KeywordTable& keywords)
{
    // Blanks are skipped before the delimiter test, so a blank in the set never comes back as a
    // Delimiter token, though it still ends words.
    while (pos < text.size() && text[pos] == ' ')
    {
        ++pos;
    }
    std::size_t start = pos;
    if (pos >= text.size())
    {
        return make(TokenType::End, start, start);
    }
    char c = text[pos];
    if (c == commentChar)
    {
        pos = text.size();
        return make(TokenType::Comment, start, start + 1);
    }
    if (isDelimiter(c))
    {
        ++pos;
        Token token = make(TokenType::Delimiter, start, pos);
        token.index = static_cast<int>(delimiters.find(c));
        return token;
    }
    if (c == '"')
    {
        return readString(start);
    }
    // Without a hex digit after "0x" the digit path takes over: "0xg" gives Integer "0" and then
    // the word "xg".
    if (c == '0' && start + 2 < text.size() && (text[start + 1] == 'x' || text[start + 1] == 'X') &&
        isHexDigit(text[start + 2]))
    {
        return readHex(start);
    }
    if (isDigit(c))
    {
        return readNumber(start);
    }
    // A sign or a leading "." starts no number: "-5" is read as a word.
    return readWord(start, keywords);
}

bool JobTokenizer::isDelimiter(char c) const
{
    return delimiters.find(c) != std::string_view::npos;
}

Token JobTokenizer::make(TokenType type, std::size_t start, std::size_t end)
{
    Token token;
    token.type = type;
    token.text.assign(text.substr(start, end - start));
    token.offset = base + start;
    return token;
}

Token JobTokenizer::fail(int code, std::size_t start, const std::string& message)
{
    Token token = make(TokenType::Error, start, pos);
    token.code = reporter.report(code, token.offset, message);
    return token;
}

Token JobTokenizer::readString(std::size_t start)
{
    // No escapes: the next double quote ends the string, delimiters and blanks inside it included.
    std::size_t close = text.find('"', start + 1);
    if (close == std::string_view::npos)
    {
        pos = text.size();
        return fail(JOB_BAD_TEXT, start, "");
    }
    pos = close + 1;
    Token token = make(TokenType::String, start + 1, close);
    token.offset = base + start;
    return token;
}

Token JobTokenizer::readHex(std::size_t start)
{
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (pos = start + 2; pos < text.size() && isHexDigit(text[pos]); ++pos)
    {
        value = value * 16 + static_cast<std::uint64_t>(hexValue(text[pos]));
        if (value > kMaxHexValue)
        {
            tooLarge = true;
            value = kMaxHexValue; // keeps the sum bounded while the digits are skipped
        }
    }
    if (tooLarge)
    {
        return fail(JOB_BAD_TEXT, start, "hexadecimal number does not fit 32 bits");
    }
    Token token = make(TokenType::Integer, start, pos);
    // Rewritten in decimal: "0x1F" becomes "31"; 0x100000000 passes the limit and fails.
    token.text = std::to_string(value);
    return token;
}

Token JobTokenizer::readNumber(std::size_t start)
{
    bool point = false;
    for (pos = start; pos < text.size() && (isDigit(text[pos]) || text[pos] == '.'); ++pos)
    {
        if (text[pos] != '.')
        {
            continue;
        }
        if (point)
        {
            // The second point joins the error token and reading resumes after it: "1.2.3" gives
            // an error over "1.2.", then Integer "3".
            ++pos;
            return fail(JOB_BAD_TEXT, start, "number with a second decimal point");
        }
        point = true;
    }
    // Any other character ends a number, delimiter or not: "12ab" gives Integer "12", then the
    // word "ab".
    return make(point ? TokenType::Real : TokenType::Integer, start, pos);
}

Token JobTokenizer::readWord(std::size_t start, const KeywordTable& keywords)
{
    // Only delimiters end a word, so a quote or the comment character inside one stays in it.
    while (pos < text.size() && !isDelimiter(text[pos]))
    {
        ++pos;
    }
    Token token = make(TokenType::Word, start, pos);
    // An unknown word keeps index -1 and type Word.
    token.index = keywords.find(token.text);
    if (token.index >= 0)
    {
        token.type = TokenType::Keyword;
    }
    return token;
}

} // namespace Navtask
} // namespace Vantrel
