// The job structure and the records it fills: which elements count where, the chosen job, the
// tasks, items and requests with their defaults and limits.
#include "JobParseFixture.h"

#include <boost/function.hpp>

#include <cstring>

namespace Vantrel
{
namespace Navtask
{
namespace
{

using JobStructure = JobParseFixture;

// The all-bits-set value. Request fields are preset to it, and gsv_rate yields it when it is given
// 4294967295.
constexpr std::uint32_t kNone32 = 0xFFFFFFFFu;

// Compares the seven fields the tests set, in the same order as the braced expected records: kind,
// p1 to p4, timeout, nmeaRate.
void expectRequest(const TaskRequestSpec& setup, const TaskRequestSpec& expected)
{
    EXPECT_EQ(setup.kind, expected.kind);
    EXPECT_EQ(setup.p1, expected.p1);
    EXPECT_EQ(setup.p2, expected.p2);
    EXPECT_EQ(setup.p3, expected.p3);
    EXPECT_EQ(setup.p4, expected.p4);
    EXPECT_EQ(setup.timeout, expected.timeout);
    EXPECT_EQ(setup.nmeaRate, expected.nmeaRate);
}

TEST_F(JobStructure, DefaultsBeforeParsing)
{
    // An empty root shows what the parser reset leaves behind: these defaults, no tasks and no
    // report lines.
    EXPECT_EQ(parse("<vngps></vngps>"), JOB_OK);
    const JobConfig& c = context.jobConfig;
    EXPECT_EQ(c.rfType, 2u);
    EXPECT_EQ(c.frqPlan, 8u);
    EXPECT_EQ(c.logPriMask, 7u);
    EXPECT_EQ(c.logFacMask, 0u);
    EXPECT_EQ(c.rfAtt, 0u);
    EXPECT_EQ(c.padNum, 0u);
    EXPECT_EQ(c.hlvnRFwildBase, 0u);
    EXPECT_EQ(c.hlvnRFclkDiv, 0u);
    EXPECT_EQ(c.hlvnRFclkRefHz, 0u);
    EXPECT_FALSE(c.ppsEnable);
    EXPECT_EQ(c.ppsOffsetMs, 0);
    EXPECT_EQ(c.ppsWidthNs, 100);
    EXPECT_EQ(c.nvmemWritePeriodMs, 0u);
    // All six feature flags start as FEATURE_NOT_GIVEN, which FEATURE_FALSE does not equal, so a
    // parse shows whether each attribute appeared.
    for (std::uint8_t f : {c.enableLowPower, c.enableStitching, c.enableFalseAlarms,
                           c.enableQuarnMode, c.enablePropagate1s, c.farStartEnabled})
    {
        EXPECT_EQ(f, FEATURE_NOT_GIVEN);
    }
    EXPECT_EQ(c.sbasPriority, 0u);
    EXPECT_EQ(c.trustPosForSec, 10800u);
    EXPECT_EQ(c.clearPosAfterSec, 180u);
    EXPECT_EQ(c.periodInSec, 45u);
    EXPECT_EQ(c.durationInSec, 2u);
    EXPECT_EQ(runner->taskCount, 0);
    EXPECT_TRUE(lines.empty());
}

// One "vnl" attribute at a time: the value it gives its field.
struct VnlCase
{
    const char* attribute;
    // Returns the field under test as int64, so fields of every width and signedness fit in one
    // table.
    boost::function<std::int64_t(const JobConfig&)> field;
    std::int64_t expected;
};

TEST_F(JobStructure, VnlValues)
{
    // RfType names are matched with case; the mixed-case spelling gives 1, which is neither the
    // exact match nor the default 2. FrqPlan "none" leaves the default 8. RfAtt accepts only its
    // named constant, so "12" gives 0. HlvnRFwildBase reads hex, so "10" gives 16. pps-enable
    // accepts only the exact "true". LogFacMask joins names with "|". AdsSyncInMode is accepted
    // and changes nothing.
    const VnlCase cases[] = {
        {"RfType=\"VN_RF_DUNE7_HLVN\"", [](const JobConfig& c) { return c.rfType; }, 5},
        {"RfType=\"VN_RF_dune7_HLVN\"", [](const JobConfig& c) { return c.rfType; }, 1},
        {"FrqPlan=\"FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB\"",
         [](const JobConfig& c) { return c.frqPlan; }, 34},
        {"FrqPlan=\"none\"", [](const JobConfig& c) { return c.frqPlan; }, 8},
        {"LogPriMask=\"LOG_ERR\"", [](const JobConfig& c) { return c.logPriMask; }, 0x0F},
        {"LogPriMask=\"LOG_ANY\"", [](const JobConfig& c) { return c.logPriMask; }, 0xFF},
        {"LogFacMask=\"LOG_NMEA|LOG_ASIC_IO\"", [](const JobConfig& c) { return c.logFacMask; },
         0x0A},
        {"RfAtt=\"VN_RF_ATT_12DB\"", [](const JobConfig& c) { return c.rfAtt; }, 12},
        {"RfAtt=\"12\"", [](const JobConfig& c) { return c.rfAtt; }, 0},
        {"PadNum=\"255\"", [](const JobConfig& c) { return c.padNum; }, 255},
        {"HlvnRFwildBase=\"0x1F\"", [](const JobConfig& c) { return c.hlvnRFwildBase; }, 31},
        {"HlvnRFwildBase=\"10\"", [](const JobConfig& c) { return c.hlvnRFwildBase; }, 16},
        {"HlvnRFclkDiv=\"10\"", [](const JobConfig& c) { return c.hlvnRFclkDiv; }, 10},
        {"HlvnRFclkRefHz=\"26000000\"", [](const JobConfig& c) { return c.hlvnRFclkRefHz; },
         26000000},
        {"pps-enable=\"true\"", [](const JobConfig& c) { return c.ppsEnable; }, 1},
        {"pps-enable=\"1\"", [](const JobConfig& c) { return c.ppsEnable; }, 0},
        {"pps-enable=\"TRUE\"", [](const JobConfig& c) { return c.ppsEnable; }, 0},
        {"pps-offset-ms=\"-20\"", [](const JobConfig& c) { return c.ppsOffsetMs; }, -20},
        {"pps-width-ns=\"500\"", [](const JobConfig& c) { return c.ppsWidthNs; }, 500},
        {"nvmem-write-period-ms=\"30000\"", [](const JobConfig& c) { return c.nvmemWritePeriodMs; },
         30000},
        {"AdsSyncInMode=\"anything\"", [](const JobConfig& c) { return c.rfType; }, 2},
    };
    for (const VnlCase& row : cases)
    {
        // The config is reset before each row, so a value from one row cannot carry into the next.
        context.jobConfig = JobConfig{};
        EXPECT_EQ(parseInRoot(std::string("<vnl ") + row.attribute + "/>"), JOB_OK)
            << row.attribute;
        EXPECT_EQ(row.field(context.jobConfig), row.expected) << row.attribute;
    }
}

// "hal" and "vnl" are read from empty-element tags only, anywhere below the root.
TEST_F(JobStructure, HalAndVnlFromEmptyElementTagsAnywhere)
{
    // Tags that have a separate end tag are not read: the port stays empty and padNum stays 0.
    EXPECT_EQ(parseInRoot("<hal acPortName=\"COM1\"></hal><vnl PadNum=\"4\"></vnl>"), JOB_OK);
    EXPECT_STREQ(hal->acPortName, "");
    EXPECT_EQ(context.jobConfig.padNum, 0);

    // A hal tag inside another job's task still applies, and so does a vnl tag inside the chosen
    // job's task. The job that is not chosen makes the status JOB_WARNING, as it does in the other
    // tests where an id does not match.
    EXPECT_EQ(parseInRoot("<job id=\"other\"><task><hal acPortName=\"COM2\"/></task></job>"
                          "<job id=\"J\"><task><vnl PadNum=\"5\"/></task></job>"),
              JOB_WARNING);
    EXPECT_STREQ(hal->acPortName, "COM2");
    EXPECT_EQ(context.jobConfig.padNum, 5);
}

TEST_F(JobStructure, HalSettings)
{
    std::string longName(300, 'n');
    // The port name stops at its first space, a negative baud rate is kept, and the 300-character
    // directory is cut to 255 characters. The one unknown attribute, Extra, goes to halValueSink
    // with its space intact.
    EXPECT_EQ(parseInRoot("<hal acPortName=\"COM7 ignored\" lBaudRate=\"-9600\" "
                          "acNmeaOutName=\"out\" cLogEnabled=\"1\" acLogDirectory=\"" +
                          longName +
                          "\" acLogFileName=\"l\" acXeoDir=\"x\" xeoFileName=\"f\" "
                          "acNvStoDir=\"d\" acNvStoName=\"n\" Extra=\"a b\"/>"),
              JOB_OK);
    EXPECT_STREQ(hal->acPortName, "COM7");
    EXPECT_EQ(hal->lBaudRate, -9600);
    EXPECT_STREQ(hal->acNmeaOutName, "out");
    EXPECT_EQ(hal->cLogEnabled, 1);
    EXPECT_EQ(std::string(hal->acLogDirectory), longName.substr(0, 255));
    EXPECT_STREQ(hal->acLogFileName, "l");
    EXPECT_STREQ(hal->acXeoDir, "x");
    EXPECT_STREQ(hal->xeoFileName, "f");
    EXPECT_STREQ(hal->acNvStoDir, "d");
    EXPECT_STREQ(hal->acNvStoName, "n");
    ASSERT_EQ(halValues.size(), 1u);
    EXPECT_EQ(halValues[0].first, "Extra");
    EXPECT_EQ(halValues[0].second, "a b");
}

TEST_F(JobStructure, HalWithoutContextRecordsStillParses)
{
    // With no HAL settings and no task runner, the parse still returns JOB_OK; it simply has
    // nowhere to store the values.
    context.halSettings = nullptr;
    context.taskRunner = nullptr;
    EXPECT_EQ(parseInRoot("<hal acPortName=\"COM1\"/><job id=\"J\"><task/></job>"), JOB_OK);
}

// The job is chosen by its exact id; element and attribute names ignore case.
TEST_F(JobStructure, JobChosenByExactId)
{
    // The job "j" differs from "J" and is skipped, but JOB, ID, Repeat and Task match whatever
    // their case, and </TASK> closes <Task. The stored task name is the job name, a hyphen, then
    // the task id.
    EXPECT_EQ(parseInRoot("<job id=\"j\"><task id=\"a\"></task></job>"
                          "<JOB ID=\"J\" Repeat=\"4\"><Task id=\"b\"></TASK></job>"),
              JOB_WARNING);
    EXPECT_STREQ(runner->jobName, "J");
    EXPECT_EQ(runner->jobRepeatCount, 4);
    ASSERT_EQ(runner->taskCount, 1);
    EXPECT_STREQ(task(0).name, "J-b");
}

TEST_F(JobStructure, EmptyJobNameLoadsNoJob)
{
    // An empty job name matches no job, including one with no id, so no task is loaded and the
    // runner's job name stays empty.
    EXPECT_EQ(parse("<vngps><job><task></task></job></vngps>", ""), JOB_WARNING);
    EXPECT_EQ(runner->taskCount, 0);
    EXPECT_STREQ(runner->jobName, "");
}

TEST_F(JobStructure, JobIdComparedInFullThenCut)
{
    std::string id(100, 'x');
    // The 100-character id matches in full and is then stored cut to kJobNameSize - 1 characters.
    // An id with one extra character does not match, even though the stored prefix would be the
    // same.
    EXPECT_EQ(parse("<vngps><job id=\"" + id + "\"><task id=\"t\"/></job></vngps>", id), JOB_OK);
    EXPECT_EQ(std::string(runner->jobName), id.substr(0, kJobNameSize - 1));
    EXPECT_EQ(runner->taskCount, 1);

    // The runner is cleared, so the second parse's task count is checked from zero.
    std::memset(runner.get(), 0, sizeof(TaskRunner));
    EXPECT_EQ(parse("<vngps><job id=\"" + id + "y\"><task/></job></vngps>", id), JOB_WARNING);
    EXPECT_EQ(runner->taskCount, 0);
}

TEST_F(JobStructure, TaskNameIsCutToItsField)
{
    std::string id(400, 't');
    // "J-" plus the 400-character id is cut to kTaskNameSize - 1 characters.
    EXPECT_EQ(parseInRoot("<job id=\"J\"><task id=\"" + id + "\"/></job>"), JOB_OK);
    EXPECT_EQ(std::string(task(0).name), ("J-" + id).substr(0, kTaskNameSize - 1));
}

// The first request is preset at the task's start tag; the others start from zero, whatever
// the storage held before.
TEST_F(JobStructure, PresetFirstRequestAndZeroedLaterOnes)
{
    // Filling the runner with 0xAB shows that the parser itself writes every field checked here,
    // rather than relying on zeroed storage.
    std::memset(runner.get(), 0xAB, sizeof(TaskRunner));
    EXPECT_EQ(parseInTask(""), JOB_OK);
    EXPECT_EQ(task(0).requestCount, 0);
    // The preset first request: periodic, p1 1000, p2 and p3 all bits set, timeout -1. It is not
    // counted until a request element ends.
    expectRequest(request(0), {REQ_KIND_PERIODIC, 1000, kNone32, kNone32, 0, -1, 0});
    expectRequest(request(1), {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(task(0).asstCount, 0);
    EXPECT_EQ(task(0).nvIgnoreMask, 0u);
    EXPECT_EQ(task(0).repeatCount, 1);

    EXPECT_EQ(parseInTask("<req_pos_single/><req_pos/><req_ftest></req_ftest>"), JOB_OK);
    EXPECT_EQ(task(0).requestCount, 3);
    // Only the element's defaults overwrite: the preset criteria stay in the first record.
    expectRequest(request(0), {REQ_KIND_SINGLE_SHOT, kNone32, 0, kNone32, 0, -1, 0});
    // The second req_pos starts from zero, so only its period default of 1000 appears. req_ftest
    // with its own end tag is still counted, and takes its item and mode defaults.
    expectRequest(request(1), {REQ_KIND_PERIODIC, 1000, 0, 0, 0, 0, 0});
    expectRequest(request(2), {REQ_KIND_FACTORY_TEST, 27, 2, 1, 10, 0, 0});
}

struct RequestCase
{
    const char* element;
    TaskRequestSpec expected; // the second request of the task
};

TEST_F(JobStructure, RequestAttributesByKind)
{
    // Each row is the task's second request, after a plain req_pos, so it starts from zeroed
    // storage rather than the preset. acc -1 becomes all bits set in p1, duration_sec fills
    // timeout, and fixcount and validfix leave a single shot unchanged. Unknown factory-test names
    // keep their defaults, and gsv_rate takes the full 32-bit range.
    const RequestCase cases[] = {
        {"<req_pos period=\"500\" validfix=\"3\" fixcount=\"7\" timeout=\"60\" gsv_rate=\"5\"/>",
         {REQ_KIND_PERIODIC, 500, 3, 7, 0, 60, 5}},
        {"<req_pos_single acc=\"-1\" duration_sec=\"30\" fixcount=\"9\" validfix=\"2\"/>",
         {REQ_KIND_SINGLE_SHOT, kNone32, 0, 0, 0, 30, 0}},
        {"<req_ftest PRN=\"65535\" VN_FACT_TEST_ITEMS=\"VN_FACT_TEST_FRQ\" "
         "VN_FACT_TEST_MODE=\"VN_FACT_TEST_ONCE\" avg_int_sec=\"20\" timeout=\"90\"/>",
         {REQ_KIND_FACTORY_TEST, 65535, 1, 0, 20, 90, 0}},
        {"<req_ftest VN_FACT_TEST_ITEMS=\"other\" VN_FACT_TEST_MODE=\"other\"/>",
         {REQ_KIND_FACTORY_TEST, 27, 2, 1, 10, 0, 0}},
        {"<req_asst timeout=\"5\"/>", {REQ_KIND_QUERY_RQD_ASST, 0, 0, 0, 0, 5, 0}},
        {"<req_cntin gsv_rate=\"4294967295\"/>", {REQ_KIND_QUERY_CNTIN, 0, 0, 0, 0, 0, kNone32}},
        {"<req_bench/>", {REQ_KIND_BENCHMARKS, 0, 0, 0, 0, 0, 0}},
    };
    for (const RequestCase& row : cases)
    {
        // The runner is cleared between rows, so each row's count starts at zero.
        std::memset(runner.get(), 0, sizeof(TaskRunner));
        EXPECT_EQ(parseInTask(std::string("<req_pos/>") + row.element), JOB_OK) << row.element;
        EXPECT_EQ(task(0).requestCount, 2) << row.element;
        SCOPED_TRACE(row.element);
        expectRequest(request(1), row.expected);
    }
}

// An attribute of another kind drops the request without a report; the parse goes on.
TEST_F(JobStructure, AttributeOfAnotherKindDropsTheRequest)
{
    // Each element carries an attribute of another request kind. It is dropped without a report,
    // and the next req_pos_single lands in record 0 with p1 5, keeping the preset p3 and timeout.
    // Record 1 stays zero.
    for (const char* dropped : {"<req_pos acc=\"5\"/>", "<req_pos_single period=\"5\"/>",
                                "<req_asst PRN=\"3\"/>", "<req_cntin avg_int_sec=\"3\"/>"})
    {
        std::memset(runner.get(), 0, sizeof(TaskRunner));
        // No report: the status stays as it was.
        EXPECT_EQ(parseInTask(std::string(dropped) + "<req_pos_single acc=\"5\"/>"), JOB_OK)
            << dropped;
        EXPECT_TRUE(lines.empty()) << dropped;
        ASSERT_EQ(task(0).requestCount, 1) << dropped;
        expectRequest(request(0), {REQ_KIND_SINGLE_SHOT, 5, 0, kNone32, 0, -1, 0});
        expectRequest(request(1), {0, 0, 0, 0, 0, 0, 0});
    }
}

TEST_F(JobStructure, ReqBenchTakesNoAttributes)
{
    // An attribute on req_bench stops the parse with JOB_MISSED_ATTRIBUTE. The req_pos after it is
    // never counted, and the task never closes.
    EXPECT_EQ(parseInTask("<req_bench timeout=\"1\"/><req_pos/>"), JOB_MISSED_ATTRIBUTE);
    EXPECT_EQ(task(0).requestCount, 0);
    EXPECT_EQ(runner->taskCount, 0); // the parse ended inside the task
}

// Tasks, items and requests are counted at their end tags; attributes of a request come
// from its end tag only.
TEST_F(JobStructure, CountedAtEndTags)
{
    // Neither the task nor the job closes, so taskCount stays 0. The first req_pos is counted at
    // its end tag but keeps the preset p1 of 1000, since period came only on its start tag. The
    // unclosed asst is not counted, yet its pos child has already set the kind.
    EXPECT_EQ(parseInRoot("<job id=\"J\"><task id=\"a\"><req_pos period=\"5\"></req_pos>"
                          "<req_pos period=\"6\"><asst><pos Lat=\"1\"/>"),
              JOB_OK);
    EXPECT_EQ(runner->taskCount, 0);
    EXPECT_EQ(task(0).requestCount, 1);
    EXPECT_EQ(request(0).p1, 1000u);
    EXPECT_EQ(task(0).asstCount, 0);
    EXPECT_EQ(task(0).asst[0].kind, ASST_KIND_POSITION);
}

TEST_F(JobStructure, Repeats)
{
    // A task with no repeat attribute gets 1.
    EXPECT_EQ(parseInRoot("<job id=\"J\" repeat=\"2\"><task id=\"a\" repeat=\"3\"/><task id=\"b\"/>"
                          "</job>"),
              JOB_OK);
    EXPECT_EQ(runner->jobRepeatCount, 2);
    ASSERT_EQ(runner->taskCount, 2);
    EXPECT_EQ(task(0).repeatCount, 3);
    EXPECT_EQ(task(1).repeatCount, 1);
    EXPECT_STREQ(task(1).name, "J-b");
}

// A task whose id or repeat does not convert is reported and not kept; the parse goes on.
TEST_F(JobStructure, TaskWithBadRepeatIsNotKept)
{
    // The values are not a number, out of range, and a fraction. In each case the bad task is
    // dropped with one report line, its req_ftest does not reach the good task, and the status
    // stays JOB_BAD_VALUE while the parse goes on.
    for (const char* bad : {"repeat=\"x\"", "repeat=\"40000\"", "repeat=\"1.5\""})
    {
        std::memset(runner.get(), 0, sizeof(TaskRunner));
        lines.clear();
        EXPECT_EQ(parseInRoot(std::string("<job id=\"J\"><task id=\"bad\" ") + bad +
                              "><req_ftest/></task><task id=\"good\"/></job>"),
                  JOB_BAD_VALUE)
            << bad;
        ASSERT_EQ(runner->taskCount, 1) << bad;
        EXPECT_STREQ(task(0).name, "J-good");
        EXPECT_EQ(task(0).requestCount, 0);
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST_F(JobStructure, JobWithBadRepeatEndsTheParse)
{
    // A bad job repeat stops the parse, so the hal tag after it is never read.
    EXPECT_EQ(parseInRoot("<job id=\"J\" repeat=\"-40000\"><task/></job><hal acPortName=\"A\"/>"),
              JOB_BAD_VALUE);
    EXPECT_EQ(runner->taskCount, 0);
    EXPECT_STREQ(hal->acPortName, "");
}

TEST_F(JobStructure, LimitsDropWithAWarningAndGoOn)
{
    std::string tasks;
    // One task more than the limit is dropped with a warning, and the hal tag after the job is
    // still read. The expected name "J-t9" holds only while kMaxTasks is 10.
    for (int i = 0; i < kMaxTasks + 1; ++i)
    {
        tasks += "<task id=\"t" + std::to_string(i) + "\"><req_asst/></task>";
    }
    EXPECT_EQ(parseInRoot("<job id=\"J\">" + tasks + "</job><hal acPortName=\"after\"/>"),
              JOB_WARNING);
    EXPECT_EQ(runner->taskCount, kMaxTasks);
    EXPECT_STREQ(task(kMaxTasks - 1).name, "J-t9");
    EXPECT_STREQ(hal->acPortName, "after");

    std::string items, requests;
    // Item offsets count up from 0 and request periods from 1, so the last kept record shows
    // exactly where each limit cut off. The startup tag after both limits is still read, giving
    // mask 1.
    for (int i = 0; i < kMaxAsstItems + 1; ++i)
    {
        items += "<asst><freq offst_ppb=\"" + std::to_string(i) + "\"/></asst>";
    }
    for (int i = 0; i < kMaxTaskRequests + 1; ++i)
    {
        requests += "<req_pos period=\"" + std::to_string(i + 1) + "\"/>";
    }
    EXPECT_EQ(parseInTask(items + requests + "<startup ignore_pos=\"true\"/>"), JOB_WARNING);
    EXPECT_EQ(task(0).asstCount, kMaxAsstItems);
    EXPECT_EQ(task(0).asst[kMaxAsstItems - 1].freq.offsetPpb, kMaxAsstItems - 1);
    EXPECT_EQ(task(0).requestCount, kMaxTaskRequests);
    EXPECT_EQ(request(kMaxTaskRequests - 1).p1, static_cast<std::uint32_t>(kMaxTaskRequests));
    EXPECT_EQ(task(0).nvIgnoreMask, 1u);
}

TEST_F(JobStructure, StartupSettings)
{
    // pos_error accepts "True" regardless of case, which sets nvFlag. rtc_error_ms fills nvValue2.
    EXPECT_EQ(parseInTask("<startup ignore_pos=\"TRUE\" ignore_nav=\"1\" ignore_time=\"true\" "
                          "ignore_ram_alm=\"tRuE\" ignore_osc=\"false\" ignore_xeo=\"true\" "
                          "ignore_rom_alm=\"true\" ignore_iono=\"true\" ignore_utc=\"true\" "
                          "ignore_uid=\"true\" rtc_error_ms=\"1500\" pos_error=\"True\"/>"),
              JOB_OK);
    EXPECT_EQ(task(0).nvIgnoreMask, 0x3EDu);
    EXPECT_EQ(task(0).nvValue2, 1500u);
    EXPECT_EQ(task(0).nvFlag, 1);

    // A second startup tag overrides the first: "yes" does not count as true, so the flag returns
    // to 0.
    EXPECT_EQ(parseInTask("<startup pos_error=\"True\"/><startup pos_error=\"yes\"/>"), JOB_OK);
    EXPECT_EQ(task(0).nvFlag, 0);
}

TEST_F(JobStructure, AssistanceItems)
{
    // A pos child given no accuracies gets horizontal 10000 and vertical 3000. Fractional ppb
    // values are cut toward zero, so -12.9 becomes -12 and 65535.9 becomes 65535, and the status
    // is set to 4. An empty asst is still counted, with no kind.
    EXPECT_EQ(parseInTask("<asst><pos Lat=\"35.5\" Lon=\"-139.25\" Alt=\"12\"/></asst>"
                          "<asst><freq offst_ppb=\"-12.9\" unc_ppb=\"65535.9\"/></asst>"
                          "<asst></asst>"),
              JOB_OK);
    ASSERT_EQ(task(0).asstCount, 3);
    const TaskAsstItem& pos = task(0).asst[0];
    EXPECT_EQ(pos.kind, ASST_KIND_POSITION);
    EXPECT_EQ(pos.pos.lat, 35.5);
    EXPECT_EQ(pos.pos.lon, -139.25);
    EXPECT_EQ(pos.pos.alt, 12.0);
    EXPECT_EQ(pos.pos.horAcc, 10000.0);
    EXPECT_EQ(pos.pos.verAcc, 3000.0);
    const TaskAsstItem& freq = task(0).asst[1];
    EXPECT_EQ(freq.kind, ASST_KIND_REF_FREQ);
    EXPECT_EQ(freq.freq.offsetPpb, -12);
    EXPECT_EQ(freq.freq.uncPpb, 65535);
    EXPECT_EQ(freq.freq.status, 4u);
    EXPECT_EQ(task(0).asst[2].kind, ASST_KIND_NONE);
}

// A child that fails leaves its item without kind; the item still counts, the parse goes on.
TEST_F(JobStructure, FailedAssistanceChildLeavesNoKind)
{
    // A word, 65536, 3e9 and nan are each rejected with one report line. The item is still counted
    // with kind NONE, and the req_cntin after it still counts.
    for (const char* bad : {"<pos Lat=\"north\"/>", "<freq unc_ppb=\"65536\"/>",
                            "<freq offst_ppb=\"3e9\"/>", "<pos Lat=\"nan\"/>"})
    {
        lines.clear();
        EXPECT_EQ(parseInTask(std::string("<asst>") + bad + "</asst><req_cntin/>"), JOB_BAD_VALUE)
            << bad;
        EXPECT_EQ(task(0).asstCount, 1) << bad;
        EXPECT_EQ(task(0).asst[0].kind, ASST_KIND_NONE) << bad;
        EXPECT_EQ(task(0).requestCount, 1) << bad;
        EXPECT_EQ(lines.size(), 1u) << bad;
    }
}

TEST_F(JobStructure, FeaturesAndFarStart)
{
    // "true" and "1" give FEATURE_TRUE and "0" gives FEATURE_FALSE. sbas_priority "low" gives 1,
    // and far_start's "yes" enables it.
    EXPECT_EQ(parseInTask("<features enable_low_power=\"true\" enable_stitching=\"0\" "
                          "enable_quarn_mode=\"1\" sbas_priority=\"low\"/>"
                          "<far_start enabled=\"yes\" trust_pos_for_sec=\"1\" "
                          "clear_pos_after_sec=\"2\" period_in_sec=\"3\" duration_in_sec=\"4\"/>"),
              JOB_OK);
    const JobConfig& c = context.jobConfig;
    EXPECT_EQ(c.enableLowPower, FEATURE_TRUE);
    EXPECT_EQ(c.enableStitching, FEATURE_FALSE);
    EXPECT_EQ(c.enableFalseAlarms, FEATURE_NOT_GIVEN);
    EXPECT_EQ(c.enableQuarnMode, FEATURE_TRUE);
    EXPECT_EQ(c.sbasPriority, 1u);
    EXPECT_EQ(c.farStartEnabled, 1);
    EXPECT_EQ(c.trustPosForSec, 1u);
    EXPECT_EQ(c.clearPosAfterSec, 2u);
    EXPECT_EQ(c.periodInSec, 3u);
    EXPECT_EQ(c.durationInSec, 4u);

    context.jobConfig = JobConfig{};
    // The negative period fails with JOB_BAD_VALUE, and periodInSec stays at its default of 45.
    EXPECT_EQ(parseInTask("<far_start enabled=\"1\" period_in_sec=\"-3\"/>"
                          "<features enable_stitching=\"maybe\" enable_low_power=\"0\"/>"),
              JOB_BAD_VALUE);
    EXPECT_EQ(context.jobConfig.farStartEnabled, 0);
    EXPECT_EQ(context.jobConfig.periodInSec, 45u);
    EXPECT_EQ(context.jobConfig.enableLowPower, FEATURE_NOT_GIVEN); // not read after the failure
}

// Outside an open task of the chosen job, task elements change nothing.
TEST_F(JobStructure, TaskElementsOutsideATaskChangeNothing)
{
    // A features tag directly under the root, and far_start or req_pos inside the job but outside
    // any task, change nothing and load no task.
    EXPECT_EQ(parseInRoot("<features enable_low_power=\"true\"/><job id=\"J\">"
                          "<far_start enabled=\"1\"/><req_pos/></job>"),
              JOB_OK);
    EXPECT_EQ(context.jobConfig.enableLowPower, FEATURE_NOT_GIVEN);
    EXPECT_EQ(context.jobConfig.farStartEnabled, FEATURE_NOT_GIVEN);
    EXPECT_EQ(runner->taskCount, 0);
}

// Values must be quoted; inside the quotes each attribute reads its own way.
TEST_F(JobStructure, ValuesAreQuotedAndReadByTheirOwnRule)
{
    // An unquoted value stops the parse with JOB_MISSED_ATTRIBUTE. HlvnRFwildBase reads "1F" as
    // hex even without a prefix.
    EXPECT_EQ(
        parseInRoot("<vnl HlvnRFwildBase=\"1F\"/><vnl PadNum=3/><vnl RfAtt=\"VN_RF_ATT_3DB\"/>"),
        JOB_MISSED_ATTRIBUTE);
    EXPECT_EQ(context.jobConfig.hlvnRFwildBase, 0x1Fu);
    EXPECT_EQ(context.jobConfig.padNum, 0);
    EXPECT_EQ(context.jobConfig.rfAtt, 0u);

    context.jobConfig = JobConfig{};
    // HlvnRFclkDiv does not read hex, and PadNum 256 is out of range. Both give JOB_BAD_VALUE and
    // leave their fields unchanged.
    EXPECT_EQ(parseInRoot("<vnl HlvnRFclkDiv=\"1F\"/>"), JOB_BAD_VALUE);
    EXPECT_EQ(parseInRoot("<vnl PadNum=\"256\"/>"), JOB_BAD_VALUE);
    EXPECT_EQ(context.jobConfig.hlvnRFclkDiv, 0);
    EXPECT_EQ(context.jobConfig.padNum, 0);
}

// The "!" ends a tag's parsing without a word.
TEST_F(JobStructure, ExclamationMarkEndsTheTagQuietly)
{
    // Everything after "!" in the tag is ignored and no line is reported. A "<!" tag is skipped
    // the same way.
    EXPECT_EQ(parseInRoot("<vnl PadNum=\"7\" ! PadNum=bare nonsense/><!DOCTYPE x>"), JOB_OK);
    EXPECT_EQ(context.jobConfig.padNum, 7);
    EXPECT_TRUE(lines.empty());
}

TEST_F(JobStructure, AdditionalHalValueNeedsItsValue)
{
    // "name" has already reached the sink when the bare "other" stops the parse. Unlike hal, vnl
    // does not accept an attribute it does not know.
    EXPECT_EQ(parseInRoot("<hal name=\"v\" other/>"), JOB_MISSED_ATTRIBUTE);
    ASSERT_EQ(halValues.size(), 1u);
    EXPECT_EQ(halValues[0].first, "name");
    EXPECT_EQ(halValues[0].second, "v");
    EXPECT_EQ(parseInRoot("<vnl Extra=\"1\"/>"), JOB_MISSED_ATTRIBUTE);
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
