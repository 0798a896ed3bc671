// The RINEX observation reader on the station's hour, and on files it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "support/navdata/vnpe_rinexnav.h"
#include "support/navdata/vnpe_rinexobs.h"

namespace VnPeTest
{
namespace
{

// Tests the RINEX observation reader in two ways. A suite-wide file is read once and checked for
// its epoch count, the event records it skipped, its header values, one satellite's observables, a
// slip and missing fields. Synthetic files written to the temp directory check that observables
// are mapped by the header's type list and that long satellite lists are read. A table of
// malformed files checks that each is refused with a reason naming the field and line, and that
// the output struct is left untouched.
const RinexObsSat* Find(const RinexObsEpoch& epoch, int prn)
{
    for (const RinexObsSat& s : epoch.sats)
    {
        if (s.prn == prn)
        {
            return &s;
        }
    }
    // Absence yields null rather than a failure, so each caller checks with ASSERT_NE before
    // dereferencing.
    return nullptr;
}

class RinexObsTest : public ::testing::Test
{
protected:
    // Read once for the whole suite; every TEST_F below shares this static file, so none of them
    // may change it.
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(ReadRinexObs(TestDataPath("rinex/07590920.05o"), &file, &error)) << error;
    }
    static RinexObsFile file;
};
// The static member needs this out-of-class definition.
RinexObsFile RinexObsTest::file;

TEST_F(RinexObsTest, TheHourWithoutItsEventRecords)
{
    ASSERT_EQ(file.epochs.size(), 120u);
    EXPECT_EQ(file.skippedEvents, 3);
    EXPECT_DOUBLE_EQ(file.approxEcef[0], -3976219.5082);
    EXPECT_DOUBLE_EQ(file.intervalS, 30.0);
    const RinexObsEpoch& first = file.epochs.front();
    EXPECT_EQ(first.week, 1316);
    EXPECT_DOUBLE_EQ(first.tagSow, 518400.0);
    ASSERT_EQ(first.sats.size(), 8u);
    EXPECT_EQ(first.sats[0].prn, 3);
    EXPECT_DOUBLE_EQ(first.sats[0].l1.value, 55923622.160);
    EXPECT_DOUBLE_EQ(first.sats[0].c1.value, 24767686.375);
    EXPECT_DOUBLE_EQ(first.sats[0].p2.value, 24767684.822);
    EXPECT_EQ(first.sats[0].l1.lli, 0);
    EXPECT_EQ(first.sats[0].l2.lli, 4); // anti-spoofing, not a slip
    // The epochs after the splices, and the receiver's 1-ms steps of its time tag.
    EXPECT_DOUBLE_EQ(file.epochs[96].tagSow, 518400.0 + 48 * 60 + 0.004);
    EXPECT_DOUBLE_EQ(file.epochs.back().tagSow, 518400.0 + 59 * 60 + 30.005);
    // Each step is 30 s or 30.001 s. Over 119 steps the tags gain 3570.005 s, so exactly five
    // steps carry the extra millisecond; epoch 96 has four of them by then.
    for (size_t i = 1; i < file.epochs.size(); ++i)
    {
        const double step = file.epochs[i].tagSow - file.epochs[i - 1].tagSow;
        EXPECT_TRUE(std::fabs(step - 30.0) < 1e-6 || std::fabs(step - 30.001) < 1e-6) << i;
    }
}

// A lost lock, missing fields, and a satellite with L1 missing.
TEST_F(RinexObsTest, MissingFieldsAndLossOfLock)
{
    // Thirty 30-s steps make 900 s, plus one millisecond step accumulated before this epoch.
    const RinexObsEpoch& slip = file.epochs[30]; // 00:15:00.001
    EXPECT_DOUBLE_EQ(slip.tagSow, 518400.0 + 15 * 60 + 0.001);
    const RinexObsSat* prn3 = Find(slip, 3);
    ASSERT_NE(prn3, nullptr);
    EXPECT_TRUE(prn3->l1.present);
    // Masking tests only the slip bit, whatever other loss-of-lock bits are set.
    EXPECT_EQ(prn3->l1.lli & kRinexLliSlip, kRinexLliSlip);
    EXPECT_DOUBLE_EQ(prn3->c1.value, 25622603.521);
    EXPECT_FALSE(prn3->l2.present);
    EXPECT_FALSE(prn3->p2.present);

    const RinexObsSat* prn1 = Find(file.epochs[40], 1); // 00:20:00.001
    ASSERT_NE(prn1, nullptr);
    EXPECT_FALSE(prn1->l1.present);
    EXPECT_DOUBLE_EQ(prn1->c1.value, 25584132.427);
    EXPECT_TRUE(prn1->l2.present);
    EXPECT_EQ(prn1->l2.lli, 5);
}

// Another receiver's layout: six observables over two lines a satellite, C1 not second, and 13
// satellites (a continuation line of the list) with a GLONASS one among them.
TEST(RinexObsReader, ObservablesByTheHeadersTypesAndLongSatelliteLists)
{
    // C1 is fifth in the type list and P1 sits between L2 and P2. Reading by fixed position would
    // give wrong values, so the checks below prove the mapping follows the header. The 13
    // satellites exceed the 12 per line, so G13 goes on a continuation line.
    std::string text =
        "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n"
        "     6    L1    L2    P1    P2    C1    D1                  # / TYPES OF OBSERV\n"
        "                                                            END OF HEADER\n"
        " 05  4  2  1  0  0.0000000  0 13G01G02G03G04G05G06R07G08G09G10G11G12\n"
        "                                G13\n";
    for (int k = 1; k <= 13; ++k)
    {
        char lines[200];
        // L1 (lock lost on G05), L2 blank, P1, P2, C1 = 20000000 + k; then D1.
        std::snprintf(lines, sizeof(lines), "%14.3f%c %14s  %14.3f  %14.3f  %14.3f  \n%14.3f  \n",
                      1.0e8 + k, k == 5 ? '1' : ' ', "", 2.0e7 + k + 0.5, 2.0e7 + k + 0.7,
                      2.0e7 + k, -1000.0 * k);
        text += lines;
    }
    const std::string path = ::testing::TempDir() + "rinexobs_layout.05o";
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // reader opens the file.
    std::ofstream(path) << text;
    RinexObsFile file;
    std::string error;
    ASSERT_TRUE(ReadRinexObs(path, &file, &error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(file.epochs.size(), 1u);
    const RinexObsEpoch& e = file.epochs[0];
    // The tag is one hour past 518400 s of the week.
    EXPECT_DOUBLE_EQ(e.tagSow, 518400.0 + 3600.0);
    // The GLONASS entry is dropped, leaving the 12 GPS satellites in list order.
    ASSERT_EQ(e.sats.size(), 12u); // R07 left out
    for (const RinexObsSat& s : e.sats)
    {
        SCOPED_TRACE(s.prn);
        EXPECT_NE(s.prn, 7);
        EXPECT_DOUBLE_EQ(s.c1.value, 2.0e7 + s.prn);
        // P1 carries +0.5 and P2 +0.7, so taking the wrong column would show here.
        EXPECT_DOUBLE_EQ(s.p2.value, 2.0e7 + s.prn + 0.7);
        EXPECT_DOUBLE_EQ(s.l1.value, 1.0e8 + s.prn);
        EXPECT_FALSE(s.l2.present);
        // The '1' written after G05's L1 comes back as the slip bit; every other satellite's blank
        // digit reads as 0.
        EXPECT_EQ(s.l1.lli, s.prn == 5 ? kRinexLliSlip : 0);
    }
    EXPECT_EQ(e.sats.back().prn, 13);
}

// Files the reader refuses, each with its reason, leaving what it was given as it was.
TEST(RinexObsReader, RefusesWhatItCannotRead)
{
    // A refused read must leave this field as it was, so any partial write shows.
    const double kSentinel = -1.0; // an interval no read leaves
    const std::string header =
        "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
        "     2    L1    C1                                          # / TYPES OF OBSERV\n"
        "                                                            END OF HEADER\n";
    // The epoch line lists two satellites, so a file with one data line after it breaks off.
    const std::string epoch = " 05  4  2  0  0  0.0000000  0  2G 3G 7\n";
    const std::string good = "  55923622.160    24767686.375\n"; // a satellite's L1 and C1
    struct Case
    {
        const char* name;
        // An empty text means no file is written, which gives the "cannot open" case.
        std::string text; // empty: no such file
        const char* reason;
    };
    const Case cases[] = {
        {"missing", "", "cannot open"},
        {"navigation",
         "     2.10           N: GPS NAV DATA                         RINEX VERSION"
         " / TYPE\n",
         "not a RINEX 2 observation file"},
        {"no end of header", header.substr(0, header.rfind("   ")), "no END OF HEADER"},
        {"no C1",
         "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
         "     1    L1                                                # / TYPES OF OBSERV\n"
         "                                                            END OF HEADER\n",
         "no C1"},
        {"cut short", header + epoch + good, "breaks off"},
        // A field that is no number is named with its line, never read as 0.
        {"an observation", header + epoch + "  55923622.1X0    24767686.375\n" + good,
         "o:5: L1 is not a number: '55923622.1X0'"},
        {"a loss-of-lock digit", header + epoch + "  55923622.160x   24767686.375\n" + good,
         "o:5: L1's loss-of-lock indicator is not a number: 'x'"},
        {"the time tag", header + " 05  4  2  0 6x  0.0000000  0  2G 3G 7\n" + good + good,
         "o:4: minute is not a number: '6x'"},
        {"a satellite", header + " 05  4  2  0  0  0.0000000  0  2G 3GX7\n" + good + good,
         "o:4: satellite number is not a number: 'X7'"},
        {"the epoch flag", header + " 05  4  2  0  0  0.0000000  x  2G 3G 7\n" + good + good,
         "o:4: epoch flag is not a number: 'x'"},
        {"a header value",
         "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
         " -3976219.5O82  3382372.5671  3652512.9849                  APPROX POSITION XYZ\n" +
             header.substr(header.find('\n') + 1) + epoch + good + good,
         "o:2: APPROX POSITION XYZ is not a number: '-3976219.5O82'"},
        {"fewer types than counted",
         "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
         "     3    L1    C1                                          # / TYPES OF OBSERV\n",
         "o:2: # / TYPES OF OBSERV lists fewer types than its count"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "rinexobs_case.05o";
        // Removing the file first keeps a previous case's file from satisfying the missing-file
        // case.
        std::remove(path.c_str());
        if (!c.text.empty())
        {
            std::ofstream(path) << c.text;
        }
        RinexObsFile file;
        file.intervalS = kSentinel;
        std::string error;
        EXPECT_FALSE(ReadRinexObs(path, &file, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(file.intervalS, kSentinel); // nothing half-read taken
        std::remove(path.c_str());
    }
}

} // namespace
} // namespace VnPeTest
