// The blind search planner: searches the aided satellites that have no acquisition aiding. It
// keeps the blind queue in the order of the position engine's signal-aiding list, starts one
// search object per free channel, fast wide search first and then a slow one, prefers satellites
// measured in the last two minutes, and gives channels back when the assisted planner needs them.
// The acquisition manager owns the queue and the slot set it works on (VnMeAcqBook) and
// dispatches its events synchronously.
#ifndef VNME_ACQMGR_BLND_H
#define VNME_ACQMGR_BLND_H

#include "vntypes.h"
#include "vnset.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"
#include "vnmeaseng/acqmgr/vnme_plannerview.h"
#include "vnme_if.h"

class VnMeEventRouter;
class VnMeChanMgr;
class VnMeSoCont;
class VnMeMsmtMgr;
class VnMeAcqSets;
struct VnMeAcqBook;

class VnMeAcqMgrBlnd : public QHsm, public VnMeBlndView
{
public:
    enum
    {
        kRecentMs = 120000,  // a satellite measured this recently is searched first
        kMaxSlowList = 6,    // slow searches started before the fast ones are all done
        kFirstKillLimit = 6, // aiding entries whose searches survive a new order
        kNoChannel = -1,     // start: no channel, or nothing to start on it
        kRefused = -2,       // start: the container refused the satellite
    };

    // Registers in the router; the bookkeeping is the acquisition manager's (blind queue and
    // slots, the power-managed, flag-13 and bit-aiding sets and the SBAS-data flag), read once
    // it is built.
    VnMeAcqMgrBlnd(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router, VnMeAcqSets* sets,
                   VnMeChanMgr* chanMgr, VnMeSoCont* cont, VnMeMsmtMgr* msmtMgr);
    ~VnMeAcqMgrBlnd() override;

    // VnMeBlndView
    void SetAidList(const VnMeSigAid* list) override { m_aidList = list; }

    // Starts one search on a free channel: the channel, kNoChannel or kRefused.
    i32 StartOne();

    const VnIdList& FastList() const { return m_fastList; }
    const VnIdList& SlowList() const { return m_slowList; }
    const VnIdList& FastQueue() const { return m_fastQueue; }
    const VnIdList& SlowQueue() const { return m_slowQueue; }
    const VnSet& FastDone() const { return m_fastDone; }
    const VnSet& SlowDone() const { return m_slowDone; }
    const VnSet& Energy() const { return m_energy; }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState BlindMgr(QHsm* me, const VnEvent* e);

    // The modes of a chosen satellite.
    struct Choice
    {
        u16 sv;
        bool slowToo; // fast then slow
        bool slowOnly;
    };

    // Start steps: the satellite for the channel, its object, a refusal.
    Choice Choose(u16 channel);
    u16 ChooseForSbasData(u16 channel);
    Choice ChooseByRecency(u16 channel);
    u16 ChooseSlow(u16 channel, const VnSet& newSlow, const VnSet& searched);
    u16 ChooseFast(u16 channel, const VnSet& newFast, const VnSet& newSlow, const VnSet& searched);
    VnSet Recent() const;
    i32 Create(u16 channel, const Choice& c);
    void PutBack(u16 sv, bool front);

    // Events.
    void SetChange();
    void EnergyFound(u16 sv);
    void SearchOver(u16 sv, bool exhausted);
    void FreeForFast();
    void FreeChannels(u32 n);
    void NewAidingOrder();
    bool SameAidList() const;

    VnSet Searched() const;
    VnSet Tracked() const;
    VnMeAcqBook& Book() const;

    VnMeEventRouter* m_router;
    VnMeAcqSets* m_sets;
    VnMeChanMgr* m_chanMgr;
    VnMeSoCont* m_cont;
    VnMeMsmtMgr* m_msmtMgr;
    const VnMeSigAid* m_aidList;

    VnSet m_energy;
    VnIdList m_fastList; // most recent first
    VnIdList m_fastQueue;
    VnSet m_fastDone;
    VnSet m_slowDone;
    VnIdList m_slowList;
    VnIdList m_slowQueue;
    VnSet m_sbas;
    VnMeSigAid m_lastAid;
};

#endif // VNME_ACQMGR_BLND_H
