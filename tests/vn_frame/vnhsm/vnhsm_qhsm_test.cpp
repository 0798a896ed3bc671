// Hierarchical state machine: initial transitions, transitions along the hierarchy, IsIn and the
// depth and top-state checks.
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

namespace
{

// Test hierarchy (init targets in brackets):
//   s [s11]          d1
//     s1 [s11]         d2
//       s11              d3 .. d6 (a chain without initial transitions)
//     s2 [s21]
//       s21 [s211]
//         s211
enum Id
{
    // Ids index both kDefs and kHandlers, so the three lists must stay in the same order.
    S,
    S1,
    S11,
    S2,
    S21,
    S211,
    D1,
    D2,
    D3,
    D4,
    D5,
    D6,
    kStates
};
// kTop and kNone share -1: as a parent it means the state sits directly under QHsm::Top, and as an
// init it means the state has no initial transition.
const int kTop = -1;
const int kNone = -1;

struct StateDef
{
    const char* name;
    int parent;
    int init;
};
// s names its grandchild s11 as init target, so the initial transition must pass through s1 on the
// way down.
const StateDef kDefs[kStates] = {
    {"s", kTop, S11},  {"s1", S, S11},       {"s11", S1, kNone},  {"s2", S, S21},
    {"s21", S2, S211}, {"s211", S21, kNone}, {"d1", kTop, kNone}, {"d2", D1, kNone},
    {"d3", D2, kNone}, {"d4", D3, kNone},    {"d5", D4, kNone},   {"d6", D5, kNone},
};

// The target id travels in the event's u8 param.
const u8 kGoto = Q_USER_SIG + 1; // parameter: target; handled by the current state
const u8 kTest = Q_USER_SIG + 2; // handled by the state named in the rule

class TestHsm : public QHsm
{
public:
    TestHsm() : QHsm(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL) { SetInitial(&Initial); }

    static VnStateHandler handler(int id);
    VnState handle(int id, const VnEvent* e);

    // Works from any state, because every handler takes kGoto. The actions are cleared so a test
    // sees only what follows.
    void go(int target)
    {
        const VnEvent e = {kGoto, static_cast<u8>(target)};
        Dispatch(&e);
        actions.clear();
    }
    // States below ruleState do not handle kTest and pass it up, so the transition starts from
    // ruleState however deep the current state is.
    void runTest(int handledBy, int target)
    {
        ruleState = handledBy;
        ruleTarget = target;
        const VnEvent e = {kTest, 0};
        Dispatch(&e);
    }

    std::vector<std::string> actions;
    int ruleState = kNone;
    int ruleTarget = kNone; // kTop: Tran to the top state

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(handler(S));
        return 0;
    }
    void record(int id, const char* what) { actions.push_back(std::string(kDefs[id].name) + what); }
};

// A state handler is a plain function pointer with no room for an id, so each id gets its own
// instantiation that forwards N to handle.
template <int N> VnState State(QHsm* me, const VnEvent* e)
{
    return static_cast<TestHsm*>(me)->handle(N, e);
}

const VnStateHandler kHandlers[kStates] = {
    &State<S>,  &State<S1>, &State<S11>, &State<S2>, &State<S21>, &State<S211>,
    &State<D1>, &State<D2>, &State<D3>,  &State<D4>, &State<D5>,  &State<D6>,
};

// Maps kTop to QHsm::Top, so a parent of kTop returns the top state as the next handler.
VnStateHandler TestHsm::handler(int id)
{
    return id == kTop ? &QHsm::Top : kHandlers[id];
}

// Returning 0 marks the event handled. Returning the parent's handler tells the machine to offer
// the event to the parent.
VnState TestHsm::handle(int id, const VnEvent* e)
{
    const StateDef& def = kDefs[id];
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        record(id, ":entry");
        return 0;
    case Q_EXIT_SIG:
        record(id, ":exit");
        return 0;
    // ":init" is recorded before InitTran, so it appears ahead of the entries of the states it
    // drills into.
    case Q_INIT_SIG:
        if (def.init != kNone)
        {
            record(id, ":init");
            InitTran(handler(def.init));
            return 0;
        }
        break;
    case kGoto:
        Tran(handler(e->param));
        return 0;
    case kTest:
        if (id == ruleState)
        {
            Tran(handler(ruleTarget));
            return 0;
        }
        break;
    }
    // Init signals on states without an init target, and kTest in any state other than ruleState,
    // reach this point and go to the parent.
    return handler(def.parent);
}

class QHsmTest : public VnTest::EngineTest
{
protected:
    // Every test starts in s11 with an empty action log.
    QHsmTest()
    {
        hsm.Init(nullptr);
        hsm.actions.clear();
    }
    TestHsm hsm;
};

using Actions = std::vector<std::string>;

TEST_F(QHsmTest, InitEntersOutermostFirstAndDrillsDownToAGrandchild)
{
    // A fresh machine is needed because the fixture's machine has already been initialised and its
    // init actions cleared.
    TestHsm fresh;
    fresh.Init(nullptr);
    EXPECT_EQ(fresh.actions, (Actions{"s:entry", "s:init", "s1:entry", "s11:entry"}));
    EXPECT_EQ(fresh.GetState(), kHandlers[S11]);
    EXPECT_STREQ(QHsm::GetVersion(), "QHsm 2.8");
}

struct TranCase
{
    const char* what;
    int from; // current state before the event
    int handledBy;
    int target;
    Actions expected;
    int finalState;
};

class QHsmTranTest : public QHsmTest, public ::testing::WithParamInterface<TranCase>
{
};

TEST_P(QHsmTranTest, RunsExitsInnermostFirstThenEntriesOutermostFirst)
{
    const TranCase& c = GetParam();
    // s11 is already the state after Init, so go is needed only for other starting states.
    if (c.from != S11)
    {
        hsm.go(c.from);
    }
    hsm.actions.clear();
    hsm.runTest(c.handledBy, c.target);
    EXPECT_EQ(hsm.actions, c.expected) << c.what;
    EXPECT_EQ(hsm.GetState(), kHandlers[c.finalState]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, QHsmTranTest,
    ::testing::Values(TranCase{"other branch, drill-down two levels",
                               S11,
                               S11,
                               S2,
                               {"s11:exit", "s1:exit", "s2:entry", "s2:init", "s21:entry",
                                "s21:init", "s211:entry"},
                               S211},
                      TranCase{"taken by an ancestor: nested states left first",
                               S11,
                               S1,
                               S2,
                               {"s11:exit", "s1:exit", "s2:entry", "s2:init", "s21:entry",
                                "s21:init", "s211:entry"},
                               S211},
                      TranCase{"self: exit, re-enter, re-init",
                               S11,
                               S1,
                               S1,
                               {"s11:exit", "s1:exit", "s1:entry", "s1:init", "s11:entry"},
                               S11},
                      TranCase{"leaf to itself", S11, S11, S11, {"s11:exit", "s11:entry"}, S11},
                      TranCase{"siblings",
                               S1,
                               S1,
                               S2,
                               {"s11:exit", "s1:exit", "s2:entry", "s2:init", "s21:entry",
                                "s21:init", "s211:entry"},
                               S211},
                      TranCase{"to a direct child: only the child",
                               S11,
                               S,
                               S1,
                               {"s11:exit", "s1:exit", "s1:entry", "s1:init", "s11:entry"},
                               S11},
                      TranCase{
                          "to the direct parent: nothing entered", D2, D2, D1, {"d2:exit"}, D1},
                      TranCase{"to a parent with an initial transition",
                               S11,
                               S11,
                               S1,
                               {"s11:exit", "s1:init", "s11:entry"},
                               S11},
                      TranCase{"source above the target is not left",
                               S11,
                               S,
                               S211,
                               {"s11:exit", "s1:exit", "s2:entry", "s21:entry", "s211:entry"},
                               S211},
                      TranCase{"up two levels and down another branch",
                               S211,
                               S211,
                               S11,
                               {"s211:exit", "s21:exit", "s2:exit", "s1:entry", "s11:entry"},
                               S11},
                      TranCase{"five levels below the common ancestor",
                               S11,
                               S11,
                               D5,
                               {"s11:exit", "s1:exit", "s:exit", "d1:entry", "d2:entry", "d3:entry",
                                "d4:entry", "d5:entry"},
                               D5}),
    [](const ::testing::TestParamInfo<TranCase>& info)
    { return "case" + std::to_string(info.index); });

// The target is reached by entering d1 through d6, six levels below the common ancestor (the top).
// The exits have already run when the depth check fails.
TEST_F(QHsmTest, SixLevelsBelowTheCommonAncestorFailTheDepthCheck)
{
    EXPECT_VN_ASSERT(hsm.runTest(S11, D6));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnhsm_dyn:", 0), 0u);
    EXPECT_EQ(host.stopReasons(), std::vector<u32>{VN_STOP_ASSERTION});
    // Nothing below the common ancestor was entered.
    EXPECT_EQ(hsm.actions, (Actions{"s11:exit", "s1:exit", "s:exit"}));
}

// The check fires before any exit, so nothing is recorded.
TEST_F(QHsmTest, TransitionToTheTopStateAsserts)
{
    EXPECT_VN_ASSERT(hsm.runTest(S11, kTop));
    EXPECT_TRUE(hsm.actions.empty());
}

// The fixture has already initialised hsm, so a second Init asserts.
TEST_F(QHsmTest, InitOnARunningMachineAsserts)
{
    EXPECT_VN_ASSERT(hsm.Init(nullptr));
}

TEST_F(QHsmTest, IsInHoldsForTheCurrentStateEveryAncestorAndTheTop)
{
    hsm.go(S211);
    for (int id : {S211, S21, S2, S})
    {
        EXPECT_TRUE(hsm.IsIn(kHandlers[id])) << kDefs[id].name;
    }
    EXPECT_TRUE(hsm.IsIn(&QHsm::Top));
    for (int id : {S1, S11, D1})
    {
        EXPECT_FALSE(hsm.IsIn(kHandlers[id])) << kDefs[id].name;
    }
}

// ruleState is still kNone, so no state takes kTest and the current state stays s11.
TEST_F(QHsmTest, UnhandledEventsBubbleToTheTopWithoutEffect)
{
    const VnEvent e = {kTest, 0};
    hsm.Dispatch(&e); // no rule: every state passes it up, the top consumes it
    EXPECT_TRUE(hsm.actions.empty());
    EXPECT_EQ(hsm.GetState(), kHandlers[S11]);
}

} // namespace
