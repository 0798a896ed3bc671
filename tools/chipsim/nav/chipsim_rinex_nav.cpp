/*
 * Parses a RINEX 2 or 3 GPS navigation file into a NavFile. ReadVersion checks the first line,
 * ReadHeader collects the ionosphere, UTC and leap-second lines up to END OF HEADER, and
 * ReadRecords then reads each record as an epoch line followed by seven orbit lines. All steps
 * share one RinexLines, so the current line and the first error carry through; any failure stops
 * the read. ReadRinexNav copies the error out and leaves *out unchanged. GpsSecondsOfWeek turns a
 * record's calendar epoch into seconds of the GPS week.
 */
#include "tools/chipsim/nav/chipsim_rinex_nav.h"

#include <fstream>

#include "tools/chipsim/nav/chipsim_rinex_lines.h"

namespace VnChipSim
{
namespace
{
// Columns of the RINEX GPS navigation message files (versions 2.11 and 3.05).
const size_t kLabelColumn = 60;    // header labels start here
const size_t kValueWidth = 19;     // D19.12 of the records
const int kOrbitLines = 7;         // broadcast orbit lines of a GPS record
const size_t kIonoWidth = 12;      // D12.4 of the ionosphere lines
const int kTwoDigitYearPivot = 80; // RINEX 2's two-digit years: 80-99 are 1980-1999

struct Layout
{
    size_t valuesFrom; // first clock value of the record's first line
    size_t orbitFrom;  // first value of an orbit line
};
// Version 3 lines start with the system letter before the PRN ("G05" against " 5"), shifting every
// value one column right.
const Layout kVersion2 = {22, 3};
const Layout kVersion3 = {23, 4};

bool Label(const std::string& line, const char* label)
{
    const std::string text(label);
    // Lines no longer than the label column never match, so a short line is never taken as a
    // labelled one.
    return line.size() > kLabelColumn && line.compare(kLabelColumn, text.size(), text) == 0;
}

// The first line: the version, and that the file holds GPS navigation data.
bool ReadVersion(RinexLines& r, int* major)
{
    if (!r.next() || !Label(r.line(), "RINEX VERSION / TYPE"))
    {
        return r.fail("no RINEX VERSION / TYPE line: not a RINEX file");
    }
    double version = 0.0;
    if (!r.number(0, 9, &version, "version"))
    {
        return false;
    }
    *major = static_cast<int>(version);
    // A line too short to reach these columns reads them as blanks, which fails the GPS check
    // below.
    const char type = r.line().size() > 20 ? r.line()[20] : ' ';
    const char system = r.line().size() > 40 ? r.line()[40] : ' ';
    if (*major != 2 && *major != 3)
    {
        return r.fail("RINEX version " + RinexField(r.line(), 0, 9) + " is not read (2 or 3 only)");
    }
    // Version 2 names GPS navigation files type N; version 3 names the system beside it.
    const bool gps = type == 'N' && (*major == 2 || system == 'G' || system == 'M');
    return gps || r.fail("not a GPS navigation file");
}

bool ReadFour(RinexLines& r, size_t from, double out[4], const char* what)
{
    for (size_t k = 0; k < 4; ++k)
    {
        if (!r.number(from + kIonoWidth * k, kIonoWidth, &out[k], what))
        {
            return false;
        }
    }
    return true;
}

// The header lines the simulator uses; the others are passed over.
bool ReadHeader(RinexLines& r, NavHeader* h)
{
    while (r.next())
    {
        const std::string& line = r.line();
        bool ok = true;
        if (Label(line, "END OF HEADER"))
        {
            return true;
        }
        if (Label(line, "ION ALPHA"))
        {
            // The flag records whether the values were read; a failed read also ends the header
            // via ok.
            ok = h->hasAlpha = ReadFour(r, 2, h->alpha, "ION ALPHA");
        }
        else if (Label(line, "ION BETA"))
        {
            ok = h->hasBeta = ReadFour(r, 2, h->beta, "ION BETA");
        }
        else if (Label(line, "IONOSPHERIC CORR") && line.compare(0, 4, "GPSA") == 0)
        {
            ok = h->hasAlpha = ReadFour(r, 5, h->alpha, "IONOSPHERIC CORR");
        }
        else if (Label(line, "IONOSPHERIC CORR") && line.compare(0, 4, "GPSB") == 0)
        {
            ok = h->hasBeta = ReadFour(r, 5, h->beta, "IONOSPHERIC CORR");
        }
        else if (Label(line, "DELTA-UTC"))
        {
            // The && chain stops at the first bad field, leaving hasUtc false and the error
            // already recorded.
            ok = h->hasUtc = r.number(3, 19, &h->a0, "A0") && r.number(22, 19, &h->a1, "A1") &&
                             r.whole(41, 9, 0, 604799, &h->tot, "T") &&
                             r.whole(50, 9, 0, 9999, &h->week, "W");
        }
        else if (Label(line, "TIME SYSTEM CORR") && line.compare(0, 4, "GPUT") == 0)
        {
            ok = h->hasUtc = r.number(5, 17, &h->a0, "A0") && r.number(22, 16, &h->a1, "A1") &&
                             r.whole(38, 7, 0, 604799, &h->tot, "T") &&
                             r.whole(45, 5, 0, 9999, &h->week, "W");
        }
        else if (Label(line, "LEAP SECONDS"))
        {
            ok = h->hasLeapSeconds = r.whole(0, 6, -99, 999, &h->leapSeconds, "LEAP SECONDS");
        }
        if (!ok)
        {
            return false;
        }
    }
    // Only reached when the stream ends before END OF HEADER.
    return r.fail("no END OF HEADER line");
}

// The record's first line: PRN, time of clock and the clock polynomial.
bool ReadEpochLine(RinexLines& r, int major, NavRecord* e)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    bool ok = false;
    if (major == 2)
    {
        ok = r.whole(0, 2, 1, 99, &e->prn, "PRN") && r.whole(3, 2, 0, 99, &year, "year") &&
             r.whole(6, 2, 1, 12, &month, "month") && r.whole(9, 2, 1, 31, &day, "day") &&
             r.whole(12, 2, 0, 23, &hour, "hour") && r.whole(15, 2, 0, 59, &minute, "minute") &&
             r.number(17, 5, &second, "second");
        // Years 0-79 map to 2000-2079 and 80-99 to 1980-1999, so "05" gives 2005 and "85" gives
        // 1985.
        year += year < kTwoDigitYearPivot ? 2000 : 1900;
    }
    else
    {
        ok = r.whole(1, 2, 1, 99, &e->prn, "PRN") && r.whole(4, 4, 1980, 2999, &year, "year") &&
             r.whole(9, 2, 1, 12, &month, "month") && r.whole(12, 2, 1, 31, &day, "day") &&
             r.whole(15, 2, 0, 23, &hour, "hour") && r.whole(18, 2, 0, 59, &minute, "minute") &&
             r.number(21, 2, &second, "second");
    }
    if (!ok)
    {
        return false;
    }
    // Up to 60.999 is allowed so that a leap second's 60 passes.
    if (second < 0.0 || second >= 61.0)
    {
        return r.fail("second out of range");
    }
    // Without a week pointer only the seconds within the week are kept; the record's week comes
    // from its orbit lines.
    e->tocSow = GpsSecondsOfWeek(year, month, day, hour, minute, second);
    const size_t from = major == 2 ? kVersion2.valuesFrom : kVersion3.valuesFrom;
    return r.number(from, kValueWidth, &e->af0, "af0") &&
           r.number(from + kValueWidth, kValueWidth, &e->af1, "af1") &&
           r.number(from + 2 * kValueWidth, kValueWidth, &e->af2, "af2");
}

// The seven broadcast orbit lines, four values each (the last line's two spares are left out).
bool ReadOrbitLines(RinexLines& r, int major, NavRecord* e)
{
    double* orbit[kOrbitLines][4] = {
        {&e->iode, &e->crs, &e->deltaN, &e->m0},
        {&e->cuc, &e->e, &e->cus, &e->sqrtA},
        {&e->toe, &e->cic, &e->omega0, &e->cis},
        {&e->i0, &e->crc, &e->omega, &e->omegaDot},
        {&e->idot, &e->codesOnL2, &e->week, &e->l2p},
        {&e->accuracy, &e->health, &e->tgd, &e->iodc},
        {&e->transmitTime, &e->fitHours, nullptr, nullptr},
    };
    const size_t from = major == 2 ? kVersion2.orbitFrom : kVersion3.orbitFrom;
    // Saved before reading on, so an error about a truncated record names the record's epoch line.
    const int first = r.number();
    for (int k = 0; k < kOrbitLines; ++k)
    {
        if (!r.next())
        {
            return r.fail("the record of PRN " + std::to_string(e->prn) + " ends after " +
                              std::to_string(k) + " of its 7 orbit lines",
                          first);
        }
        for (size_t i = 0; i < 4; ++i)
        {
            // The null entries of the last line skip its two spare values.
            if (orbit[k][i] &&
                !r.number(from + kValueWidth * i, kValueWidth, orbit[k][i], "orbit value"))
            {
                return false;
            }
        }
    }
    return true;
}

bool Blank(const std::string& line)
{
    return line.find_first_not_of(' ') == std::string::npos;
}

bool ReadRecords(RinexLines& r, int major, std::vector<NavRecord>* out)
{
    // pending tells whether r.line() holds a line not yet handled; each branch reads ahead before
    // looping.
    bool pending = r.next();
    while (pending)
    {
        if (Blank(r.line()))
        {
            pending = r.next();
            continue;
        }
        // RINEX 3 starts a record with its system's letter and continues it indented.
        if (major == 3 && r.line()[0] != 'G')
        {
            if (r.line()[0] == ' ')
            {
                return r.fail("an orbit line where a record should start");
            }
            // A skipped record's continuation lines start with four blanks; the loop stops on the
            // next record's first line with pending still true, or at the end of the stream.
            while ((pending = r.next()) && r.line().compare(0, 4, "    ") == 0)
            {
            }
            continue;
        }
        NavRecord e = {};
        if (!ReadEpochLine(r, major, &e) || !ReadOrbitLines(r, major, &e))
        {
            return false;
        }
        out->push_back(e);
        pending = r.next();
    }
    return true;
}
} // namespace

double GpsSecondsOfWeek(int year, int month, int day, int hour, int minute, double second,
                        int* week)
{
    // Days from 1980-01-06 (a Sunday, the GPS epoch), by the civil-from-days count.
    auto daysFromCivil = [](int y, int m, int d)
    {
        // Counting from March puts the leap day at the year's end, so the day-of-year formula
        // needs no leap test.
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        // March is month 0 here: for January (m = 1), (153 * 10 + 2) / 5 = 306 days precede it.
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    // 1980-01-06 gives 0 days; 1980-01-13 gives 7, which is week 1 at second 0.
    const long days = daysFromCivil(year, month, day) - daysFromCivil(1980, 1, 6);
    if (week)
    {
        *week = static_cast<int>(days / 7);
    }
    // For 2005-01-01, a Saturday, days % 7 is 6, giving 518400 s plus the time of day.
    return static_cast<double>(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

bool ReadRinexNav(std::istream& in, const std::string& name, NavFile* out, std::string* error)
{
    RinexLines r(in, name);
    // Filled locally and moved out only on success.
    NavFile file = {};
    int major = 0;
    if (!ReadVersion(r, &major) || !ReadHeader(r, &file.header) ||
        !ReadRecords(r, major, &file.records))
    {
        *error = r.error();
        return false;
    }
    *out = std::move(file);
    return true;
}

bool ReadRinexNav(const std::string& path, NavFile* out, std::string* error)
{
    std::ifstream in(path);
    if (!in)
    {
        *error = path + ": cannot be opened";
        return false;
    }
    // The path doubles as the file name in "name:line:" messages.
    return ReadRinexNav(in, path, out, error);
}

} // namespace VnChipSim
