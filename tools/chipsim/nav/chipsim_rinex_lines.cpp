/*
 * Reads a RINEX stream one line at a time and parses fixed-column fields of the current line.
 * RinexField trims a column slice. number turns Fortran D exponents into E and rejects text that
 * strtod does not consume entirely. whole builds on number and adds a range check. Only the first
 * error text is kept, and fields are read from the line that next last stored, so next must come
 * first.
 */
#include "tools/chipsim/nav/chipsim_rinex_lines.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace VnChipSim
{

std::string RinexField(const std::string& line, size_t start, size_t width)
{
    // A start at or past the line's end reads as a blank field, so short lines (trailing blanks
    // dropped) still parse.
    if (line.size() <= start)
    {
        return "";
    }
    std::string text = line.substr(start, width);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
    {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool RinexLines::next()
{
    if (!std::getline(in_, line_))
    {
        return false;
    }
    if (!line_.empty() && line_.back() == '\r')
    {
        line_.pop_back();
    }
    ++number_;
    return true;
}

bool RinexLines::fail(const std::string& what, int atLine)
{
    // Later failures, often knock-on faults of the first, never overwrite the message naming the
    // original cause.
    if (error_.empty())
    {
        std::ostringstream text;
        text << name_ << ":" << (atLine < 0 ? number_ : atLine) << ": " << what;
        error_ = text.str();
    }
    return false;
}

bool RinexLines::number(size_t start, size_t width, double* out, const char* what)
{
    std::string text = RinexField(line_, start, width);
    if (text.empty())
    {
        *out = 0.0;
        return true;
    }
    for (char& c : text)
    {
        // "1.5D-03" becomes "1.5E-03", which strtod reads.
        c = c == 'D' || c == 'd' ? 'E' : c;
    }
    // Digits, signs, a point and an exponent only: strtod's own forms (hex, "inf") are no
    // Fortran number.
    const bool plain = text.find_first_not_of("0123456789+-.E") == std::string::npos;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!plain || end != text.c_str() + text.size() || !std::isfinite(value))
    {
        return fail(std::string(what) + " is not a number: '" + RinexField(line_, start, width) +
                    "'");
    }
    *out = value;
    return true;
}

bool RinexLines::whole(size_t start, size_t width, int least, int most, int* out, const char* what)
{
    double value = 0.0;
    if (!number(start, width, &value, what))
    {
        return false;
    }
    // The check is on the value, not the text, so "1E1" passes as 10 while "2.5" is rejected.
    if (value != std::floor(value) || value < least || value > most)
    {
        return fail(std::string(what) + " out of range: '" + RinexField(line_, start, width) + "'");
    }
    *out = static_cast<int>(value);
    return true;
}

} // namespace VnChipSim
