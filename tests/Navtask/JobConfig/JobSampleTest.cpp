// The sample job file kept with the tests, with an element of every kind, parsed whole.
#include "JobParseFixture.h"

#include <fstream>
#include <sstream>

namespace Vantrel
{
namespace Navtask
{
namespace
{

// All bits set: the value a request field keeps when the file does not give it (see the
// single-shot p3 below).
constexpr std::uint32_t kNone32 = 0xFFFFFFFFu;

// Reads the sample whole in binary, so line ends reach the parser as stored. If the file cannot be
// opened, the text comes back empty and the first assertion stops the test.
std::string readSample()
{
    std::ifstream file(std::string(VN_JOB_SAMPLE_DIR) + "/gpsconfig.xml", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

using JobSample = JobParseFixture;

TEST_F(JobSample, EveryElementParsed)
{
    std::string text = readSample();
    ASSERT_FALSE(text.empty());
    // The only status raised is the warning for the skipped job. At the default trace level that
    // warning writes no line, so any line here would be an error.
    EXPECT_EQ(parse(text, "field"), JOB_WARNING); // the "bench" job is skipped
    EXPECT_TRUE(lines.empty());

    EXPECT_STREQ(hal->acPortName, "COM7");
    EXPECT_EQ(hal->lBaudRate, 115200);
    EXPECT_STREQ(hal->acNmeaOutName, "nmea.txt");
    EXPECT_EQ(hal->cLogEnabled, 1);
    EXPECT_STREQ(hal->acLogDirectory, "C:\\Logs");
    EXPECT_STREQ(hal->acLogFileName, "vnl.log");
    EXPECT_STREQ(hal->acXeoDir, "C:\\Xeo");
    EXPECT_STREQ(hal->xeoFileName, "xeo.dat");
    EXPECT_STREQ(hal->acNvStoDir, "C:\\Nv");
    EXPECT_STREQ(hal->acNvStoName, "vndata.bin");
    ASSERT_EQ(halValues.size(), 1u);
    // The one extra HAL value is recorded as a pair: its name and an option text built from it.
    EXPECT_EQ(halValues[0], std::make_pair(std::string("run_mode"), std::string("/run_mode=1")));

    const JobConfig& c = context.jobConfig;
    EXPECT_EQ(c.rfType, 6u);
    EXPECT_EQ(c.frqPlan, 36u);
    EXPECT_EQ(c.logPriMask, 0x0Fu);
    EXPECT_EQ(c.logFacMask, 0x0Au);
    EXPECT_EQ(c.rfAtt, 6u);
    EXPECT_EQ(c.padNum, 3);
    EXPECT_EQ(c.hlvnRFwildBase, 0x1F2Eu);
    EXPECT_EQ(c.hlvnRFclkDiv, 12);
    EXPECT_EQ(c.hlvnRFclkRefHz, 26000000u);
    EXPECT_TRUE(c.ppsEnable);
    EXPECT_EQ(c.ppsOffsetMs, -5);
    EXPECT_EQ(c.ppsWidthNs, 200);
    EXPECT_EQ(c.nvmemWritePeriodMs, 60000u);
    EXPECT_EQ(c.enableLowPower, FEATURE_FALSE);
    EXPECT_EQ(c.enableStitching, FEATURE_TRUE);
    EXPECT_EQ(c.enableFalseAlarms, FEATURE_FALSE);
    EXPECT_EQ(c.enableQuarnMode, FEATURE_TRUE);
    EXPECT_EQ(c.enablePropagate1s, FEATURE_FALSE);
    EXPECT_EQ(c.sbasPriority, 2u);
    EXPECT_EQ(c.farStartEnabled, 0);
    EXPECT_EQ(c.trustPosForSec, 7200u);
    EXPECT_EQ(c.clearPosAfterSec, 120u);
    EXPECT_EQ(c.periodInSec, 30u);
    EXPECT_EQ(c.durationInSec, 5u);

    EXPECT_STREQ(runner->jobName, "field");
    EXPECT_EQ(runner->jobRepeatCount, 2);
    ASSERT_EQ(runner->taskCount, 2);

    const JobTask& cold = task(0);
    EXPECT_STREQ(cold.name, "field-cold");
    EXPECT_EQ(cold.repeatCount, 3);
    EXPECT_EQ(cold.nvIgnoreMask, 0x3u);
    EXPECT_EQ(cold.nvValue2, 250u);
    EXPECT_EQ(cold.nvFlag, 1);
    ASSERT_EQ(cold.asstCount, 2);
    EXPECT_EQ(cold.asst[0].kind, ASST_KIND_POSITION);
    // Lat and lon are compared with float-rounded values because parseFloat keeps single
    // precision. The alt and accuracy values fit a float exactly.
    EXPECT_EQ(cold.asst[0].pos.lat, static_cast<double>(35.6812f));
    EXPECT_EQ(cold.asst[0].pos.lon, static_cast<double>(139.7671f));
    EXPECT_EQ(cold.asst[0].pos.alt, 40.5);
    EXPECT_EQ(cold.asst[0].pos.horAcc, 500.0);
    EXPECT_EQ(cold.asst[0].pos.verAcc, 3000.0);
    EXPECT_EQ(cold.asst[1].kind, ASST_KIND_REF_FREQ);
    EXPECT_EQ(cold.asst[1].freq.offsetPpb, -120);
    EXPECT_EQ(cold.asst[1].freq.uncPpb, 300);
    // Only the periodic request belongs to this task; its three parameters, timeout and NMEA rate
    // come from the file.
    ASSERT_EQ(cold.requestCount, 1);
    const TaskRequestSpec& periodic = cold.requests[0];
    EXPECT_EQ(periodic.kind, REQ_KIND_PERIODIC);
    EXPECT_EQ(periodic.p1, 2000u);
    EXPECT_EQ(periodic.p2, 10u);
    EXPECT_EQ(periodic.p3, 20u);
    EXPECT_EQ(periodic.timeout, 600);
    EXPECT_EQ(periodic.nmeaRate, 5u);

    const JobTask& checks = task(1);
    EXPECT_STREQ(checks.name, "field-checks");
    EXPECT_EQ(checks.repeatCount, 1);
    ASSERT_EQ(checks.requestCount, 4);
    EXPECT_EQ(checks.requests[0].kind, REQ_KIND_SINGLE_SHOT);
    EXPECT_EQ(checks.requests[0].p1, 50u);
    // The file leaves p3 of this single-shot request unset, so it keeps the preset value.
    EXPECT_EQ(checks.requests[0].p3, kNone32); // kept from the preset
    EXPECT_EQ(checks.requests[0].timeout, 30);
    const TaskRequestSpec& ftest = checks.requests[1];
    EXPECT_EQ(ftest.kind, REQ_KIND_FACTORY_TEST);
    EXPECT_EQ(ftest.p1, 12u);
    EXPECT_EQ(ftest.p2, 0u);
    EXPECT_EQ(ftest.p3, 0u);
    EXPECT_EQ(ftest.p4, 5u);
    EXPECT_EQ(ftest.timeout, 60);
    EXPECT_EQ(checks.requests[2].kind, REQ_KIND_QUERY_RQD_ASST);
    EXPECT_EQ(checks.requests[3].kind, REQ_KIND_QUERY_CNTIN);
    EXPECT_EQ(checks.requests[3].timeout, 15);
}

TEST_F(JobSample, OtherJobLoadsItsOwnTasks)
{
    // Asking for "bench" skips "field" instead and loads only bench's own single task, whose one
    // request is a benchmark.
    EXPECT_EQ(parse(readSample(), "bench"), JOB_WARNING); // "field" is skipped
    EXPECT_EQ(runner->jobRepeatCount, 2);
    ASSERT_EQ(runner->taskCount, 1);
    EXPECT_STREQ(task(0).name, "bench-only");
    ASSERT_EQ(task(0).requestCount, 1);
    EXPECT_EQ(request(0).kind, REQ_KIND_BENCHMARKS);
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
