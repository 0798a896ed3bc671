/*
 * Parses RINEX 2 observation files line by line through RinexLines, whose whole, number and fail
 * calls report the first malformed field. ReadHeader collects the observable types and the
 * approximate position. ReadFile then walks the epoch lines: data epochs (flag 0 or 1) go to
 * ReadEpoch, which reads the satellite list, then each satellite's values in header type order,
 * keeping the GPS ones. Event epochs go to SkipEvent. Each reader leaves the cursor on the last
 * line it consumed, so the caller's next() lands on the following record.
 */
#include "vnpe_rinexobs.h"

#include <fstream>

#include "tools/chipsim/nav/chipsim_rinex_lines.h"
#include "tools/chipsim/nav/chipsim_rinex_nav.h"

namespace VnPeTest
{
namespace
{
using VnChipSim::RinexField;
using VnChipSim::RinexLines;

// Column layout of RINEX 2 observation records.
const size_t kLabelCol = 60;    // header labels start here
const size_t kTypesPerLine = 9; // observable types per "# / TYPES OF OBSERV" line
const size_t kTypeCol = 6;      // first type's column; each type takes 6 columns
// Upper bound handed to whole, so a larger type count is reported as malformed.
const int kMostTypes = 99;      // far more than any receiver records
const size_t kFlagCol = 28;     // epoch flag
const size_t kCountCol = 29;    // satellites or special records (3 columns)
const size_t kSatListCol = 32;  // satellite list, 3 columns a satellite
const size_t kSatsPerLine = 12; // of the list
const size_t kObsPerLine = 5;   // observations per data line
// Within each 16-column slot, the value takes columns 0..13 and the loss-of-lock digit sits at
// column 14; the strength digit is not read.
const size_t kObsWidth = 16;    // F14.3, loss-of-lock digit, strength digit
const size_t kObsValueWidth = 14;
const int kMostLli = 7;            // the indicator's three bits
// For example, 05 reads as 2005 and 80 as 1980.
const int kTwoDigitYearPivot = 80; // two-digit years: 80-99 are 1980-1999
// Epoch flags: 0 ok and 1 power failure carry data; 2..5 are followed by special records, 6 by
// cycle-slip records in the observation layout.
const int kLastDataFlag = 1;
// Also the largest flag ReadFile accepts; flag 7 or above fails as malformed.
const int kCycleSlipFlag = 6;
const char kBreaksOff[] = "the file breaks off inside a record";

// An empty string counts as blank too.
bool Blank(const std::string& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

// The label must start exactly at column 60; lines too short to reach it never match.
bool Label(const std::string& line, const char* label)
{
    return line.size() > kLabelCol &&
           line.compare(kLabelCol, std::string(label).size(), label) == 0;
}

// The observable types, in the order of each satellite's values.
struct Header
{
    std::vector<std::string> types;
};

bool ReadTypes(RinexLines& r, Header* header, int* count)
{
    // The count is read only from the first such line. Continuation lines, met while types is
    // already non-empty, only add up to nine more types until the count is reached. With 12 types,
    // the first line gives 9 and the second 3.
    if (header->types.empty() && !r.whole(0, 6, 1, kMostTypes, count, "# / TYPES OF OBSERV"))
    {
        return false;
    }
    for (size_t i = 0; i < kTypesPerLine && header->types.size() < static_cast<size_t>(*count); ++i)
    {
        // Each type is right-aligned in its 6-column slot, so its two letters sit at columns 10,
        // 16, 22 and so on.
        const std::string type = RinexField(r.line(), kTypeCol + 6 * i + 4, 2);
        if (type.empty())
        {
            return r.fail("# / TYPES OF OBSERV lists fewer types than its count");
        }
        header->types.push_back(type);
    }
    return true;
}

bool ReadHeader(RinexLines& r, RinexObsFile* out, Header* header)
{
    // Column 20 holds the file type and column 5 the major version digit, so a version 3 file is
    // refused here.
    if (!r.next() || RinexField(r.line(), 20, 1) != "O" || RinexField(r.line(), 5, 1) != "2")
    {
        return r.fail("not a RINEX 2 observation file");
    }
    int typeCount = 0;
    while (r.next())
    {
        const std::string& line = r.line();
        bool ok = true;
        if (Label(line, "END OF HEADER"))
        {
            return true;
        }
        if (Label(line, "APPROX POSITION XYZ"))
        {
            for (size_t i = 0; i < 3 && ok; ++i)
            {
                ok = r.number(14 * i, 14, &out->approxEcef[i], "APPROX POSITION XYZ");
            }
        }
        else if (Label(line, "INTERVAL"))
        {
            ok = r.number(0, 10, &out->intervalS, "INTERVAL");
        }
        else if (Label(line, "# / TYPES OF OBSERV"))
        {
            // Called again on each continuation line; typeCount carries the first line's count
            // across calls.
            ok = ReadTypes(r, header, &typeCount);
        }
        if (!ok)
        {
            return false;
        }
    }
    return r.fail("no END OF HEADER");
}

struct SatId
{
    char system; // ' ' is GPS in RINEX 2
    int prn;
};

// The satellite list of an epoch line and its continuation lines ("G05", " 5": GPS).
bool ReadSatList(RinexLines& r, int count, std::vector<SatId>* sats)
{
    sats->clear();
    for (int k = 0; k < count; ++k)
    {
        // Twelve satellites fit on a line. The 13th (k = 12) moves to a continuation line and
        // starts again at column 32.
        const size_t slot = static_cast<size_t>(k) % kSatsPerLine;
        if (k > 0 && slot == 0 && !r.next())
        {
            return r.fail(kBreaksOff);
        }
        const size_t col = kSatListCol + 3 * slot;
        // A line too short to hold the system letter reads it as blank, which counts as GPS.
        SatId id = {r.line().size() > col ? r.line()[col] : ' ', 0};
        if (!r.whole(col + 1, 2, 1, 99, &id.prn, "satellite number"))
        {
            return false;
        }
        sats->push_back(id);
    }
    return true;
}

// One satellite's observations over its lines, by the header's types; a blank value is absent.
bool ReadSatObs(RinexLines& r, const Header& header, std::vector<RinexObsValue>* values)
{
    // Every value starts as absent with lli 0, so blank slots stay that way.
    values->assign(header.types.size(), RinexObsValue{false, 0.0, 0});
    for (size_t t = 0; t < header.types.size(); ++t)
    {
        const size_t start = kObsWidth * (t % kObsPerLine);
        // Every fifth type opens a new line, so 7 types take two lines; the line is consumed even
        // when all its values are blank.
        if (start == 0 && !r.next())
        {
            return r.fail(kBreaksOff);
        }
        // A blank value leaves its loss-of-lock digit unread as well.
        if (RinexField(r.line(), start, kObsValueWidth).empty())
        {
            continue;
        }
        RinexObsValue& v = (*values)[t];
        v.present = true;
        const std::string what = header.types[t];
        if (!r.number(start, kObsValueWidth, &v.value, what.c_str()) ||
            !r.whole(start + kObsValueWidth, 1, 0, kMostLli, &v.lli,
                     (what + "'s loss-of-lock indicator").c_str()))
        {
            return false;
        }
    }
    return true;
}

void Assign(const Header& header, const std::vector<RinexObsValue>& values, RinexObsSat* sat)
{
    const std::pair<const char*, RinexObsValue*> wanted[] = {
        {"L1", &sat->l1}, {"C1", &sat->c1}, {"L2", &sat->l2}, {"P2", &sat->p2}, {"D1", &sat->d1}};
    // When a type is listed twice in the header the later column wins; a type the header lacks
    // stays absent.
    for (const auto& w : wanted)
    {
        *w.second = RinexObsValue{false, 0.0, 0};
        for (size_t t = 0; t < header.types.size(); ++t)
        {
            if (header.types[t] == w.first)
            {
                *w.second = values[t];
            }
        }
    }
}

// Skips the records that follow an event line.
bool SkipEvent(RinexLines& r, const Header& header, int flag, int count)
{
    // Flags 2..5 are followed by count plain lines, which are skipped without parsing.
    if (flag != kCycleSlipFlag)
    {
        for (int k = 0; k < count; ++k)
        {
            if (!r.next())
            {
                return r.fail(kBreaksOff);
            }
        }
        return true;
    }
    std::vector<SatId> sats;
    std::vector<RinexObsValue> values;
    // Cycle-slip records use the data layout, so they are parsed in full, which checks them and
    // keeps the line count right, and then dropped.
    if (!ReadSatList(r, count, &sats))
    {
        return false;
    }
    for (int k = 0; k < count; ++k)
    {
        if (!ReadSatObs(r, header, &values))
        {
            return false;
        }
    }
    return true;
}

// The receiver's time tag of the epoch line (two-digit year).
bool ReadEpochTime(RinexLines& r, RinexObsEpoch* epoch)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    if (!r.whole(1, 2, 0, 99, &year, "year") || !r.whole(4, 2, 1, 12, &month, "month") ||
        !r.whole(7, 2, 1, 31, &day, "day") || !r.whole(10, 2, 0, 23, &hour, "hour") ||
        !r.whole(13, 2, 0, 59, &minute, "minute") || !r.number(15, 11, &second, "second"))
    {
        return false;
    }
    // The bound of 61 leaves room for a leap second written as 60.x.
    if (second < 0.0 || second >= 61.0)
    {
        return r.fail("second out of range");
    }
    year += year < kTwoDigitYearPivot ? 2000 : 1900;
    epoch->tagSow =
        VnChipSim::GpsSecondsOfWeek(year, month, day, hour, minute, second, &epoch->week);
    return true;
}

bool ReadEpoch(RinexLines& r, const Header& header, int flag, int count, RinexObsEpoch* epoch)
{
    epoch->flag = flag;
    std::vector<SatId> sats;
    if (!ReadEpochTime(r, epoch) || !ReadSatList(r, count, &sats))
    {
        return false;
    }
    std::vector<RinexObsValue> values;
    for (const SatId& id : sats)
    {
        // Every satellite's lines are read to keep the line position, even for a satellite about
        // to be dropped.
        if (!ReadSatObs(r, header, &values))
        {
            return false;
        }
        // A blank system letter is GPS in RINEX 2; every other system is dropped.
        if (id.system != 'G' && id.system != ' ')
        {
            continue;
        }
        RinexObsSat sat;
        sat.prn = id.prn;
        Assign(header, values, &sat);
        epoch->sats.push_back(sat);
    }
    return true;
}

bool ReadFile(RinexLines& r, RinexObsFile* file)
{
    Header header;
    if (!ReadHeader(r, file, &header))
    {
        return false;
    }
    // C1 is checked once, right after the header, before any epoch is read.
    bool hasC1 = false;
    for (const std::string& type : header.types)
    {
        hasC1 = hasC1 || type == "C1";
    }
    if (!hasC1)
    {
        return r.fail("no C1 among the observables");
    }
    while (r.next())
    {
        // Blank lines between epochs are passed over.
        if (Blank(r.line()))
        {
            continue;
        }
        int flag = 0;
        int count = 0;
        // The count takes three columns, hence 0..999.
        if (!r.whole(kFlagCol, 1, 0, kCycleSlipFlag, &flag, "epoch flag") ||
            !r.whole(kCountCol, 3, 0, 999, &count, "satellite count"))
        {
            return false;
        }
        // For event epochs the time tag is never read; only the record count matters.
        if (flag > kLastDataFlag)
        {
            if (!SkipEvent(r, header, flag, count))
            {
                return false;
            }
            ++file->skippedEvents;
            continue;
        }
        RinexObsEpoch epoch;
        if (!ReadEpoch(r, header, flag, count, &epoch))
        {
            return false;
        }
        file->epochs.push_back(epoch);
    }
    return true;
}

} // namespace

bool ReadRinexObs(const std::string& path, RinexObsFile* out, std::string* error)
{
    std::ifstream in(path);
    if (!in)
    {
        *error = "cannot open " + path;
        return false;
    }
    RinexLines r(in, path);
    // Starting from zeros keeps intervalS at 0 when INTERVAL is absent and starts skippedEvents at
    // 0.
    RinexObsFile file = {{0.0, 0.0, 0.0}, 0.0, {}, 0};
    if (!ReadFile(r, &file))
    {
        *error = r.error();
        return false;
    }
    *out = std::move(file);
    return true;
}

} // namespace VnPeTest
