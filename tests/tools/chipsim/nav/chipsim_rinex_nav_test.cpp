// The simulator's RINEX navigation reader: the test data's records as the file writes them,
// the same records in RINEX 3 among other systems' records, and clear errors on malformed lines
// with nothing half-read taken.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/navdata/vnpe_rinexnav.h"
#include "tools/chipsim/nav/chipsim_rinex_nav.h"

namespace
{
using VnChipSim::NavFile;
using VnChipSim::NavRecord;

const int kHeaderLines = 12;   // of the test data's file, END OF HEADER included
const int kRecordLines = 8;    // a GPS record: its first line and seven orbit lines
// Each failing read below starts from an output holding this value in a record's af0 and in the
// header's a0; finding it there afterwards shows that the failed read left the output as it was.
const double kSentinel = -1.0; // a value no read leaves in a record

// Reads the test data file line by line, each line without its newline; a file that cannot be
// opened gives no lines.
std::vector<std::string> TestDataLines()
{
    std::ifstream in(VnPeTest::TestDataPath("rinex/07590920.05n"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
    }
    return lines;
}

// Each line gets its newline, the last one included, so the text ends the way a file on disk does.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
    {
        text += l + "\n";
    }
    return text;
}

// Parses text from memory under the name "nav", which the reader puts before a line number in its
// errors: the malformed-line test looks for "nav:<line>: ".
bool Read(const std::string& text, NavFile* out, std::string* error)
{
    std::istringstream in(text);
    return VnChipSim::ReadRinexNav(in, "nav", out, error);
}

// Every value of a record, in the file's order.
std::vector<double> Values(const NavRecord& r)
{
    // The order must match the literal vectors in ReadsTheTestDataFile, because EXPECT_EQ on
    // vectors of doubles compares each value exactly, with no tolerance.
    return {static_cast<double>(r.prn),
            r.tocSow,
            r.af0,
            r.af1,
            r.af2,
            r.iode,
            r.crs,
            r.deltaN,
            r.m0,
            r.cuc,
            r.e,
            r.cus,
            r.sqrtA,
            r.toe,
            r.cic,
            r.omega0,
            r.cis,
            r.i0,
            r.crc,
            r.omega,
            r.omegaDot,
            r.idot,
            r.codesOnL2,
            r.week,
            r.l2p,
            r.accuracy,
            r.health,
            r.tgd,
            r.iodc,
            r.transmitTime,
            r.fitHours};
}

// A header line: its content padded to the label's column.
std::string Labelled(const std::string& content, const std::string& label)
{
    // resize pads short content with spaces up to 60 characters and cuts longer content, so the
    // label always starts at index 60. For example, "    13" becomes six characters, then 54
    // spaces, then LEAP SECONDS.
    std::string line = content;
    line.resize(60, ' ');
    return line + label;
}

// A RINEX 2 GPS record in RINEX 3's columns: the system letter and a four-digit year, and the
// orbit lines one column further in.
std::vector<std::string> Version3(const std::vector<std::string>& record)
{
    // The RINEX 2 first line holds the PRN at columns 0-1, the two-digit year at 3-4, month 6-7,
    // day 9-10, hour 12-13, minute 15-16, seconds 17-21 and the clock values from 22. The year
    // gets the prefix 20, so 05 becomes 2005, and the seconds are cut to a whole number.
    const std::string& first = record[0];
    char epoch[32];
    std::snprintf(epoch, sizeof(epoch), "G%02d 20%s %02d %02d %02d %02d %02d",
                  std::stoi(first.substr(0, 2)), first.substr(3, 2).c_str(),
                  std::stoi(first.substr(6, 2)), std::stoi(first.substr(9, 2)),
                  std::stoi(first.substr(12, 2)), std::stoi(first.substr(15, 2)),
                  static_cast<int>(std::stod(first.substr(17, 5))));
    // The three clock values keep their text unchanged after the rebuilt epoch field.
    std::vector<std::string> out = {epoch + first.substr(22)};
    for (size_t k = 1; k < record.size(); ++k)
    {
        // Each orbit line moves one column to the right by adding a leading space.
        out.push_back(" " + record[k]);
    }
    return out;
}

TEST(RinexNavReader, ReadsTheTestDataFile)
{
    NavFile file;
    std::string error;
    ASSERT_TRUE(
        VnChipSim::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"), &file, &error))
        << error;
    // The count follows from the layout: a file of 12 + 8n lines holds n records, and integer
    // division drops any incomplete trailing group of lines.
    ASSERT_EQ(file.records.size(), (TestDataLines().size() - kHeaderLines) / kRecordLines);
    // The first record and the last as the file writes them: Saturday 02:00 of week 1316, and
    // Sunday 00:00, the next week's start, sent in the week before (a negative transmission
    // time); the last lines' blank fit interval reads 0.
    const std::vector<double> first = {1,
                                       525600.0,
                                       3.966595977540e-04,
                                       1.705302565820e-12,
                                       0.0,
                                       140.0,
                                       -52.1875,
                                       4.026596389650e-09,
                                       2.871534990340,
                                       -2.676621079440e-06,
                                       5.957618006510e-03,
                                       4.174187779430e-06,
                                       5.153636478420e+03,
                                       525600.0,
                                       1.061707735060e-07,
                                       -2.493184817740,
                                       -9.313225746150e-08,
                                       9.833919144490e-01,
                                       309.375,
                                       -1.650496813270,
                                       -7.889971342930e-09,
                                       -8.571785642400e-12,
                                       1.0,
                                       1316.0,
                                       0.0,
                                       1.0,
                                       0.0,
                                       -3.259629011150e-09,
                                       396.0,
                                       519576.0,
                                       0.0};
    const std::vector<double> last = {7,
                                      0.0,
                                      -1.389887183900e-04,
                                      -3.399236447880e-11,
                                      0.0,
                                      99.0,
                                      24.3125,
                                      5.126999269580e-09,
                                      2.702609559040,
                                      1.220032572750e-06,
                                      1.308987918310e-02,
                                      6.912276148800e-06,
                                      5.153695371630e+03,
                                      0.0,
                                      1.192092895510e-07,
                                      4.424570553920e-01,
                                      -9.685754776000e-08,
                                      9.365125875650e-01,
                                      230.15625,
                                      -1.804814416530,
                                      -7.988189665300e-09,
                                      3.857303365610e-11,
                                      1.0,
                                      1317.0,
                                      0.0,
                                      0.0,
                                      0.0,
                                      -2.328306436540e-09,
                                      99.0,
                                      -2502.0,
                                      0.0};
    // The values must match exactly, so the reader's parse of the file's D exponents must land on
    // the same doubles as these C++ literals.
    EXPECT_EQ(Values(file.records.front()), first);
    EXPECT_EQ(Values(file.records.back()), last);
    const VnChipSim::NavHeader& h = file.header;
    // All four header flags must be set, showing that the ionosphere, UTC and leap-second lines
    // were each recognised.
    EXPECT_TRUE(h.hasAlpha && h.hasBeta && h.hasUtc && h.hasLeapSeconds);
    EXPECT_DOUBLE_EQ(h.alpha[0], 1.1180e-08);
    EXPECT_DOUBLE_EQ(h.beta[3], -1.3110e+05);
    EXPECT_DOUBLE_EQ(h.a0, -2.793967723850e-09);
    EXPECT_EQ(h.tot, 61440);
    EXPECT_EQ(h.week, 1061);
    EXPECT_EQ(h.leapSeconds, 13);
}

TEST(RinexNavReader, ReadsVersion3GpsRecordsAndSkipsTheOtherSystems)
{
    const std::vector<std::string> v2 = TestDataLines();
    // A mixed-system header. The GAL ionospheric line must be ignored, and the GPUT line supplies
    // a0, a1, tot and the week.
    std::vector<std::string> v3 = {
        Labelled("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE"),
        Labelled("GPSA   1.1180D-08  1.4900D-08 -5.9600D-08 -5.9600D-08", "IONOSPHERIC CORR"),
        Labelled("GPSB   8.8060D+04  1.6380D+04 -1.9660D+05 -1.3110D+05", "IONOSPHERIC CORR"),
        Labelled("GAL    2.8250D+01  0.0000D+00  0.0000D+00  0.0000D+00", "IONOSPHERIC CORR"),
        Labelled("GPUT -2.7939677238D-09-5.329070518D-15  61440 1061", "TIME SYSTEM CORR"),
        Labelled("    13", "LEAP SECONDS"),
        Labelled("", "END OF HEADER"),
    };
    // The first two GPS records of the RINEX 2 file, each eight lines, which are rewritten below
    // in RINEX 3 columns.
    const std::vector<std::string> first(v2.begin() + kHeaderLines,
                                         v2.begin() + kHeaderLines + kRecordLines);
    const std::vector<std::string> second(v2.begin() + kHeaderLines + kRecordLines,
                                          v2.begin() + kHeaderLines + 2 * kRecordLines);
    // A GLONASS record has three orbit lines, a Galileo one seven.
    const std::string orbit = "     .000000000000D+00 .000000000000D+00 .000000000000D+00";
    // The GLONASS and Galileo records sit between the two GPS records, so the reader must skip
    // each by its own count of orbit lines and still find the second GPS record.
    for (const std::string& l : Version3(first))
    {
        v3.push_back(l);
    }
    v3.push_back("R05 2005 04 02 00 15 00 -.123456789012D-04 .000000000000D+00 .000000000000D+00");
    v3.insert(v3.end(), 3, orbit);
    v3.push_back("E11 2005 04 02 00 10 00 -.123456789012D-04 .000000000000D+00 .000000000000D+00");
    v3.insert(v3.end(), 7, orbit);
    for (const std::string& l : Version3(second))
    {
        v3.push_back(l);
    }

    NavFile file;
    std::string error;
    ASSERT_TRUE(Read(Join(v3), &file, &error)) << error;
    NavFile asVersion2;
    // The reference: the same header and two records read in their RINEX 2 form, which the RINEX 3
    // reading must reproduce value for value.
    ASSERT_TRUE(Read(
        Join(std::vector<std::string>(v2.begin(), v2.begin() + kHeaderLines + 2 * kRecordLines)),
        &asVersion2, &error))
        << error;
    ASSERT_EQ(file.records.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(Values(file.records[k]), Values(asVersion2.records[k])) << "record " << k;
    }
    const VnChipSim::NavHeader& h = file.header;
    EXPECT_TRUE(h.hasAlpha && h.hasBeta && h.hasUtc && h.hasLeapSeconds);
    EXPECT_DOUBLE_EQ(h.alpha[3], asVersion2.header.alpha[3]);
    EXPECT_DOUBLE_EQ(h.beta[0], asVersion2.header.beta[0]);
    // The RINEX 3 time-correction line carries a0 with fewer digits than the RINEX 2 header, so a0
    // and a1 are checked against the line's own values instead of against the RINEX 2 reading.
    EXPECT_DOUBLE_EQ(h.a0, -2.7939677238e-09);
    EXPECT_DOUBLE_EQ(h.a1, -5.329070518e-15);
    EXPECT_EQ(h.tot, 61440);
    EXPECT_EQ(h.week, 1061);
    EXPECT_EQ(h.leapSeconds, 13);
}

TEST(RinexNavReader, AMalformedLineIsNamedAndNothingIsTaken)
{
    const std::vector<std::string> v2 = TestDataLines();
    // The header and two records; line numbers count from 1.
    const std::vector<std::string> good(v2.begin(), v2.begin() + kHeaderLines + 2 * kRecordLines);
    const int firstRecord = kHeaderLines + 1;
    const int secondRecord = firstRecord + kRecordLines;
    // Builds a change that overwrites text.size() characters at the given column of the given
    // 1-based line. Within the line, its length stays the same, so the other fields keep their
    // columns.
    auto replace = [](int line, size_t column, const std::string& text) {
        return [=](std::vector<std::string>& l) { l[line - 1].replace(column, text.size(), text); };
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
        int line;
        const char* says;
    } cases[] = {
        {"an orbit value", replace(secondRecord + 3, 3, " 5.18X000000000D+05"), secondRecord + 3,
         "orbit value is not a number: '5.18X000000000D+05'"},
        {"a clock value", replace(firstRecord, 22, " 3.9665959775.0D-04"), firstRecord,
         "af0 is not a number"},
        {"a clock value in C's hex notation", replace(firstRecord, 22, "            0x1p-11"),
         firstRecord, "af0 is not a number: '0x1p-11'"},
        {"the PRN", replace(secondRecord, 0, " x"), secondRecord, "PRN is not a number"},
        {"the month", replace(secondRecord, 6, "13"), secondRecord, "month out of range"},
        {"the minute", replace(firstRecord, 15, "60"), firstRecord, "minute out of range"},
        {"a record cut short", [](std::vector<std::string>& l) { l.resize(l.size() - 4); },
         secondRecord, "the record of PRN 3 ends after 3 of its 7 orbit lines"},
        {"a header value", replace(8, 4, "1.1X80D-08"), 8, "ION ALPHA is not a number"},
        {"no END OF HEADER", [](std::vector<std::string>& l) { l.resize(kHeaderLines - 1); },
         kHeaderLines - 1, "no END OF HEADER line"},
        {"no version line", replace(1, 60, "COMMENT             "), 1, "not a RINEX file"},
        {"a GLONASS file", replace(1, 20, "G"), 1, "not a GPS navigation file"},
        {"version 4", replace(1, 5, "4.00"), 1, "RINEX version 4.00 is not read"},
    };
    // Every case starts from the same good lines with one change applied. The read must fail and
    // must leave the prefilled record and header untouched.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = good;
        c.change(lines);
        NavFile out;
        out.records.push_back(NavRecord{});
        out.records.back().af0 = kSentinel;
        out.header.a0 = kSentinel;
        std::string error;
        EXPECT_FALSE(Read(Join(lines), &out, &error));
        EXPECT_NE(error.find("nav:" + std::to_string(c.line) + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        ASSERT_EQ(out.records.size(), 1u);
        EXPECT_EQ(out.records.back().af0, kSentinel);
        EXPECT_EQ(out.header.a0, kSentinel);
    }
    // The unchanged lines read without error into two records, so each failure above comes from
    // its own change alone.
    NavFile out;
    std::string error;
    EXPECT_TRUE(Read(Join(good), &out, &error)) << error;
    EXPECT_EQ(out.records.size(), 2u);
    // The path overload reports a file it cannot open by its path alone, with no line number.
    EXPECT_FALSE(VnChipSim::ReadRinexNav("/nonexistent/nav.05n", &out, &error));
    EXPECT_EQ(error, "/nonexistent/nav.05n: cannot be opened");
}

} // namespace
