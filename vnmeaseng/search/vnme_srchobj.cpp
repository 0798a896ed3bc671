// Search object: construction, the facts it reads, and the steps its states share.
#include "vnmeaseng/search/vnme_srchobj.h"

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"
#include "vnme_if.h"

static const char kModule[] = "vnme_srchobj";

static_assert(sizeof(VnMeSrchObj) <= VnMeSoCont::kSlotBytes, "a search object fits its slot");
static_assert(alignof(VnMeSrchObj) <= alignof(std::max_align_t), "slot memory alignment");

namespace
{
// Copies a list up to its first 0, at most VnMeSrchObj::kMaxModes modes, and terminates it;
// returns the modes copied + 1.
u8 CopyModes(const u32* from, u32* to)
{
    u8 n = 0;
    while (from && n < VnMeSrchObj::kMaxModes && from[n] != 0)
    {
        to[n] = from[n];
        ++n;
    }
    for (u8 k = n; k <= VnMeSrchObj::kMaxModes; ++k)
    {
        to[k] = 0;
    }
    return static_cast<u8>(n + 1);
}
} // namespace

VnMeSrchObj::VnMeSrchObj(const VnMeSoArgs& a)
    : VnMeSoBase(a.id, a.traceLevel, a.channel, a.kind, a.slot, a.scan, a.links), m_ucSrchCount(0),
      m_ucReacqCount(0), m_ucSrchIdx(0), m_ucReacqIdx(0), m_ucSvId(a.svId), m_ucEffort(0),
      m_ulStage(VN_SO_PHASE_CREATED), m_bBitNeeded(a.bitFlag ? 1 : 0),
      m_ulTrkMode(static_cast<u32>(a.level)), m_bKillDeferred(0), m_pSoCont(a.container)
{
    VN_ASSERT(kModule, a.level >= 0 && a.level <= kMaxTrkMode);
    m_ucSrchCount = CopyModes(a.firstModes, m_aulSrchModes);
    m_ucReacqCount = CopyModes(a.secondModes, m_aulReacqModes);
    Launch(&Initial);
}

VnMeSrchObjView* VnMeMakeSrchObjIn(const VnMeSoArgs& args)
{
    return new (args.memory) VnMeSrchObj(args);
}

void VnMeSrchObj::SetBitAiding(const VnMeBitAid& aid)
{
    // Only a running continuous tracker takes aiding.
    if (GetState() != StateOf(kContinuousTrack) || m_pDsp == 0)
    {
        return;
    }
    static_cast<VnDspTrk*>(m_pDsp)->SetBitAiding(reinterpret_cast<const u16*>(&aid));
    VnMeSvState* state = m_pMsmtMgr->GetSvState(static_cast<u8>(aid.svId), 0);
    VN_ASSERT(kModule, state != 0);
    m_pMsmtMgr->FrameMgr().SetBitAiding(&state->frame, aid);
}

// ---- Facts -------------------------------------------------------------------------------------

bool VnMeSrchObj::IsSbas() const
{
    return VnMeIsSbasSv(m_ucSvId);
}

// The window's flags are read whatever the window manager answers: a refused window is zeroed.
static u32 WindowFlags(VnMeWinMgr* winMgr, u8 svId)
{
    VnMeAcqWindow w = VnMeAcqWindow();
    winMgr->GetAcqWindowNow(svId, &w, VNME_WINREQ_PLAIN);
    return w.flags;
}

bool VnMeSrchObj::BitTimingKnown() const
{
    return (WindowFlags(m_pWinMgr, m_ucSvId) & VNME_WIN_BL) != 0;
}

bool VnMeSrchObj::WinFlag0() const
{
    return (WindowFlags(m_pWinMgr, m_ucSvId) & VNME_WIN_BM) != 0;
}

bool VnMeSrchObj::HighDynamics() const
{
    return m_pWinMgr->IsHighDynamics();
}

// ---- Shared steps ------------------------------------------------------------------------------

void VnMeSrchObj::Kill()
{
    m_bKilled = 1;
    GoTo(kWaitHereToBeKilled);
}

void VnMeSrchObj::DeferKill()
{
    m_bKillDeferred = 1;
    const VnEvent e = {SO2SO_DEFERED_KILL, static_cast<u8>(m_usChan)};
    m_pEvtRtr->PostToSo(static_cast<u8>(m_usSoIdx), &e);
}

void VnMeSrchObj::Track()
{
    if (m_bAltScan)
    {
        Kill();
        return;
    }
    GoTo(kContinuousTrack);
}

// Frequency (and maybe bit timing) found: track when no bits are needed and the bit timing is
// known, else synchronise.
void VnMeSrchObj::TrackOrSync(bool bitSync1d)
{
    if (!m_bBitNeeded && BitTimingKnown())
    {
        Track();
    }
    else if (bitSync1d)
    {
        GoTo(kBit1d);
    }
    else
    {
        ChooseBitSync();
    }
}

void VnMeSrchObj::ChooseBitSync()
{
    const VnMeSvState* state = m_pMsmtMgr->GetSvState(m_ucSvId, 1);
    const bool weak = state && state->meas.strength <= kWeakDbm;
    GoTo(weak && !IsSbas() ? kBit2d : kBit1d);
}

void VnMeSrchObj::NextSearch()
{
    if (m_bKillDeferred)
    {
        Kill();
        return;
    }
    const u32 mode = m_aulSrchModes[m_ucSrchIdx];
    if (m_ucSrchIdx + 1 < m_ucSrchCount)
    {
        ++m_ucSrchIdx;
    }
    GoTo(LeafToRun(mode, false));
}

void VnMeSrchObj::NextReacq(bool reset, bool fast)
{
    if (reset)
    {
        m_ucReacqIdx = 0;
    }
    if (fast)
    {
        m_ucEffort = 0;
        GoTo(kFastBin5000);
        return;
    }
    const u32 mode = m_aulReacqModes[m_ucReacqIdx];
    if (m_ucReacqIdx + 1 < m_ucReacqCount)
    {
        ++m_ucReacqIdx;
    }
    GoTo(LeafToRun(mode, true));
}

// Searching's entry: a GPS satellite searches on channels 0..8 (leaving a tracking channel, and
// channel 8 when a search channel is free); an SBAS satellite only on channel 8.
void VnMeSrchObj::PlaceForSearch()
{
    if (!IsSbas())
    {
        if (m_usChan >= kFirstTrackChannel)
        {
            if (!MoveToClass(kClassSearch) && !MoveToClass(kClassSbas))
            {
                DeferKill();
            }
        }
        else if (m_usChan == kSbasChannel)
        {
            MoveToClass(kClassSearch);
        }
        return;
    }
    if (m_usChan != kSbasChannel && !MoveToClass(kClassSbas))
    {
        DeferKill();
    }
}

// Tracking lost the signal: back to a search channel (SBAS: channel 8), or the end when none is
// free; then discrete reacquisition, a fresh start after too much effort, or the reacquisition
// list.
void VnMeSrchObj::SignalLost()
{
    if (IsSbas() && m_usChan != kSbasChannel && !MoveToClass(kClassSbas))
    {
        Kill();
        return;
    }
    if (!IsSbas() && m_usChan >= kFirstTrackChannel && !MoveToClass(kClassSearch))
    {
        Kill();
        return;
    }
    if (m_ulTrkMode == kMaxTrkMode)
    {
        GoTo(kPm1Reacq);
    }
    else if (m_ucEffort >= kEffortLimit)
    {
        m_ucReacqIdx = 0;
        m_ucEffort = 0;
        GoTo(kFastBin5000);
    }
    else
    {
        NextReacq(true, false);
    }
}

// Continuous tracking's channel: from channel 8 to any GPS channel unless another SBAS object is
// active, from a search channel to a tracking channel. True when moved.
bool VnMeSrchObj::BetterTrackChannel()
{
    if (m_usChan == kSbasChannel)
    {
        return !m_pSoCont->MoreThanOneActive() && MoveToClass(kClassAnyGps);
    }
    return m_usChan < kSbasChannel && MoveToClass(kClassTrack);
}
