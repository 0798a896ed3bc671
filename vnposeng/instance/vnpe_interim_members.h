// The members the instance uses until their own code exists: a request machine that keeps up
// to five requests and releases them on stop, and stores that hold nothing. Requests are accepted
// and held, never served.
#ifndef VNPE_INTERIM_MEMBERS_H
#define VNPE_INTERIM_MEMBERS_H

#include "vnposeng/instance/vnpe_members.h"

class VnPeInterimReqSm : public VnPeReqSmIf
{
public:
    VnPeInterimReqSm();
    ~VnPeInterimReqSm() override; // after Tear: nothing left to release

    void StartRequest(VnRequest* request) override;
    void StopRequest(VnRequest* request) override;
    void StopAllRequests() override;
    void EnablePowerSave(u8) override {}
    void SetPpsAiding(u8, i32, u32) override {}
    bool SetAsstEph(const VnAsstEph&) override { return true; }
    bool SetAsstAlm(const VnAsstAlm&) override { return true; }
    bool SetAsstIono(const VnAsstIono&) override { return true; }
    bool SetAsstUtc(const VnAsstUtc&) override { return true; }
    bool SetAsstAcq(const VnAsstAcq&) override { return true; }
    bool SetAsstPos(const VnAsstPos&) override { return true; }
    bool SetAsstTime(const VnAsstTime&) override { return true; }
    bool SetFixStatus(const VN_FIX_STATUS* fix) override { return fix != 0; }
    void RefFreqStatus(const VnRefFreqStatus&) override {}
    bool SetGpsTime(const VnGpsTime&, u32) override { return true; }
    void NewMeas(u32) override {}
    void SetDataSubFrame(const VnNavSubFrame&) override {}
    void SetPfmData(const VnMePfmData&) override {}
    void SetSyncinEvent(u32, f64) override {}
    void AsicDead() override {}
    void MeIsOn() override {}
    void MeIsOff() override {}
    bool IsFactoryTestActive() override;
    bool IsRestartRequested() override { return false; }
    u8 GetWakeFlag() override { return 0; }
    void ClearWakeFlag() override {}
    void TakeInputs(VnPeReqSmInputs& inputs) override;
    void RestoreInputs(const VnPeReqSmInputs& inputs) override;
    VnRequest* TakePlainPeriodic() override;
    void PumpStarted(u32) override {}
    void PumpEnded(u32) override {}
    void NoteRtcValid(bool) override {}
    void NoteNvRead(bool) override {}
    void NoteXeoRead(bool) override {}

private:
    enum
    {
        kPlainPeriodMs = 1000, // the periodic request a reset keeps
    };
    // Takes the request out of the pending list; false when it is not there.
    bool Take(VnRequest* request);

    VnPeReqSmInputs m_inputs;
};

// Stores that hold nothing: NV storage without a file, no CNTIN manager and no dead reckoning.
class VnPeInterimStores : public VnPeNvIf, public VnPeCntinIf, public VnPeDrIf
{
public:
    // VnPeNvIf
    void WriteNow() override {}
    void SetDataToIgnore(u32) override {}
    VnNvStorageReader* BeginRead() override { return 0; }
    u32 EndRead() override { return 0; }
    u32 Status() override { return 0; }
    // VnPeCntinIf
    void RefFreqStatus(const VnRefFreqStatus&) override {}
    void SetCntinMeas(u32, f64, f64) override {}
    // VnPeDrIf
    void SetSensorData(i16, const VnSensorData*) override {}
};

#endif // VNPE_INTERIM_MEMBERS_H
