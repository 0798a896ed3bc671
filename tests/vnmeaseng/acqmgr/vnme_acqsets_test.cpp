// Search bookkeeping: the satellite-set update, ends of search, channel dispatch, deferred
// clock-model events, pairing, bit aiding and the debug line.
#include <algorithm>

#include "vnmeaseng/fakes/AcqSetsFixture.h"
#include "vnmeaseng/fakes/LogLines.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

namespace
{

using VnMeTest::AcqSetsTest;
using VnMeTest::FakeSrchObj;
using VnMeTest::SigParam;

// Flag bits for the second field of a signal-aiding entry: kReacq marks the blind objects to
// re-acquire, kBits asks for bits and kNoPmm withdraws power-managed tracking, as the tests below
// use them.
const u16 kReacq = 0x0001;
const u16 kBits = 0x1000;
const u16 kNoPmm = 0x0002;

// Expected signals as (signal, parameter) pairs, compared in order with what a recording planner
// saw.
typedef std::vector<SigParam> Events;

// Satellite aiding alone moves nothing: the queues stay empty and neither planner hears a thing
// until a signal-aiding list is given.
TEST_F(AcqSetsTest, NothingChangesWithoutASignalAidingList)
{
    giveSatAid({3, 5});
    EXPECT_EQ(book().aq.Count(), 0);
    EXPECT_EQ(book().bq.Count(), 0);
    EXPECT_TRUE(blnd.seen.empty());
    EXPECT_TRUE(asst.seen.empty());
    EXPECT_TRUE(driver.unhandled.empty());
}

TEST_F(AcqSetsTest, AidedSatellitesQueueByTheirAidingEntry)
{
    // 3 and 9 have both a satellite entry and a signal entry, so they queue as assisted in
    // signal-list order; 5 and 7 have only a signal entry and queue as blind.
    giveSatAid({3, 9});
    giveSigAid({{5, 0}, {3, 0}, {9, 0}, {7, 0}});
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{3, 9}));
    EXPECT_EQ(ids(book().bq), (std::vector<u8>{5, 7}));
    // The request parameter follows the count traced in the zero-or-below test: two new assisted
    // satellites minus no blind objects to re-acquire gives 2.
    EXPECT_EQ(blnd.seen,
              (Events{{AM2BL_SVIDSET_CHGD, 0}, {AM2BL_NEW_SIG_AID, 0}, {AM2BL_REQ2FREE_CHNLS, 2}}));
    // The blind planner is handed the fixture's own list, so the pointer itself is compared.
    EXPECT_EQ(blnd.aidList, &sigAid);
    EXPECT_EQ(asst.seen, (Events{{AM2AS_SVIDSET_CHGD, 0}}));

    // The same aiding again changes nothing but the channel request.
    blnd.seen.clear();
    asst.seen.clear();
    // Reposting the update with unchanged aiding repeats only the channel request, so the
    // set-changed events follow real differences only.
    post(ME2AM_NEW_SAT_AID);
    EXPECT_EQ(blnd.seen, (Events{{AM2BL_REQ2FREE_CHNLS, 2}}));
    EXPECT_TRUE(asst.seen.empty());

    // Losing the entry moves a satellite to the blind queue.
    asst.seen.clear();
    blnd.seen.clear();
    giveSatAid({9});
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{9}));
    // 3 loses its satellite entry and joins the blind queue at its tail, behind 5 and 7.
    EXPECT_EQ(ids(book().bq), (std::vector<u8>{5, 7, 3}));
    EXPECT_EQ(asst.seen, (Events{{AM2AS_SVIDSET_CHGD, 0}}));
}

TEST_F(AcqSetsTest, ASearchingBlindObjectWhoseSatelliteGainsAnEntryIsKilledAndMoved)
{
    giveSigAid({{5, 0}});
    // The satellite comes off the blind queue before the start, as a planner's start does, so only
    // the object holds 5.
    const u8 slot = start(static_cast<u8>(book().bq.PopFront()), book().bso)->slot();
    asst.seen.clear();
    blnd.seen.clear();

    // 5 now has an entry while its blind object is still searching, so the object is killed
    // instead of moved.
    giveSatAid({5});
    // Killed and moved: its stop, in the same pump pass, reaches the assisted planner, which
    // then queues the satellite.
    EXPECT_FALSE(cont.IsOccupied(slot));
    // The stop goes only to the assisted planner, because by then the object's satellite counts as
    // assisted.
    EXPECT_EQ(std::count(blnd.seen.begin(), blnd.seen.end(), SigParam{AM2BL_STOPPED, 5}), 0);
    EXPECT_EQ(asst.seen, (Events{{AM2AS_SVIDSET_CHGD, 0}, {AM2AS_STOPPED, 5}}));
    EXPECT_EQ(ids(book().aq), std::vector<u8>{5});
    EXPECT_TRUE(book().aso.IsEmpty());
    EXPECT_TRUE(chans.FreeSet().IsMember(0)); // its channel is back
}

TEST_F(AcqSetsTest, ATrackingBlindObjectMovesWithoutAKill)
{
    giveSigAid({{5, 0}});
    FakeSrchObj* blind = start(static_cast<u8>(book().bq.PopFront()), book().bso);
    // A tracking object is kept: it only changes set, gets no signal and leaves nothing to queue.
    blind->setPhase(VN_SO_PHASE_TRACKING);
    giveSatAid({5});
    EXPECT_EQ(members(book().aso), std::vector<u32>{blind->slot()});
    EXPECT_TRUE(book().bso.IsEmpty());
    EXPECT_FALSE(blind->ended());
    EXPECT_TRUE(blind->seen().empty());
    EXPECT_EQ(book().aq.Count(), 0);
}

TEST_F(AcqSetsTest, AnUnaidedSatellitesObjectIsKilledAndDestroyedWithNothingQueued)
{
    giveSatAid({3});
    giveSigAid({{3, 0}, {5, 0}});
    start(static_cast<u8>(book().aq.PopFront()), book().aso);
    start(static_cast<u8>(book().bq.PopFront()), book().bso);
    asst.seen.clear();
    blnd.seen.clear();

    // An empty signal list leaves no satellite aided, so both objects must go.
    giveSigAid({});
    // Every slot free means each object was destroyed, not merely stopped.
    EXPECT_TRUE(cont.FreeSet().Count() == VnMeSoCont::kSlots);
    EXPECT_TRUE(book().aso.Or(book().bso).Or(book().w2k).IsEmpty());
    EXPECT_EQ(book().aq.Count() + book().bq.Count(), 0);
    // The assisted one left its set at the update: its end is no longer the planner's.
    EXPECT_EQ(asst.seen, (Events{{AM2AS_SVIDSET_CHGD, 0}}));
    // No channel request follows: no assisted satellites and no re-acquisitions give a count of 0.
    EXPECT_EQ(blnd.seen, (Events{{AM2BL_SVIDSET_CHGD, 0}, {AM2BL_NEW_SIG_AID, 0}}));
}

TEST_F(AcqSetsTest, NoChannelRequestForACountOfZeroOrBelow)
{
    // Two blind objects to re-acquire and one new assisted satellite: 1 - 2 is not a request.
    giveSigAid({{5, 0}, {6, 0}});
    // Both blind objects are tracking so they stay alive for the kReacq entries below to count.
    start(static_cast<u8>(book().bq.PopFront()), book().bso)->setPhase(VN_SO_PHASE_TRACKING);
    start(static_cast<u8>(book().bq.PopFront()), book().bso)->setPhase(VN_SO_PHASE_TRACKING);
    blnd.seen.clear();
    // Clearing the satellite aiding leaves 3 as the only assisted satellite, giving the 1 in the
    // count.
    satAid = VnMeSatAiding{};
    giveSatAid({3});
    giveSigAid({{5, kReacq}, {6, kReacq}, {3, 0}});
    EXPECT_EQ(ids(book().aq), std::vector<u8>{3});
    // Every blind event is checked; the parameter is printed on a failure.
    for (const SigParam& s : blnd.seen)
    {
        EXPECT_NE(s.first, AM2BL_REQ2FREE_CHNLS) << int(s.second);
    }
}

TEST_F(AcqSetsTest, BitNeededAndTrackModeFollowTheFlagChanges)
{
    giveSigAid({{5, 0}});
    FakeSrchObj* o = start(static_cast<u8>(book().bq.PopFront()), book().bso);
    o->setPhase(VN_SO_PHASE_TRACKING);
    // Power state 1 is posted before the flag changes, so each track-mode send happens under it.
    post(ME2AM_NEW_PWR_STATE, 1);
    giveSigAid({{5, kBits}});  // bits wanted; power-managed tracking allowed
    giveSigAid({{5, kBits}});  // no change: nothing sent
    giveSigAid({{5, kNoPmm}}); // bits no longer wanted; power-managed tracking withdrawn
    std::vector<SigParam> seen;
    // Only signal and parameter are kept, to compare with Events.
    for (const VnMeTest::Seen& s : o->seen())
    {
        seen.push_back({s.sig, s.param});
    }
    EXPECT_EQ(
        seen,
        (Events{
            {AM2SO_BITNEEDED, 1}, {AM2SO_TRKMODE, 2}, {AM2SO_BITNEEDED, 0}, {AM2SO_TRKMODE, 0}}));
    // The withdrawal takes the object out of both the power-managed and the bit-aiding sets.
    EXPECT_TRUE(book().pmm.IsEmpty());
    EXPECT_TRUE(book().bitAid.IsEmpty());
}

TEST_F(AcqSetsTest, ChannelEventsReachTheAssistedPlannerFirst)
{
    giveSigAid({{5, 0}, {6, 0}});
    FakeSrchObj* blind = start(static_cast<u8>(book().bq.PopFront()), book().bso);
    asst.seen.clear();
    blnd.seen.clear();

    // One channel-available case: whether the assisted planner wants a channel, its alternate-scan
    // queue and running count against its limit, and which planner must hear.
    struct Row
    {
        bool wants;
        u8 queued; // alternate scans waiting
        u8 running;
        u8 limit;
        u8 expected; // planner event, 0 for none
        const char* who;
    };
    // The assisted planner gets the channel when it wants one or when a scan waits below the
    // limit: in the third row 1 scan waits but 1 of 1 runs, so the blind planner, with 6 still
    // queued, gets it.
    const Row rows[] = {
        {true, 0, 0, 0, AM2AS_CHAVAIL, "a"},
        {false, 1, 0, 1, AM2AS_CHAVAIL, "a"}, // room for a scan
        {false, 1, 1, 1, AM2BL_CHAVAIL, "b"}, // scans at their limit
        {false, 0, 0, 1, AM2BL_CHAVAIL, "b"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.expected);
        asst.wants = row.wants;
        asst.scanQueue = VnIdList();
        asst.scans.Clear();
        for (u8 i = 0; i < row.queued; ++i)
        {
            // The ids 20 and up and 30 and up only fill the queue and the set; their values are
            // not checked.
            asst.scanQueue.Append(20 + i);
        }
        for (u8 i = 0; i < row.running; ++i)
        {
            asst.scans.Add(30 + i);
        }
        asst.limit = row.limit;
        // The same parameter 9 is later checked on the blind object's last record.
        post(SO2AM_CHAVAIL, 9);
        VnMeTest::RecordingPlanner& to = row.who[0] == 'a' ? asst : blnd;
        VnMeTest::RecordingPlanner& other = row.who[0] == 'a' ? blnd : asst;
        EXPECT_EQ(to.seen, (Events{{row.expected, 0}}));
        EXPECT_TRUE(other.seen.empty());
        asst.seen.clear();
        blnd.seen.clear();
    }
    // The still-searching blind object heard every channel event too, with the parameter
    // unchanged.
    EXPECT_EQ(blind->seen().back().sig, AM2SO_CHAVAIL);
    EXPECT_EQ(blind->seen().back().param, 9);

    // Nobody waits: nothing.
    asst.wants = false;
    asst.scanQueue = VnIdList();
    // With the blind queue emptied the blind planner has no satellite waiting either.
    book().bq = VnIdList();
    post(SO2AM_CHAVAIL, 9);
    EXPECT_TRUE(asst.seen.empty() && blnd.seen.empty());
}

TEST_F(AcqSetsTest, DeferredClockEventsGoToThePlannerAndTheObjects)
{
    giveSatAid({3});
    giveSigAid({{3, 0}, {5, 0}});
    FakeSrchObj* a = start(static_cast<u8>(book().aq.PopFront()), book().aso);
    FakeSrchObj* b = start(static_cast<u8>(book().bq.PopFront()), book().bso);
    asst.seen.clear();
    // Adjust bits pile up until the send event: 0x10 and 0x03 give 0x13.
    post(CM2AM_ADJ_EVENT, 0x10);
    post(CM2AM_ADJ_EVENT, 0x03);
    EXPECT_EQ(sets.GetAdjustBits(), 0x13u);
    // The send event tells the planner once and each object with only 0x03, then clears the stored
    // bits.
    post(CM2AM_SEND_DEFERED_EVENT);
    EXPECT_EQ(asst.seen, (Events{{AM2AS_CLKUNC_CHG, 0}}));
    EXPECT_EQ(a->seen().back().sig, AM2SO_CMADJ_EVENT);
    EXPECT_EQ(a->seen().back().param, 0x03);
    EXPECT_EQ(b->seen().back().param, 0x03);
    EXPECT_EQ(sets.GetAdjustBits(), 0u);

    // Bit 4 alone reaches no object.
    post(CM2AM_ADJ_EVENT, 0x10);
    post(CM2AM_SEND_DEFERED_EVENT);
    EXPECT_EQ(a->seen().size(), 1u);
    // The planner still gets an event for the 0x10 alone, its second.
    EXPECT_EQ(asst.seen.size(), 2u);
}

TEST_F(AcqSetsTest, TwoDiscreteTrackersArePairedAndKilled)
{
    giveSatAid({3, 4, 6});
    giveSigAid({{3, 0}, {4, 0}, {6, 0}, {7, 0}});
    FakeSrchObj* first = start(static_cast<u8>(book().aq.PopFront()), book().aso);
    FakeSrchObj* second = start(static_cast<u8>(book().aq.PopFront()), book().aso);
    FakeSrchObj* blind = start(static_cast<u8>(book().bq.PopFront()), book().bso);
    logger.enableAll();

    // Only objects of assisted satellites can become pairing candidates.
    blind->startPmm(); // not an assisted satellite: ignored
    // Each pump pass handles the posted events so each check sees their full effect.
    pump.Run();
    EXPECT_EQ(book().pairing.Count(), 0);
    first->startPmm();
    pump.Run();
    EXPECT_EQ(ids(book().pairing), std::vector<u8>{first->slot()});
    EXPECT_FALSE(first->ended());
    // The second candidate completes the pair: both objects are killed and their satellites
    // engaged in start order.
    second->startPmm();
    pump.Run();
    EXPECT_EQ(book().pairing.Count(), 0);
    EXPECT_EQ(ids(book().engaged), (std::vector<u8>{3, 4}));
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{6, 3, 4})); // back after their stop
    // Slot 0, the first object's, is free after the kill.
    EXPECT_FALSE(cont.IsOccupied(0));

    // The pairing search and the engaged list are written to the log in these exact forms.
    const std::vector<std::string> lines = VnMeTest::logLines(host);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "<VnMeAcqMgr::IdSvPairs><Searching(SO:01, SV:04 )\n"),
        lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "<VnMeAcqMgr::IdSvPairs><Engaged(SV: 03 04 >\n"),
        lines.end());
}

TEST_F(AcqSetsTest, PairingWaitsForFullPowerAndForgetsEndedCandidates)
{
    giveSatAid({3, 4});
    giveSigAid({{3, 0}, {4, 0}});
    FakeSrchObj* first = start(static_cast<u8>(book().aq.PopFront()), book().aso);
    // In power state 1 a candidate is not kept; only after the return to state 0 does one enter
    // the list.
    post(ME2AM_NEW_PWR_STATE, 1);
    first->startPmm();
    pump.Run();
    EXPECT_EQ(book().pairing.Count(), 0);
    post(ME2AM_NEW_PWR_STATE, 0);
    first->startPmm();
    pump.Run();
    ASSERT_EQ(book().pairing.Count(), 1);
    // An ended candidate leaves the list, so a later object in the same slot starts a new list
    // rather than pairing with it.
    first->exhaust();
    pump.Run();
    EXPECT_EQ(book().pairing.Count(), 0);
    FakeSrchObj* next = start(4, book().aso); // takes the freed slot
    next->startPmm();
    pump.Run();
    // The list holds the new object alone.
    EXPECT_EQ(ids(book().pairing), std::vector<u8>{next->slot()});
    EXPECT_FALSE(next->ended());
}

// Each kind of end in each set: the planner event and where the satellites go.
TEST_F(AcqSetsTest, EndsOfSearchGoBackToThePlannerThatStartedThem)
{
    // One end case: the set the object starts in, whether it scans, whether it is a pair, its end,
    // the events each planner must see, the queues afterwards and whether the object lives.
    struct Row
    {
        const char* name;
        char set; // 'a', 'b', 'w'
        u8 scan;
        bool dual;
        char end; // 'e' energy, 'x' exhausted, 's' stopped
        Events asst;
        Events blnd;
        std::vector<u8> aq;
        std::vector<u8> bq;
        bool lives;
    };
    // For example drill exhausted puts 7 back on the assisted queue, scan exhausted queues
    // nothing, and a killed single object tells neither planner.
    const Row rows[] = {
        {"blind energy", 'b', 0, false, 'e', {}, {{AM2BL_GOTEGY, 7}}, {}, {}, true},
        {"blind exhausted", 'b', 0, false, 'x', {}, {{AM2BL_NOEGYFOUND, 7}}, {}, {7}, false},
        {"blind stopped", 'b', 0, false, 's', {}, {{AM2BL_STOPPED, 7}}, {}, {7}, false},
        {"drill energy", 'a', 0, false, 'e', {{AM2AS_GOTEGY, 7}}, {}, {}, {}, true},
        {"scan energy", 'a', 1, false, 'e', {{AM2AS_GOTEGY_SCAN, 7}}, {}, {}, {}, true},
        {"drill exhausted", 'a', 0, false, 'x', {{AM2AS_NOEGYFOUND, 7}}, {}, {7}, {}, false},
        {"scan exhausted", 'a', 1, false, 'x', {{AM2AS_NOEGYFOUND_SCAN, 7}}, {}, {}, {}, false},
        {"drill stopped", 'a', 0, false, 's', {{AM2AS_STOPPED, 7}}, {}, {7}, {}, false},
        {"scan stopped", 'a', 1, false, 's', {{AM2AS_STOPPED_SCAN, 7}}, {}, {}, {}, false},
        {"dual energy",
         'a',
         0,
         true,
         'e',
         {{AM2AS_GOTEGY, 7}, {AM2AS_GOTEGY, 8}},
         {},
         {},
         {},
         true},
        {"dual exhausted",
         'a',
         0,
         true,
         'x',
         {{AM2AS_NOEGYFOUND, 7}, {AM2AS_NOEGYFOUND, 8}},
         {},
         {7, 8},
         {},
         false},
        {"dual stopped",
         'a',
         0,
         true,
         's',
         {{AM2AS_STOPPED, 7}, {AM2AS_STOPPED, 8}},
         {},
         {7, 8},
         {},
         false},
        {"killed energy", 'w', 0, false, 'e', {}, {}, {}, {}, true},
        {"killed stopped", 'w', 0, false, 's', {}, {}, {}, {}, false},
        // A killed pair puts its still-aided satellites back: 7 has an entry, 8 has not.
        {"killed dual stopped", 'w', 0, true, 's', {}, {}, {7}, {8}, false},
        {"killed dual exhausted", 'w', 0, true, 'x', {}, {}, {}, {}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts again with 7 assisted and 8 blind-only, and empty queues, so only the
        // end's own requeues show.
        giveSatAid({7});
        giveSigAid({{7, 0}, {8, 0}});
        book().aq = VnIdList();
        book().bq = VnIdList();
        VnSet& set = row.set == 'a' ? book().aso : row.set == 'b' ? book().bso : book().w2k;
        FakeSrchObj* o = row.dual ? startDual(7, 8) : start(7, set, row.scan);
        // A pair starts in the assisted set; moving its slot to the killed set by hand makes it a
        // killed pair.
        if (row.dual && row.set == 'w')
        {
            book().aso.Clear();
            book().w2k.Add(o->slot());
        }
        asst.seen.clear();
        blnd.seen.clear();
        const u8 slot = o->slot();
        // The row's letter picks the end: energy, exhaustion or stop.
        row.end == 'e' ? o->reportEnergy() : row.end == 'x' ? o->exhaust() : o->stop();
        pump.Run();
        EXPECT_EQ(asst.seen, row.asst);
        Events blindEnds;
        for (const SigParam& s : blnd.seen)
        {
            if (s.first != AM2BL_CHAVAIL) // the freed channel follows every end
            {
                blindEnds.push_back(s);
            }
        }
        EXPECT_EQ(blindEnds, row.blnd);
        EXPECT_EQ(ids(book().aq), row.aq);
        EXPECT_EQ(ids(book().bq), row.bq);
        // Only an energy report keeps the object, both in the container and in its set.
        EXPECT_EQ(cont.IsOccupied(slot), row.lives);
        EXPECT_EQ(book().aso.Or(book().bso).Or(book().w2k).IsMember(slot), row.lives);
        // Everything is destroyed and the sets cleared so the next row starts from free slots.
        cont.DestroyAll();
        book().aso.Clear();
        book().bso.Clear();
        book().w2k.Clear();
    }
}

TEST_F(AcqSetsTest, BitAidingGoesToTheTrackingSingleObjectOnly)
{
    giveSatAid({5});
    giveSigAid({{5, 0}, {6, 0}});
    // A searching single object, a pair, a single object for 5 and a tracking object for another
    // satellite: only the third may get bit aiding, once it tracks.
    FakeSrchObj* searching = start(5, book().aso);
    FakeSrchObj* dual = startDual(5, 6);
    FakeSrchObj* tracking = start(5, book().aso);
    FakeSrchObj* other = start(6, book().bso);
    other->setPhase(VN_SO_PHASE_TRACKING);
    VnMeBitAid aid{};
    aid.svId = 5;
    sets.SetBitAiding(aid);
    // Still searching, the target gets nothing.
    EXPECT_EQ(tracking->bitAidings(), 0);
    tracking->setPhase(VN_SO_PHASE_TRACKING);
    sets.SetBitAiding(aid);
    EXPECT_EQ(tracking->bitAidings(), 1);
    EXPECT_EQ(searching->bitAidings() + dual->bitAidings() + other->bitAidings(), 0);
    aid.svId = 9;
    // With no tracking object for 9 the aiding is dropped.
    sets.SetBitAiding(aid); // nobody tracks it
    EXPECT_EQ(tracking->bitAidings(), 1);
}

TEST_F(AcqSetsTest, TheDebugLineListsEverySetAndQueue)
{
    giveSatAid({3, 4});
    giveSigAid({{3, 0}, {4, 0}, {5, 0}, {6, 0}});
    start(static_cast<u8>(book().aq.PopFront()), book().aso);
    startDual(11, 12);
    start(static_cast<u8>(book().bq.PopFront()), book().bso);
    start(20, book().w2k);
    // An alternate scan for 3 running and one for 4 queued fill the ASSO1 and ASQ parts of the
    // line.
    asst.limit = 1;
    asst.scans.Add(3);
    asst.scanQueue.Append(4);
    logger.enableAll();
    // The channel event logs the line, checked as the last one written.
    post(SO2AM_CHAVAIL, 9);
    EXPECT_EQ(VnMeTest::logLines(host).back(),
              "ASO:[03 11 12 ] ASSO1:[03 ] BSO:[05 ] W2K:[20 ] AQ:[04 ] ASQ:[04 ] BQ:[06 ]\n");
}

TEST_F(AcqSetsTest, FastSatellitesAreLoggedWhenDynamicsTurnHigh)
{
    giveSatAid({3, 4});
    giveSigAid({{3, 0}, {4, 0}});
    start(static_cast<u8>(book().aq.PopFront()), book().aso);
    // These dynamics and three updates make the next aiding update find fast satellites and log
    // them with the object sped up.
    msmt.SetUserDynamics(19, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        userDyn.Update();
    }
    logger.enableAll();
    post(ME2AM_NEW_SAT_AID);
    const std::vector<std::string> lines = VnMeTest::logLines(host);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FASTSV New fast SvIds[03 04 ]\n"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FASTSV Speed up SO[00 ]\n"), lines.end());
    host.clearLog();
    // Reposting with unchanged aiding must write no FASTSV line.
    post(ME2AM_NEW_SAT_AID); // unchanged: not logged again
    for (const std::string& line : VnMeTest::logLines(host))
    {
        EXPECT_EQ(line.find("FASTSV"), std::string::npos);
    }
}

TEST_F(AcqSetsTest, AlternateScansFollowThePowerStateAndTheRunTime)
{
    giveSigAid({{5, 0}});
    // Before the run time is reached the first update leaves alternate scans off.
    EXPECT_EQ(book().altScansOff, 1); // early in the run: unchanged
    // A count of 31 s is past the 30 s, so scans turn on and the planner's limit becomes 1.
    VnMeTimeRef ref{0, 31.0, 0.0};
    msmt.SetTimeRef(ref);
    post(ME2AM_NEW_SAT_AID);
    EXPECT_EQ(book().altScansOff, 0);
    EXPECT_EQ(asst.limit, 1);
    // Power state 1 turns them off again and sets the limit to 0.
    post(ME2AM_NEW_PWR_STATE, 1);
    post(ME2AM_NEW_SAT_AID);
    EXPECT_EQ(book().altScansOff, 1);
    EXPECT_EQ(asst.limit, 0);
}

// The chip has run 30 s when its count says so, or when the engine's extended count (which
// follows the chip across the count's wraps and restarts) said so as the chip came up; once told,
// it holds for the run. Just after the count's wrap the count alone reads as a chip just powered
// on: a restart then waited 30 s for its alternate scans.
TEST_F(AcqSetsTest, AlternateScansOnceTheChipHasRun30sAcrossTheCountsWrap)
{
    // One start-up case: the count at the first update, the extended count set before it, then a
    // later count after a stay in power save, with the scans expected after each update.
    const struct
    {
        const char* name;
        f64 firstS;     // the count at the first update, s
        u64 followedMs; // the extended count as the chip came up; 0: not known
        u8 scansFirst;  // alternate scans allowed at the first update
        f64 laterS;     // the count at a later update, after a stay in power save
        u8 scansLater;
    } cases[] = {
        {"powered on just now", 5.0, 0, 0, 31.0, 1},
        {"long on", 4000000.0, 0, 1, 4000001.0, 1},
        {"restarted after the wrap", 5.0, 65396, 1, 6.0, 1},
        {"followed only briefly", 5.0, 20000, 0, 31.0, 1},
        {"on across the wrap", 4294967.0, 0, 1, 2.0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object per case, since once told the chip has run it holds for that object's run.
        VnMeAcqSets sets{&router, &cont, &aidTm, &msmt, &userDyn};
        sets.SetPlanners(&asst, &blnd);
        // The extended count is set before the first update so that update can use it.
        sets.SetChipFollowedMs(c.followedMs);
        sets.SetSignalAidList(&sigAid);
        const VnEvent update = {ME2AM_NEW_SAT_AID, 0};
        msmt.SetTimeRef(VnMeTimeRef{0, c.firstS, 0.0});
        // The limit is reset so each check shows what the update itself set.
        asst.limit = 0;
        sets.OnEvent(&update);
        EXPECT_EQ(sets.Book().altScansOff, c.scansFirst ? 0 : 1);
        EXPECT_EQ(asst.limit, c.scansFirst);
        const VnEvent save = {ME2AM_NEW_PWR_STATE, 1}, full = {ME2AM_NEW_PWR_STATE, 0};
        // In power save an update turns scans off whatever the chip's run time.
        sets.OnEvent(&save);
        sets.OnEvent(&update);
        EXPECT_EQ(sets.Book().altScansOff, 1);
        sets.OnEvent(&full);
        // For example, followed only briefly: 20000 ms is not enough at 5 s, but a later count of
        // 31 s allows the scans.
        msmt.SetTimeRef(VnMeTimeRef{0, c.laterS, 0.0});
        sets.OnEvent(&update);
        EXPECT_EQ(sets.Book().altScansOff, c.scansLater ? 0 : 1);
        EXPECT_EQ(asst.limit, c.scansLater);
    }
}

} // namespace
