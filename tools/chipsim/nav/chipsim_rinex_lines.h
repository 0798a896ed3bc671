// The lines of a RINEX file and its fixed-column fields: numbers in Fortran's E, F or D notation,
// read strictly, and the first fault found, named by file and line. Both RINEX readers of the
// project read through it, so that a field that is no number is an error and never a value.
//
//     VnChipSim::RinexLines r(in, "station.05n");
//     double af0 = 0.0;
//     while (r.next()) if (!r.number(22, 19, &af0, "af0")) return r.error(); // "name:line: ..."
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace VnChipSim
{

// One field of a line as text without its surrounding blanks ("" past the line's end).
std::string RinexField(const std::string& line, size_t start, size_t width);

class RinexLines
{
public:
    RinexLines(std::istream& in, const std::string& name) : in_(in), name_(name) {}

    // The next line, without a trailing carriage return; false at the end of the file.
    bool next();
    const std::string& line() const { return line_; }
    int number() const { return number_; }

    // Keeps the first fault as "name:line: what" (the current line unless one is given); false.
    bool fail(const std::string& what, int atLine = -1);
    const std::string& error() const { return error_; }

    // A number field of the current line; blank reads 0, as the format leaves unknown values blank.
    // Anything else that is not wholly a finite number is a fault.
    bool number(size_t start, size_t width, double* out, const char* what);

    // A whole number field within [least, most]; blank reads 0 when that lies in the range.
    bool whole(size_t start, size_t width, int least, int most, int* out, const char* what);

private:
    std::istream& in_;
    std::string name_;
    std::string line_;
    int number_ = 0;
    std::string error_;
};

} // namespace VnChipSim
