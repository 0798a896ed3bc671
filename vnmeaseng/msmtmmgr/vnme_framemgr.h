// Navigation-data frame manager: turns each GPS satellite's 50 bit/s data bits into subframes
// for the position engine. Per satellite (VnMeFrameState) it searches for the frame (telemetry
// and hand-over words), keeps frame lock, assembles words with parity, rebuilds weak repeating
// words by soft combining and delivers every subframe through VnPeIf::SetDataSubFrame, those
// assembled before a later hand-over word verified the lock once it has. The subframe timing
// learned from all satellites is shared here, so one word can frame the next satellite.
//
// Use: InitSv when a satellite state is created, Release before its state is reused for
// another satellite, AddBits for every report, GetSync for the measurement's frame lock.
#ifndef VNME_FRAMEMGR_H
#define VNME_FRAMEMGR_H

#include "vnme_if.h"
#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_framestate.h"
#include "vnmeaseng/msmtmmgr/vnme_frametiming.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"

class VnPeIf;
class VnMeLinkStats;
class VnMeFrameLanes;

// Frame timing of a satellite for its measurement.
struct VnMeFrameSync
{
    u8 svId;
    u32 boundaryMs; // end of the subframe being assembled
    u32 towS;       // time of week at that boundary, s
    u32 verifiedMs; // latest verified subframe boundary
};

class VnMeFrameMgr
{
public:
    enum
    {
        kSearch = 0,
        kLock = 1,
        kNoState = 0xFF, // not initialised, or released
        kNone = 0xFFFFFFFFu,
        kMaxBadWords = 5, // words failing parity a subframe may hold before verification
    };

    VnMeFrameMgr(VnPeIf* pe, VnMeLinkStats* stats);

    void InitSv(VnMeFrameState* fs, u8 svId, VnMeFrameMgr* mgr, const VnMeWinMgr* winMgr);
    // The state leaves the manager's care (its satellite state is evicted).
    void Release(VnMeFrameState* fs);
    void AddBits(VnMeFrameState* fs, const VnMeNavBits& report);
    void SetState(VnMeFrameState* fs, u8 state);
    // 0 without frame lock, 1 in lock, 2 in verified lock.
    u8 GetSync(const VnMeFrameState* fs, VnMeFrameSync* out) const;

    void SetBitAiding(VnMeFrameState* fs, const VnMeBitAid& aid);
    // The cached TLM and HOW of the subframe that holds a time; false when not cached.
    bool GetBitAiding(const VnMeFrameState* fs, u32 timeMs, VnMeAidPair* out) const;

    void AddTlmCandidate(f64 timeS, u32 bitsBack) { m_timing.AddTlmCandidate(timeS, bitsBack); }
    void AddHowCandidate(f64 timeS, u32 bitsBack, u32 towCount)
    {
        m_timing.AddHowCandidate(timeS, bitsBack, towCount);
    }
    bool PredictTow(f64 timeS, VnMeFrameTiming::Prediction* out) const
    {
        return m_timing.PredictTow(timeS, out);
    }
    const VnMeFrameTiming& Timing() const { return m_timing; }

    u8 SatellitesInSearch() const { return m_inSearch; }
    // Frame searches restarted for reports out of time order.
    u32 TimeRestarts() const { return m_timeRestarts; }
    // Frame locks dropped for reports off their bit grid.
    u32 GridRestarts() const { return m_gridRestarts; }

private:
    // Frame search (vnme_framemgr_search.cpp).
    void Search(VnMeFrameState* fs, VnMeNavBits& r);
    void AppendToSearch(VnMeFrameState* fs, u32 stream, const VnMeNavBits& r, u32* window,
                        u32* windowBits);
    bool ScanWindow(VnMeFrameState* fs, const VnMeNavBits& r, u32 window, u32 after);
    // byHow: the sync came from a hand-over word (not from a telemetry word and the timing).
    void StartLock(VnMeFrameState* fs, const VnMeNavBits& r, u32 bitsBack, u32 towCount,
                   bool byHow);

    // Frame lock (vnme_framemgr_lock.cpp).
    void Lock(VnMeFrameState* fs, const VnMeNavBits& r);
    bool ReleaseHeld(VnMeFrameState* fs, const VnMeNavBits& r, bool together);
    void HoldReport(VnMeFrameState* fs, const VnMeNavBits& r);
    void SearchAfterDrop(VnMeFrameState* fs, const VnMeNavBits& r, bool consumed);
    void PlaceHeld(VnMeFrameState* fs, VnMeFrameLanes* lanes);
    void PlaceBit(const VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 stream, u32 endMs, u32 bit,
                  bool good);
    void PlaceBits(const VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 stream, u32 endMs,
                   u32 count, const u32* data, const u32* quality);
    // Word steps for every slot that ends by the limit; false when the lock was dropped.
    // The report's time is given in the track's ms and in the shared seconds.
    bool Consume(VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 limitMs, u32 reportMs, f64 reportS);
    void FeedTiming(const VnMeFrameState* fs, u32 endMs, u32 reportMs, f64 reportS);
    void CloseAndSearch(VnMeFrameState* fs);
    void RestartForTime(VnMeFrameState* fs, u32 previousMs, u32 reportMs);

    // Words and subframes (vnme_framemgr_word.cpp).
    bool WordStep(VnMeFrameState* fs, u32 endMs, const VnMeSlotInput in[VNME_STREAMS]);
    u32 ChooseWord(VnMeFrameState* fs, const VnMeSlotInput in[VNME_STREAMS]);
    u32 ChooseFromStreams(VnMeFrameState* fs, const VnMeSlotInput in[VNME_STREAMS]);
    u32 WatchIssue(VnMeFrameState* fs, u32 word);
    bool CheckHow(VnMeFrameState* fs, u32 endMs);
    bool Deliver(VnMeFrameState* fs);
    // Hands the words on as a subframe at the current boundary once the lock is verified; before
    // that they wait for it.
    void DeliverWords(VnMeFrameState* fs, const u32 words[VNME_SUBFRAME_WORDS]);
    void HandOnUnverified(VnMeFrameState* fs);
    void DropLock(VnMeFrameState* fs);

    VnMeFrameTiming m_timing;
    u8 m_inSearch;
    u32 m_timeRestarts;
    u32 m_gridRestarts;
    VnPeIf* m_pe;
    VnMeLinkStats* m_stats;
};

#endif // VNME_FRAMEMGR_H
