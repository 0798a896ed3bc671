// What the request machine and its power-state manager need of their neighbours: the filter's
// side, the request bag and the instance's stored-file reads. The real objects implement these.
#ifndef VNPE_REQSM_LINKS_H
#define VNPE_REQSM_LINKS_H

#include "vntypes.h"
#include "vnset.h"

class VnRequest;
class VnPeReqBag;
class VnPeMsmtMgr;
class VnSlogRecord;
struct VnPeRqdAsstData;

// What the filter learns of the leading request.
struct VnPeCommonReqParms
{
    u16 m_sAccuracyMaskM; // 0xFFFF: no leading request
    i32 m_sRespTimeSec;   // 0: no limit
    u8 m_singleShot;

    // Binary log record 18 (the filter's module owns its layout): written to the engine log
    // when record output is enabled.
    void Serialize() const;
    // False, with a log line, for another record type or an unknown layout version; the values
    // are then unchanged.
    bool Deserialize(VnSlogRecord& record);
    void Dump(u8 level) const; // a VnLogLevel
};

// The navigation filter as the request machine and the power-state manager drive it.
class VnPeReqFilterIf
{
public:
    virtual ~VnPeReqFilterIf() {}
    virtual void SetCommonReqParms(const VnPeCommonReqParms& parms) = 0;
    // Satellites whose navigation bits the filter still needs.
    virtual VnSet GetNeedBitSvSet() = 0;
    virtual void EnterPowerSave(u8 on) = 0;
    // Runs the epoch's filter and hands its fix record to the fix-status builder; the builder's
    // verdict (a valid position).
    virtual bool ComputeFix(VnPeReqBag& bag, VnPeMsmtMgr& msmt) = 0;
};

// The instance's reads of the stored files once time is known; each returns the bytes taken.
class VnPeStoredReadsIf
{
public:
    virtual ~VnPeStoredReadsIf() {}
    virtual u32 ReadXeo() = 0;
    virtual u32 ReadNv() = 0;
};

// The request bag: up to five active requests, each with its handler.
class VnPeReqBagIf
{
public:
    virtual ~VnPeReqBagIf() {}
    // A refused request has had its status callback (3 no free slot, 4 a SYNCIN query already
    // active) and stays the caller's.
    virtual bool AddRequest(VnRequest* request, u32 nowMs) = 0;
    // At least one handler slot is taken.
    virtual bool HasActivity() = 0;
    virtual bool IsKindActive(u32 kind) = 0;
    // The request that sets the filter's accuracy and response time; null when none.
    virtual VnRequest* LeadingRequest() = 0;
    // Remaining response time of the leading request in ms; -1 without a limit.
    virtual i32 LeadingRemainingMs() = 0;
    virtual void Terminate(VnRequest* request) = 0;
    virtual void CancelAll() = 0;
    // Releases and frees the requests whose handlers finished.
    virtual void Update() = 0;
    // ms to the next timer request's expiry.
    virtual u32 GetNextTimerMs() = 0;
    virtual void HandCntin(u32 status, f64 offset, f64 uncertainty) = 0;
    virtual void HandRqdAsst(const VnPeRqdAsstData& record) = 0;
    // The factory test's PRN; 0 when no factory test is active.
    virtual u16 FactoryTestPrn() = 0;
    // Takes the leading plain 1000-ms periodic request out of the bag; null when none.
    virtual VnRequest* TakePlainPeriodic() = 0;
};

#endif // VNPE_REQSM_LINKS_H
