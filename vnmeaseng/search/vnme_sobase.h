// What the single and the dual search object share: the active-object set-up (registered in the
// router before the initial transition runs, since a DSP built in that transition, or the object
// itself, may post to its slot), one DSP object at a time in the object's own union memory, the
// queue drain before a new DSP starts, channel placement through the channel manager, and the
// end-of-life reports to the acquisition manager.
#ifndef VNME_SOBASE_H
#define VNME_SOBASE_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_soview.h"
#include "vnmeaseng/search/vnme_sodsp.h"

class VnMeSoBase : public VnActive, public VnMeSrchObjView
{
public:
    enum
    {
        kQueueLength = 4,
        kFirstPriority = 24, // pump priority of slot 0
        kSbasChannel = 8,    // the one channel of class 1
        kFirstTrackChannel = 9,
        kNoChannel = VnMeChanMgr::kNone,
        // Channel classes of the channel manager.
        kClassSbas = VnMeChanMgr::kClassSbas,
        kClassSearch = VnMeChanMgr::kClassSearch,
        kClassTrack = VnMeChanMgr::kClassTrack,
        kClassAnyGps = VnMeChanMgr::kClassSearch | VnMeChanMgr::kClassTrack,
        kChannelLevel = LOG_DEV07 + LOG_DEBUG, // 111: channel changes and trace
    };

    // In place: the DSP object, then the channel, then the router slot.
    ~VnMeSoBase() override;

    // VnMeSrchObjView, alike for both kinds (a pair's alternate-scan flag is always clear).
    u8 GetKind() const override { return m_ucGroup; }
    u8 GetScanFlag() const override { return m_bAltScan; }

    u16 Slot() const { return m_usSoIdx; }
    u16 Channel() const { return m_usChan; }
    u8 IsKilled() const { return m_bKilled; }
    VnDspBase* Dsp() const { return m_pDsp; }

protected:
    VnMeSoBase(VnSmId id, VnLogLevel traceLevel, u8 channel, u8 group, u16 slot, u8 altScan,
               const VnMeSoLinks& links);

    // Queue, priority and router slot first, then the initial transition.
    void Launch(VnStateHandler initial);

    // Builds the DSP class on the current channel with the object's slot and start options 0.
    void StartDsp(VnMeSoDspMaker make, u8 svId, u8 group, u8 continueFlag = 0, u8 svIdB = 0);
    // Destroys the DSP object in place, when one is alive.
    void StopDsp();

    // Empties the queue. Reports of a replaced DSP object are stale; with keepBookkeeping the
    // channel bookkeeping is applied and deferred kills are returned (true), the rest dropped.
    bool Drain(bool keepBookkeeping);
    // A tracking DSP's channel bookkeeping (DSP2SO_CHAN_RELEASED, DSP2SO_NEW_CHANNEL): applied
    // and true; false for any other event.
    bool ApplyChannelReport(const VnEvent& e);

    // The lowest free channel of the classes, taken; kNoChannel when none.
    u16 Reserve(u32 classes) { return m_pChanMgr->Reserve(classes); }
    // Gives the channel back and tells the acquisition manager.
    void ReleaseChannel(u16 channel);
    // Releases the current channel, then works on c.
    void MoveTo(u16 channel);
    // Reserves from the classes and moves there; false when none was free.
    bool MoveToClass(u32 classes);
    // From channels 0..8 to a tracking channel, or from channel 8 to a search channel when
    // searchFrom8 and no tracking channel is free; false when not moved.
    bool MoveToTrackChannel(bool searchFrom8);
    // A channel became free: when MoveToTrackChannel(true) moves the object, the current state
    // is re-entered so that a new DSP object starts on the new channel.
    void RestartOnFreedChannel();

    void LogChannelChange(int channel) const;
    void PostToAm(u8 sig, u8 param);
    // SO2AM_STOPPED when killed, else SO2AM_EXHAUSTED, with the slot; then SO2AM_CHAVAIL with
    // the channel. The acquisition manager destroys the object on the first, before it hands
    // the channel on.
    void ReportEnd();

    VnMeEventRouter* m_pEvtRtr;
    VnEvent m_aotQueue[kQueueLength];
    u16 m_usSoIdx;
    u16 m_usChan;
    u8 m_ucGroup;
    u8 m_bAltScan;
    u8 m_bKilled;
    u8 m_bRegistered; // in the router (a constructor that failed its checks never was)
    VnMeChanMgr* m_pChanMgr;
    VnDspBase* m_pDsp;
    alignas(VnMeSoDspClasses::kAlign) unsigned char m_auDspMem[VnMeSoDspClasses::kSize];
    VnMeWinMgr* m_pWinMgr;
    VnMeMsmtMgr* m_pMsmtMgr;
    VnMeAsicIf* m_pAsicIf;
};

#endif // VNME_SOBASE_H
