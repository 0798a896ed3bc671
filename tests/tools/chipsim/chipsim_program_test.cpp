// The terminal program: on the master side of a pseudo-terminal, as tools/pty/comport.py runs it,
// it answers the identification query that a port opened on the other side sends; its sky
// options.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ProgramOnTerminal.h"

namespace
{

using ChipSimTestKit::ProgramOnTerminal;

const int kAnswerWaitMs = 5000;

std::vector<unsigned char> identificationQuery()
{
    std::vector<unsigned char> q(16, 0x80);
    for (unsigned char b : {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC})
    {
        q.push_back(b);
    }
    return q;
}

TEST(ChipSimProgram, AnswersTheIdentificationQueryOnATerminal)
{
    ProgramOnTerminal program({"--chip-id=0x200E87F2"});
    ASSERT_TRUE(program.started());
    program.write(identificationQuery());
    const std::vector<unsigned char> answer = program.read(10, kAnswerWaitMs);
    ASSERT_EQ(answer.size(), 10u);
    EXPECT_EQ(answer, (std::vector<unsigned char>{0xFE, 0x00, 0xFD, 0xC0, 0x00, 0xF2, 0x87, 0x0E,
                                                  0x20, 0xFC}));
}

TEST(ChipSimProgram, SendsHeartbeatsOnRealTime)
{
    ProgramOnTerminal program({});
    ASSERT_TRUE(program.started());
    // The bring-up's heartbeat start: global command 2, phase all ones.
    program.write({0xFE, 0x00, 0xFD, 0x6F, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x5B, 0xFC});
    const std::vector<unsigned char> beat = program.read(28, kAnswerWaitMs);
    ASSERT_EQ(beat.size(), 28u); // five words
    EXPECT_EQ(beat[3], 0x6F);
    EXPECT_EQ(beat[4], 11);
}

// The program with its input at an end at once: its exit code and what it wrote to stderr.
struct Outcome
{
    int code;
    std::string said;
};

Outcome runWithoutInput(const std::string& options)
{
    const std::string command =
        std::string(VN_CHIPSIM_PROGRAM) + " " + options + " </dev/null 2>&1 >/dev/null";
    Outcome o{-1, ""};
    FILE* out = popen(command.c_str(), "r");
    if (!out)
    {
        return o;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
    {
        o.said += buffer;
    }
    const int status = pclose(out);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

TEST(ChipSimProgram, StartsWithTheTestDataSkyByDefault)
{
    const Outcome o = runWithoutInput("--seed=3");
    EXPECT_EQ(o.code, 0) << o.said;
    // The file's week 1316 two rollovers on, 00:05 of its Saturday, at the station.
    EXPECT_NE(o.said.find("sky of "), std::string::npos) << o.said;
    EXPECT_NE(o.said.find("07590920.05n"), std::string::npos) << o.said;
    EXPECT_NE(o.said.find("-3976219.508 3382372.567 3652512.985"), std::string::npos) << o.said;
    EXPECT_NE(o.said.find("week 3364 second 518700.000"), std::string::npos) << o.said;
}

TEST(ChipSimProgram, TakesTheSkysTruthStartOscillatorAndBoard)
{
    const Outcome o = runWithoutInput("--truth=1000.5,-2e6,3e6 --start-sow=520000 "
                                      "--oscillator-ppb=-250 --sample-clock-hz=73227764.5424237 "
                                      "--reference-clock-hz=16367667");
    EXPECT_EQ(o.code, 0) << o.said;
    EXPECT_NE(o.said.find("receiver at 1000.500 -2000000.000 3000000.000"), std::string::npos)
        << o.said;
    EXPECT_NE(o.said.find("second 520000.000, oscillator -250 ppb"), std::string::npos) << o.said;
    // The front end's fraction of a Hz is kept.
    EXPECT_NE(o.said.find("sample clock 73227764.542424 Hz"), std::string::npos) << o.said;
}

// A chip kept powered between runs (--clock-file): a run powers on where the wall clock says the
// last one's RTC, time image and GPS time have got to, unless that lies outside the navigation
// file's records; each run leaves its clock in the file.
TEST(ChipSimProgram, KeepsItsClockAcrossRuns)
{
    const std::string path = testing::TempDir() + "chipsim-clock-" + std::to_string(getpid());
    const long long week = 3364LL * 604800; // the default sky's scenario week
    struct Case
    {
        const char* what;
        double offS;   // how long ago the kept moment was; negative: no file
        double gpsSow; // the kept moment's second of the week
        const char* said;
        double second; // the power-on second it reports
        double lateS;  // how much later it may be: the wall clock runs on while the test starts it
    } cases[] = {
        {"nothing kept", -1, 0, "starts afresh", 518700.0, 0.0},
        {"kept 100 s ago", 100, 518700, "runs on from", 518800.0, 30.0},
        {"beyond the records", 100, 518700 + 3 * 86400.0, "outside the navigation file's records",
         518700.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        if (c.offS >= 0)
        {
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "%.6f %.6f 4096000 00000001 00000002 00000003 00000004\n",
                         static_cast<double>(std::time(nullptr)) - c.offS, week + c.gpsSow);
            std::fclose(f);
        }
        const Outcome o = runWithoutInput("--clock-file=" + path);
        EXPECT_EQ(o.code, 0) << o.said;
        EXPECT_NE(o.said.find(c.said), std::string::npos) << o.said;
        const std::size_t at = o.said.find("power-on GPS week 3364 second ");
        ASSERT_NE(at, std::string::npos) << o.said;
        const double second = std::strtod(o.said.c_str() + at + 30, nullptr);
        EXPECT_GE(second, c.second) << o.said;
        EXPECT_LE(second, c.second + c.lateS) << o.said;
        // What it leaves: the RTC run on over the time off, the time image kept.
        double wall = 0, gps = 0;
        unsigned long long rtc = 0;
        unsigned image[4] = {};
        FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%lf %lf %llu %x %x %x %x", &wall, &gps, &rtc, &image[0],
                              &image[1], &image[2], &image[3]),
                  7);
        std::fclose(f);
        const bool kept = std::string(c.said) == "runs on from";
        EXPECT_NEAR(rtc, kept ? 4096 * (1000 + c.offS) : 0, 4096 * 2.0);
        EXPECT_EQ(image[3], kept ? 4u : 0u);
    }
    std::remove(path.c_str());
}

TEST(ChipSimProgram, NoSkyKeepsTheChannelsIdle)
{
    const Outcome o = runWithoutInput("--no-sky --nav=/nonexistent/file.05n");
    EXPECT_EQ(o.code, 0) << o.said;
    EXPECT_EQ(o.said.find("sky"), std::string::npos) << o.said;
}

TEST(ChipSimProgram, RefusesBadOptionsWithAClearError)
{
    const struct
    {
        const char* options;
        const char* said;
    } kCases[] = {
        {"--no-such-option", "unknown option --no-such-option"},
        {"--nav=/nonexistent/file.05n", "no sky: /nonexistent/file.05n: cannot be opened"},
        {"--nav=" VN_CHIPSIM_PROGRAM, ":1: no RINEX VERSION / TYPE line: not a RINEX file"},
        {"--nav=", "bad value in --nav="},
        {"--truth=1,2", "bad value in --truth=1,2"},
        {"--truth=1,2,3,4", "bad value in --truth=1,2,3,4"},
        {"--truth=1,x,3", "bad value in --truth=1,x,3"},
        {"--start-sow=-1", "bad value in --start-sow=-1"},
        {"--start-sow=604800", "bad value in --start-sow=604800"},
        {"--seed=0x100000000", "bad value in --seed=0x100000000"},
        {"--oscillator-ppb=12x", "bad value in --oscillator-ppb=12x"},
        {"--sample-clock-hz=0", "bad value in --sample-clock-hz=0"},
        {"--sample-clock-hz=0x100000000", "bad value in --sample-clock-hz=0x100000000"},
        {"--sample-clock-hz=-72e6", "bad value in --sample-clock-hz=-72e6"},
        {"--sample-clock-hz=nan", "bad value in --sample-clock-hz=nan"},
        {"--sample-clock-hz=72e6Hz", "bad value in --sample-clock-hz=72e6Hz"},
        {"--reference-clock-hz=10MHz", "bad value in --reference-clock-hz=10MHz"},
        {"--no-sky=1", "unknown option --no-sky=1"},
    };
    for (const auto& c : kCases)
    {
        const Outcome o = runWithoutInput(c.options);
        EXPECT_EQ(o.code, 2) << c.options;
        EXPECT_NE(o.said.find(c.said), std::string::npos) << c.options << ": " << o.said;
    }
}

} // namespace
