// The position-engine instance's members as the instance and the engine see them. The request
// machine, the stores, the filter's measurement table, NV storage and the measurement engine are
// reached only through these interfaces, each holding just what the instance calls.
#ifndef VNPE_MEMBERS_H
#define VNPE_MEMBERS_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_timeif.h"
#include "vnpe_peif.h"
#include "vnme_if.h"

class VnRequest;
class VnCallBacks;
class VnEventPump;
class VnNvStorageReader;
class VnXEOFileReader;
class VnPosEng;

// What an engine rebuild carries from the old request machine to the new one.
struct VnPeReqSmInputs
{
    enum
    {
        kMaxPending = 5
    };
    u32 flags[2];
    // The host's assistance waiting to be applied: one slot per kind, the latest wins.
    VnAsstEph eph;
    VnSet ephPrns; // PRN indexes 0..31 of the ephemerides that arrived
    VnAsstAlm alm;
    VnSet almPrns;
    VnAsstIono iono;
    VnAsstUtc utc;
    VnAsstAcq acq;
    VnAsstTime time;
    VnAsstPos pos;
    VnRefFreqStatus refFreq;
    VN_FIX_STATUS fix;
    // Engine ms at arrival: time, acquisition assistance and host fix are aged by the wait.
    u32 timeStampMs;
    u32 acqStampMs;
    u32 fixStampMs;
    u16 pendingCount;
    VnRequest* pending[kMaxPending];
};

// The request state machine with its request bag and performance monitor.
class VnPeReqSmIf
{
public:
    virtual ~VnPeReqSmIf() {}

    virtual void StartRequest(VnRequest* request) = 0;
    virtual void StopRequest(VnRequest* request) = 0;
    virtual void StopAllRequests() = 0;
    virtual void EnablePowerSave(u8 on) = 0;
    virtual void SetPpsAiding(u8 enable, i32 offsetUs, u32 width) = 0;

    virtual bool SetAsstEph(const VnAsstEph& eph) = 0;
    virtual bool SetAsstAlm(const VnAsstAlm& alm) = 0;
    virtual bool SetAsstIono(const VnAsstIono& iono) = 0;
    virtual bool SetAsstUtc(const VnAsstUtc& utc) = 0;
    virtual bool SetAsstAcq(const VnAsstAcq& acq) = 0;
    virtual bool SetAsstPos(const VnAsstPos& pos) = 0;
    virtual bool SetAsstTime(const VnAsstTime& time) = 0;
    virtual bool SetFixStatus(const VN_FIX_STATUS* fix) = 0;
    virtual void RefFreqStatus(const VnRefFreqStatus& status) = 0;
    virtual bool SetGpsTime(const VnGpsTime& time, u32 direction) = 0;

    virtual void NewMeas(u32 cpuUsage) = 0;
    virtual void SetDataSubFrame(const VnNavSubFrame& subFrame) = 0;
    virtual void SetPfmData(const VnMePfmData& data) = 0;
    virtual void SetSyncinEvent(u32 event, f64 value) = 0;
    virtual void AsicDead() = 0;
    virtual void MeIsOn() = 0;  // dispatched at once
    virtual void MeIsOff() = 0; // queued first-in first-out
    virtual bool IsFactoryTestActive() = 0;

    virtual bool IsRestartRequested() = 0;
    virtual u8 GetWakeFlag() = 0;
    virtual void ClearWakeFlag() = 0;
    // Copies the input block and empties the machine's own pending list.
    virtual void TakeInputs(VnPeReqSmInputs& inputs) = 0;
    virtual void RestoreInputs(const VnPeReqSmInputs& inputs) = 0;
    // Takes the leading plain 1000-ms periodic request out of the bag; null when none.
    virtual VnRequest* TakePlainPeriodic() = 0;

    // Performance monitor.
    virtual void PumpStarted(u32 ms) = 0;
    virtual void PumpEnded(u32 ms) = 0;
    virtual void NoteRtcValid(bool valid) = 0;
    virtual void NoteNvRead(bool read) = 0;
    virtual void NoteXeoRead(bool read) = 0;
};

// Non-volatile storage.
class VnPeNvIf
{
public:
    virtual ~VnPeNvIf() {}

    virtual void WriteNow() = 0;
    virtual void SetDataToIgnore(u32 kindMask) = 0;
    // The reader the host feeds; null when there is nothing to read into.
    virtual VnNvStorageReader* BeginRead() = 0;
    // Ends the read; the number of bytes the host fed.
    virtual u32 EndRead() = 0;
    virtual u32 Status() = 0;
};

// Assistance store and its managers (ephemeris, almanac, predicted orbits, reference position,
// SBAS, navigation-message parser).
class VnPeAsstIf
{
public:
    virtual ~VnPeAsstIf() {}

    virtual bool GetAsstEph(u32 prnIndex, VnAsstEph& eph) = 0;
    virtual bool GetAsstAlm(u32 prnIndex, VnAsstAlm& alm) = 0;
    virtual void TakeLoadedNv() = 0; // almanac manager first, then ephemeris manager
    virtual void ParseSubFrame(const VnNavSubFrame& subFrame) = 0;
    // Latitude and longitude in degrees; false without a reference position.
    virtual bool GetLla(f64 lla[3]) = 0;
    // The SBAS store takes the message; with a position it first sets its ionosphere window
    // from it, without one only message type 9 is taken.
    virtual void SetWaasData(const VnMeWaasMsg& msg, const f32* latLon) = 0;
    // A predicted-orbit reader for the given GPS time in seconds; null when none can be built.
    virtual VnXEOFileReader* BeginXeoRead(f64 gpsSeconds) = 0;
    // Destroys the reader (handing its orbits over); the bytes it took in.
    virtual u32 EndXeoRead() = 0;
};

// The filter's measurement table.
class VnPeMsmtIf
{
public:
    virtual ~VnPeMsmtIf() {}
    virtual void SetMeas(const VnMeas& meas, u32 satLimit) = 0;
    // The set's chip millisecond count.
    virtual u32 EpochAsicMs(const VnMeas& meas) = 0;
};

// Reference-frequency (CNTIN) manager.
class VnPeCntinIf
{
public:
    virtual ~VnPeCntinIf() {}
    virtual void RefFreqStatus(const VnRefFreqStatus& status) = 0;
    virtual void SetCntinMeas(u32 status, f64 offset, f64 uncertainty) = 0;
};

// Dead reckoning.
class VnPeDrIf
{
public:
    virtual ~VnPeDrIf() {}
    // Takes each record of the list in order.
    virtual void SetSensorData(i16 count, const VnSensorData* records) = 0;
};

struct VnPeMembers
{
    VnPeReqSmIf* reqSm;
    VnPeTimeIf* time;
    VnPeNvIf* nv;
    VnPeAsstIf* asst;
    VnPeMsmtIf* msmt;
    VnPeCntinIf* cntin;
    VnPeDrIf* dr;
};

// Builds and tears down the members of one instance, in the instance's construction order. The
// component factory hands the instance its source; without one the instance builds its own
// standard members.
class VnPeMemberSource
{
public:
    virtual ~VnPeMemberSource() {}
    virtual void Build(VnPosEng& owner, VnPeMembers& members) = 0;
    // Runs inside the instance's destruction, which the host's callbacks may throw through.
    virtual void Tear(VnPeMembers& members) = 0;
    // Null is a valid answer: the instance then runs without a measurement engine.
    virtual VnMeIf* CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* cb) = 0;
    virtual void DestroyMeasEng(VnMeIf* me, VnCallBacks* cb) = 0;
};

#endif // VNPE_MEMBERS_H
