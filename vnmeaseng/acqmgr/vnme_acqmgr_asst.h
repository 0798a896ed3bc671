// The assisted search planner: searches the satellites that have acquisition aiding. While the
// oscillator offset is well known it drills each satellite at the predicted frequency
// ("wait4gpsLost"); when the drills fail or the offset is poorly known it searches in frequency
// in one of five states named after the uncertainty bound in ppb, each with its own search modes
// and frequency offsets (handed to the window manager). It also runs alternate scans of
// satellites already searched, far searches for satellites below the horizon, and pairs
// satellites into two-satellite objects. The acquisition manager owns the queue, slots and lists
// it works on (VnMeAcqBook) and dispatches its events synchronously.
#ifndef VNME_ACQMGR_ASST_H
#define VNME_ACQMGR_ASST_H

#include "vntypes.h"
#include "vnset.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"
#include "vnmeaseng/acqmgr/vnme_plannerview.h"

class VnMeEventRouter;
class VnMeChanMgr;
class VnMeSoCont;
class VnMeMsmtMgr;
class VnMeClkModMgr;
class VnMeWinMgr;
class VnMeAcqSets;
struct VnMeAcqBook;

class VnMeAcqMgrAsst : public QHsm, public VnMeAsstView
{
public:
    enum
    {
        kMaxModes = 7,   // modes of one list before its terminating 0
        kNoChannel = -1, // createSO: no channel, or no slot
        kRefused = -2,   // createSO: the container refused the satellite
    };

    VnMeAcqMgrAsst(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router, VnMeAcqSets* sets,
                   VnMeSoCont* cont, VnMeMsmtMgr* msmtMgr, VnMeChanMgr* chanMgr,
                   VnMeClkModMgr* clkMod, VnMeWinMgr* winMgr);
    ~VnMeAcqMgrAsst() override;

    // Enters the state the clock model calls for and registers in the router.
    void Init();

    // VnMeAsstView
    bool WantsChannel() override;
    u8 GetAltScanLimit() const override { return m_limit; }
    void SetAltScanLimit(u8 limit) override { m_limit = limit; }
    const VnSet& GetAltScanSet() const override { return m_scanSet; }
    const VnIdList& GetAltScanQueue() const override { return m_scanQueue; }

    // Starts one search on a free channel: the channel, kNoChannel or kRefused.
    i32 CreateSO();
    // Pairs two waiting satellites into one object; true when it found a pair.
    bool PairManager();

    const u32* ScanModes() const { return m_scan; }
    const u32* DrillModes() const { return m_drill; }
    const u32* FarModes() const { return m_far; }
    const VnSet& DrillDone() const { return m_drillDone; }
    const VnSet& DrillAlive() const { return m_drillAlive; }
    // The state's name as logged ("wait4gpsLost", "fc2000", ...).
    const char* StateName();

    // The states, for tests.
    static VnState Wait4GpsLost(QHsm* me, const VnEvent* e);
    static VnState Fc2000(QHsm* me, const VnEvent* e);
    static VnState Fc500(QHsm* me, const VnEvent* e);
    static VnState Fc300(QHsm* me, const VnEvent* e);
    static VnState Fc100(QHsm* me, const VnEvent* e);
    static VnState Fc50(QHsm* me, const VnEvent* e);

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Assisted(QHsm* me, const VnEvent* e);
    static VnState Wait4GpsFreq(QHsm* me, const VnEvent* e);
    // One frequency-search state: its row of the state table.
    static VnState FcState(QHsm* me, const VnEvent* e, int row);

    // The state the clock model's offset uncertainty calls for.
    VnStateHandler ChooseState();
    // Mode lists, offset lists and alternate-scan limit of a state.
    void Load(int row);
    static void LoadModes(u32* dst, const u32* src);

    void KillSearching();
    void KillAll();
    void SetChange();
    void StartSearches();
    void ScanOver(u16 sv);
    bool ScanRoom() const;
    VnSet AssistedSats() const;
    VnMeAcqBook& Book() const;

    // createSO steps.
    u16 TakeChannel();
    void FrontForChannel(u16 channel);
    const u32* DrillModesFor(u16 sv, u32* buffer);

    VnMeEventRouter* m_router;
    VnMeAcqSets* m_sets;
    VnMeSoCont* m_cont;
    VnMeMsmtMgr* m_msmtMgr;
    VnMeChanMgr* m_chanMgr;
    VnMeClkModMgr* m_clkMod;
    VnMeWinMgr* m_winMgr;

    u8 m_limit;
    VnSet m_scanSet;
    VnIdList m_scanQueue;
    VnSet m_assisted;
    VnSet m_drillDone;
    VnSet m_drillAlive;
    u8 m_killAll;
    u8 m_firstSwitch;
    u8 m_registered; // Init ran
    u32 m_scan[kMaxModes + 1];
    u32 m_drill[kMaxModes + 1];
    u32 m_far[kMaxModes + 1];
};

#endif // VNME_ACQMGR_ASST_H
