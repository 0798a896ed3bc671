// Trace record: machine names, signal names by numbering, the trace line and when it is on.
#include <string>
#include <utility>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_smtrace.h"

namespace
{

class SmTraceTest : public VnTest::EngineTest
{
};

// Pairs an enumerator's numeric value with its own spelling via the preprocessor's stringizing, so
// each table entry reads "this number must print as this name".
#define N(sig) std::make_pair(static_cast<u32>(sig), #sig)
using Named = std::vector<std::pair<u32, const char*>>;

// Every named enumerator prints as its own spelling: the tables line up with the enums.
const Named kMeNamed = {
    N(Q_EMPTY_SIG),
    N(Q_INIT_SIG),
    N(Q_ENTRY_SIG),
    N(Q_EXIT_SIG),
    N(Q_USER_SIG),
    N(DSP2SO_M1EGY),
    N(DSP2SO_KILL_CONFIRMED),
    N(DSP2SO_FREQ_BIT_NO),
    N(DSP2SO_FREQ_BIT_YES),
    N(DSP2SO_NOEGYFOUND),
    N(DSP2SO_SEQ_ERROR),
    N(DSP2SO_CHAN_RELEASED),
    N(DSP2SO_NEW_CHANNEL),
    N(DSP2SO_VITERBI),
    N(DSP2SO_MOVEME),
    N(DSP2SO_TRK1ST2),
    N(DSP2DSP_CHAN_TIMEOUT),
    N(DSP2DSP_WAIT_FOR_KILL_TIMEOUT),
    N(DSP2AM_EGYFOUND),
    N(SO2DSP_COPYTO),
    N(ME2AS_START_ASIC),
    N(ME2AS_START_CNTIN),
    N(ME2AS_START_SYNCIN),
    N(ME2AS_STOP_SYNCIN),
    N(ME2AS_START_REFTIMECAPTURE),
    N(ME2AM_1HZRESET),
    N(ME2AM_NEW_SIG_AID),
    N(ME2AM_NEW_SAT_AID),
    N(ME2AM_NEW_PWR_STATE),
    N(SO2SO_SRCH_TIMEOUT),
    N(SO2AM_CHAVAIL),
    N(SO2AM_EXHAUSTED),
    N(SO2AM_STOPPED),
    N(SO2AM_SINGLEPMM),
    N(SO2SO_DEFERED_KILL),
    N(AI2DSP_GOT_PACKET_SEQ_OK),
    N(AI2DSP_GOT_PACKET_SEQ_NO),
    N(AI2AM_GOT_PACKET_SEQ_OK),
    N(AI2AM_GOT_PACKET_SEQ_NO),
    N(AI2AM_HEARTBEAT),
    N(AI2AM_GROUP),
    N(AI2AI_STARTUPTIMER),
    N(AI2AI_PATCHLOADTIMER),
    N(AI2AI_WAIT_FOR_ECPU_RESET),
    N(AI2AM_ASIC_INIT_COMPLETE),
    N(AI2AM_ASIC_DEAD),
    N(AI2AM_GLOBAL_DUMP),
    N(AI2AM_ASIC_REFTIMECTR),
    N(AM2AM_WATCHDOG_TIMER),
    N(AM2SO_KILL_IMMD),
    N(AM2SO_KILL_DEFF),
    N(AM2SO_REACQ),
    N(AM2SO_BITNEEDED),
    N(CM2AM_ADJ_EVENT),
    N(AM2AS_SVIDSET_CHGD),
    N(AM2BL_SVIDSET_CHGD),
    N(AM2BL_NEW_SIG_AID),
    N(AM2BL_GOTEGY),
    N(AM2BL_NOEGYFOUND),
    N(AM2BL_STOPPED),
    N(AM2BL_REQ2FREE_CHNLS),
    N(AM2AS_STOPPED),
    N(AM2AS_STOPPED_SCAN),
    N(AM2AS_GOTEGY),
    N(AM2AS_NOEGYFOUND),
    N(AM2AS_NOEGYFOUND_SCAN),
    N(AM2BL_CHAVAIL),
    N(AM2WS_CH4SBAS),
    N(AM2AS_CHAVAIL),
    N(UD2UD_TIMEOUT),
    N(UD2UD_SPEED_UPDATE),
    N(AM2AS_CLKUNC_CHG),
    N(AM2SO_CMADJ_EVENT),
    N(AM2SO_TRKMODE),
    N(AM2SO_CHAVAIL),
    N(AM2SO_PWROK),
    N(CM2AM_SEND_DEFERED_EVENT),
    N(AM2CI_CNTIN_TOUT),
    N(AM2SI_GOT_REQ),
    N(AM2SI_GOT_CANCEL),
    N(AI2SI_GOT_PULSE),
};
// The PE numbering shares its first five framework signals with the ME numbering and then
// continues with its own names.
const Named kPeNamed = {
    N(Q_EMPTY_SIG),
    N(Q_INIT_SIG),
    N(Q_ENTRY_SIG),
    N(Q_EXIT_SIG),
    N(Q_USER_SIG),
    N(US2PE_QUERY_ASST_STATUS),
    N(US2PE_CANCEL_QUERY_ASST),
    N(US2PE_START_REQUEST),
    N(US2PE_STOP_REQUEST),
    N(US2PE_STOP_ALL_REQUESTS),
    N(US2PE_ASSTDATA),
    N(ME2PE_ME_IS_ON),
    N(ME2PE_ME_IS_OFF),
    N(ME2PE_NEW_MEAS),
    N(PE2PE_WAIT_FOR_USER_TIMEOUT),
    N(PE2PE_USER_TIMER_REQUEST),
    N(PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT),
    N(PE2PE_WATCHDOG),
    N(PE2PE_ASIC_IS_DEAD),
    N(PE2PE_LP_EXIT_TIMER),
    N(PE2PE_LP_REFRESH_TIMER),
    N(PE2PE_LP_COLLECT_NAV_TIMER),
    N(PE2PE_LP_NEW_MEAS),
    N(PE2PE_LP_ENABLE_LOW_PWR),
    N(PE2PE_CNTIN_TOUT),
    N(US2PE_GOT_CNTIN_REQ),
    N(US2PE_GOT_SET_FRQ),
    N(US2PE_STOP_CNTIN_REQ),
    N(ME2PE_FRQ_MEASURED),
};
#undef N

TEST_F(SmTraceTest, SignalNamesFollowTheTablesAndUnnamedValuesPrintAsNumbers)
{
    // Both lookups are called on one trace object, so the numbering chosen comes from the method
    // called, not from this machine's id.
    VnSmTrace trace(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL);
    for (const auto& n : kMeNamed)
    {
        EXPECT_STREQ(trace.MeSignalName(n.first), n.second);
    }
    for (const auto& n : kPeNamed)
    {
        EXPECT_STREQ(trace.PeSignalName(n.first), n.second);
    }
    // The ME numbering runs 0..87 with seven unnamed values and the PE numbering 0..29 with one;
    // the counts 81 and 29 make sure no name is missing from the tables.
    EXPECT_EQ(kMeNamed.size(), 88u - 7u);
    EXPECT_EQ(kPeNamed.size(), 30u - 1u);
    // The seven ME gaps (17, 38, 46, 52, 57, 58, 70) followed by values at and past the end of the
    // numbering.
    for (u32 unnamed : {17u, 38u, 46u, 52u, 57u, 58u, 70u, 88u, 255u, 1000u})
    {
        // An unnamed value comes back as its decimal text; the comparison is on content, so the
        // returned pointer's storage does not matter.
        EXPECT_EQ(trace.MeSignalName(unnamed), std::to_string(unnamed));
    }
    // 18 is the single PE gap; 30 and 87 lie past the PE numbering, though 87 is named in the ME
    // numbering.
    for (u32 unnamed : {18u, 30u, 87u})
    {
        EXPECT_EQ(trace.PeSignalName(unnamed), std::to_string(unnamed));
    }
}

TEST_F(SmTraceTest, MachineNamesComeFromTheId)
{
    // Ids 0..23 give smDsp with two digits, 288..335 give smSo numbered from 288 (300 gives
    // smSo12), 336..345 have fixed names, and everything else, including the negative -1, is
    // smUnknown.
    const std::vector<std::pair<VnSmId, const char*>> names = {
        {0, "smDsp00"},           {23, "smDsp23"},          {24, "smUnknown"},
        {287, "smUnknown"},       {288, "smSo00"},          {300, "smSo12"},
        {335, "smSo47"},          {336, "smAcqMgr"},        {337, "smAsicInit"},
        {338, "smBlondMgr"},      {339, "smAssistedMgr"},   {340, "smSyncIn"},
        {341, "smMeUD"},          {342, "smRqRtr"},         {343, "smCntIn"},
        {344, "VnPePwrStateMgr"}, {345, "smUnitTestDummy"}, {346, "smUnknown"},
        {-1, "smUnknown"},
    };
    for (const auto& n : names)
    {
        EXPECT_STREQ(VnSmTrace(n.first, VN_SM_TRACE_LEVEL).GetName(), n.second) << n.first;
    }
}

TEST_F(SmTraceTest, TraceLineUsesTheMachinesNumbering)
{
    // The clock reads 12345678 ms but each line shows only 345678, the low six decimal digits,
    // after '#'.
    host.setTimeMs(12345678);
    logger.enableAll();
    struct Case
    {
        VnSmId id;
        const char* state;
        VnEvent e;
        const char* line;
    };
    // Each case picks a machine and checks which numbering names its signal: the request router
    // and power-state manager use PE names (18 has none, so it prints as a number), an SO machine
    // uses ME names, and an unknown machine prints evUnknown whatever the signal is.
    const Case cases[] = {
        {VN_SMID_REQ_SM,
         "idle",
         {US2PE_START_REQUEST, 0},
         "#345678D ->smRqRtr::idle(US2PE_START_REQUEST,0)\n"},
        {VN_SMID_PWR_STATE_MGR, "on", {18, 3}, "#345678D ->VnPePwrStateMgr::on(18,3)\n"},
        {VN_SMID_SO_FIRST + 12,
         "hacq",
         {AM2SO_KILL_DEFF, 255},
         "#345678D ->smSo12::hacq(AM2SO_KILL_DEFF,255)\n"},
        {VN_SMID_UNIT_TEST, "s", {17, 1}, "#345678D ->smUnitTestDummy::s(17,1)\n"},
        {346, "x", {US2PE_START_REQUEST, 0}, "#345678D ->smUnknown::x(evUnknown,0)\n"},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        VnSmTrace trace(c.id, VN_SM_TRACE_LEVEL);
        // Log writes a whole line: timestamp, D for debug priority, "->", machine name, "::",
        // state name and "(signal,param)".
        trace.Log(c.state, &c.e);
        EXPECT_EQ(host.logText(), c.line);
    }
    host.clearLog();
    VnSmTrace dsp(5, VN_SM_TRACE_LEVEL);
    dsp.Log("start", nullptr); // the initial transition
    // A null event prints as Q_INIT with param 0, not with the Q_INIT_SIG spelling from the
    // tables.
    EXPECT_EQ(host.logText(), "#345678D ->smDsp05::start(Q_INIT,0)\n");
}

TEST_F(SmTraceTest, TracingIsDecidedWhenTheMachineIsBuilt)
{
    const VnEvent e = {AM2SO_KILL_IMMD, 0};
    logger.enable(~(1u << 13), 0xFF); // facility of level 111 masked
    // The facility is masked while this trace is built, so it stays off even though everything is
    // enabled again before Log.
    VnSmTrace masked(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL);
    logger.enableAll();
    masked.Log("idle", &e);
    EXPECT_FALSE(masked.IsOn());

    VnSmTrace traced(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL);
    EXPECT_TRUE(traced.IsOn());
    // A trace that is on still checks the priority each time it logs, so masking debug output
    // afterwards silences it.
    logger.enable(0xFFFFFFFFu, 0x7F); // debug priority masked later: no line either
    traced.Log("idle", &e);
    EXPECT_TRUE(host.logTexts().empty());

    // With host output off, a trace built now is off even when every level is enabled.
    host.setLogOutput(false);
    logger.enableAll();
    EXPECT_FALSE(VnSmTrace(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL).IsOn());
    // With no logger installed, a trace built now is also off.
    VnLog::Set(nullptr);
    EXPECT_FALSE(VnSmTrace(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL).IsOn());
}

} // namespace
