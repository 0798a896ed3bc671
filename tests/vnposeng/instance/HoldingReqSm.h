#pragma once

// A request machine for instance tests: keeps up to five requests, serves none, and releases
// them on stop, on a reset's rebuild and at its end, so the instance's request paths can be
// followed without the real machine.

#include "vnposeng/instance/vnpe_members.h"

namespace VnTest
{

class HoldingReqSm : public VnPeReqSmIf
{
public:
    HoldingReqSm();
    ~HoldingReqSm() override; // after Tear: nothing left to release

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

} // namespace VnTest
