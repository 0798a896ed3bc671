#include "vnpe_rinexobs.h"

#include <cstdlib>
#include <fstream>

#include "vnpe_rinexnav.h"

namespace VnPeTest
{
namespace
{

// Column layout of RINEX 2 observation records.
const size_t kLabelCol = 60;    // header labels start here
const size_t kTypesPerLine = 9; // observable types per "# / TYPES OF OBSERV" line
const size_t kTypeCol = 6;      // first type's column; each type takes 6 columns
const size_t kFlagCol = 28;     // epoch flag
const size_t kCountCol = 29;    // satellites or special records (3 columns)
const size_t kSatListCol = 32;  // satellite list, 3 columns a satellite
const size_t kSatsPerLine = 12; // of the list
const size_t kObsPerLine = 5;   // observations per data line
const size_t kObsWidth = 16;    // F14.3, loss-of-lock digit, strength digit
const size_t kObsValueWidth = 14;
// Epoch flags: 0 ok and 1 power failure carry data; 2..5 are followed by special records, 6 by
// cycle-slip records in the observation layout.
const int kLastDataFlag = 1;
const int kCycleSlipFlag = 6;

// The line without a trailing carriage return; false at the end of the file.
bool NextLine(std::istream& in, std::string* line)
{
    if (!std::getline(in, *line))
    {
        return false;
    }
    if (!line->empty() && line->back() == '\r')
    {
        line->pop_back();
    }
    return true;
}

std::string Columns(const std::string& line, size_t start, size_t width)
{
    return line.size() > start ? line.substr(start, width) : std::string();
}

bool Blank(const std::string& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

int IntAt(const std::string& line, size_t start, size_t width)
{
    return std::atoi(Columns(line, start, width).c_str());
}

double DoubleAt(const std::string& line, size_t start, size_t width)
{
    return std::strtod(Columns(line, start, width).c_str(), nullptr);
}

// The header fields the replay needs, and the column of each observable type.
struct Header
{
    std::vector<std::string> types;
};

bool ReadHeader(std::istream& in, RinexObsFile* out, Header* header, std::string* error)
{
    std::string line;
    if (!NextLine(in, &line) || Columns(line, 20, 1) != "O" || Columns(line, 5, 1) != "2")
    {
        *error = "not a RINEX 2 observation file";
        return false;
    }
    size_t typeCount = 0;
    while (NextLine(in, &line))
    {
        const std::string label = Columns(line, kLabelCol, 20);
        if (label.rfind("END OF HEADER", 0) == 0)
        {
            return true;
        }
        if (label.rfind("APPROX POSITION XYZ", 0) == 0)
        {
            for (size_t i = 0; i < 3; ++i)
            {
                out->approxEcef[i] = DoubleAt(line, 14 * i, 14);
            }
        }
        else if (label.rfind("INTERVAL", 0) == 0)
        {
            out->intervalS = DoubleAt(line, 0, 10);
        }
        else if (label.rfind("# / TYPES OF OBSERV", 0) == 0)
        {
            if (header->types.empty())
            {
                typeCount = static_cast<size_t>(IntAt(line, 0, 6));
            }
            for (size_t i = 0; i < kTypesPerLine && header->types.size() < typeCount; ++i)
            {
                const std::string type = Columns(line, kTypeCol + 6 * i + 4, 2);
                header->types.push_back(type);
            }
        }
    }
    *error = "no END OF HEADER";
    return false;
}

size_t LinesPerSat(const Header& header)
{
    return (header.types.size() + kObsPerLine - 1) / kObsPerLine;
}

// The satellite list of an epoch line and its continuation lines ("G05", "12": GPS).
bool ReadSatList(std::istream& in, const std::string& first, int count,
                 std::vector<std::string>* sats)
{
    std::string line = first;
    for (int k = 0; k < count; ++k)
    {
        const size_t slot = static_cast<size_t>(k) % kSatsPerLine;
        if (k > 0 && slot == 0 && !NextLine(in, &line))
        {
            return false;
        }
        sats->push_back(Columns(line, kSatListCol + 3 * slot, 3));
    }
    return true;
}

// One satellite's observations over its lines, by the header's types.
bool ReadSatObs(std::istream& in, const Header& header, std::vector<RinexObsValue>* values)
{
    values->assign(header.types.size(), RinexObsValue{false, 0.0, 0});
    std::string line;
    for (size_t t = 0; t < header.types.size(); ++t)
    {
        const size_t col = t % kObsPerLine;
        if (col == 0 && !NextLine(in, &line))
        {
            return false;
        }
        const std::string field = Columns(line, kObsWidth * col, kObsValueWidth);
        if (Blank(field))
        {
            continue;
        }
        RinexObsValue& v = (*values)[t];
        v.present = true;
        v.value = std::strtod(field.c_str(), nullptr);
        v.lli = IntAt(line, kObsWidth * col + kObsValueWidth, 1);
    }
    return true;
}

void Assign(const Header& header, const std::vector<RinexObsValue>& values, RinexObsSat* sat)
{
    const std::pair<const char*, RinexObsValue*> wanted[] = {
        {"L1", &sat->l1}, {"C1", &sat->c1}, {"L2", &sat->l2}, {"P2", &sat->p2}, {"D1", &sat->d1}};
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
bool SkipEvent(std::istream& in, const Header& header, const std::string& first, int flag,
               int count)
{
    std::string line;
    if (flag != kCycleSlipFlag)
    {
        for (int k = 0; k < count; ++k)
        {
            if (!NextLine(in, &line))
            {
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> sats;
    std::vector<RinexObsValue> values;
    if (!ReadSatList(in, first, count, &sats))
    {
        return false;
    }
    for (int k = 0; k < count; ++k)
    {
        if (!ReadSatObs(in, header, &values))
        {
            return false;
        }
    }
    return true;
}

bool ReadEpoch(std::istream& in, const Header& header, const std::string& first,
               RinexObsEpoch* epoch)
{
    const int yy = IntAt(first, 1, 2);
    epoch->tagSow = VnChipSim::GpsSecondsOfWeek(
        yy < 80 ? 2000 + yy : 1900 + yy, IntAt(first, 4, 2), IntAt(first, 7, 2),
        IntAt(first, 10, 2), IntAt(first, 13, 2), DoubleAt(first, 15, 11), &epoch->week);
    epoch->flag = IntAt(first, kFlagCol, 1);
    std::vector<std::string> sats;
    if (!ReadSatList(in, first, IntAt(first, kCountCol, 3), &sats))
    {
        return false;
    }
    std::vector<RinexObsValue> values;
    for (const std::string& id : sats)
    {
        if (!ReadSatObs(in, header, &values))
        {
            return false;
        }
        // A blank system letter means GPS in RINEX 2.
        if (id.empty() || (id[0] != 'G' && id[0] != ' '))
        {
            continue;
        }
        RinexObsSat sat;
        sat.prn = IntAt(id, 1, 2);
        Assign(header, values, &sat);
        epoch->sats.push_back(sat);
    }
    return true;
}

} // namespace

bool ReadRinexObs(const std::string& path, RinexObsFile* out, std::string* error)
{
    *out = RinexObsFile{{0.0, 0.0, 0.0}, 0.0, {}, 0};
    std::ifstream in(path);
    if (!in)
    {
        *error = "cannot open " + path;
        return false;
    }
    Header header;
    if (!ReadHeader(in, out, &header, error))
    {
        return false;
    }
    bool hasC1 = false;
    for (const std::string& type : header.types)
    {
        hasC1 = hasC1 || type == "C1";
    }
    if (!hasC1 || LinesPerSat(header) == 0)
    {
        *error = "no C1 among the observables";
        return false;
    }
    std::string line;
    while (NextLine(in, &line))
    {
        if (Blank(line))
        {
            continue;
        }
        const int flag = IntAt(line, kFlagCol, 1);
        const int count = IntAt(line, kCountCol, 3);
        bool complete = true;
        if (flag > kLastDataFlag)
        {
            complete = SkipEvent(in, header, line, flag, count);
            ++out->skippedEvents;
        }
        else
        {
            RinexObsEpoch epoch;
            complete = ReadEpoch(in, header, line, &epoch);
            if (complete)
            {
                out->epochs.push_back(epoch);
            }
        }
        if (!complete)
        {
            *error = "the file breaks off inside a record";
            return false;
        }
    }
    return true;
}

} // namespace VnPeTest
