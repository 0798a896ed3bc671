// The members the instance uses until their own code exists: a request machine that keeps up
// to five requests and releases them on stop, and stores that hold nothing. No time, no stored
// state, no measurement engine: requests are accepted and held, never served.
#ifndef VNPE_INTERIM_MEMBERS_H
#define VNPE_INTERIM_MEMBERS_H

#include "vnposeng/instance/vnpe_members.h"

class VnPeInterimReqSm : public VnPeReqSmIf
{
public:
    VnPeInterimReqSm();
    ~VnPeInterimReqSm() override;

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
    VnRequest* TakePlainPeriodic() override { return 0; }
    void PumpStarted(u32) override {}
    void PumpEnded(u32) override {}
    void NoteRtcValid(bool) override {}
    void NoteNvRead(bool) override {}
    void NoteXeoRead(bool) override {}

private:
    VnPeReqSmInputs m_inputs;
};

class VnPeInterimMembers : public VnPeMemberSource,
                           VnPeTimeIf,
                           VnPeNvIf,
                           VnPeAsstIf,
                           VnPeMsmtIf,
                           VnPeCntinIf,
                           VnPeDrIf
{
public:
    void Build(VnPosEng& owner, VnPeMembers& members) override;
    void Tear(VnPeMembers& members) override;
    VnPeMeasEngLink* CreateMeasEng(VnEventPump*, VnPeIf*, VnCallBacks*) override { return 0; }
    void DestroyMeasEng(VnPeMeasEngLink*, VnCallBacks*) override {}

private:
    // VnPeTimeIf
    bool IsResetRequested() override { return false; }
    bool IsTimeValid() override { return false; }
    bool GetGpsTime(u16&, u32&) override { return false; }
    const VnGpsTime* UtcToGpsTime(const VnUtcTime&) override { return 0; }
    void SetCurentAsicLms(u32) override {}
    void SetStartingAsicLms(u32, u32, u16, u8) override {}
    void SetRtcByte(u8) override {}
    void SetDataSubFrmMeas(const VnNavSubFrame&) override {}
    // VnPeNvIf
    void WriteNow() override {}
    void SetDataToIgnore(u32) override {}
    VnNvStorageReader* BeginRead() override { return 0; }
    u32 EndRead() override { return 0; }
    u32 Status() override { return 0; }
    // VnPeAsstIf
    bool GetAsstEph(u32, VnAsstEph&) override { return false; }
    bool GetAsstAlm(u32, VnAsstAlm&) override { return false; }
    void TakeLoadedNv() override {}
    void ParseSubFrame(const VnNavSubFrame&) override {}
    bool GetLla(f64*) override { return false; }
    void SetWaasData(const VnMeWaasMsg&, const f32*) override {}
    VnXEOFileReader* BeginXeoRead(f64) override { return 0; }
    u32 EndXeoRead() override { return 0; }
    // VnPeMsmtIf
    void SetMeas(const VnMeas&, u32) override {}
    u32 EpochAsicMs(const VnMeas&) override { return 0; }
    // VnPeCntinIf
    void RefFreqStatus(const VnRefFreqStatus&) override {}
    void SetCntinMeas(u32, f64, f64) override {}
    // VnPeDrIf
    void SetSensorData(i16, const VnSensorData*) override {}

    VnPeInterimReqSm m_reqSm;
};

#endif // VNPE_INTERIM_MEMBERS_H
