/*
 * Every void operation ignores its arguments, and all seven boolean operations return true, so no
 * power, start, aiding or measurement request ever reads as refused. A subclass overrides only the
 * calls it wants to see, and the rest stay silent. SetSatAiding never reads its pointer, so null
 * is accepted. No state is kept, so calls may come in any order.
 */
#pragma once

// A measurement engine that takes every call and does nothing: tests override the operations
// they record. Posting operations answer true (nothing lost).

#include "vnme_if.h"

namespace VnTest
{

class IdleMeIf : public VnMeIf
{
public:
    void SetRfDb(u32) override {}
    void SetPadNum(u8) override {}
    void SetHlvnRFSettings(u32, u8, u32) override {}
    void SetEcpuRefClockParams(u32) override {}
    void SetCntInClockParams(u32, u16, u16) override {}
    void SetRefClockParams(u32, u16, u16) override {}
    void SetRfType(u32) override {}
    void ProcessAsicData(const u8*, i16) override {}
    bool TurnAsicOn() override { return true; }
    void AsicToStandby() override {}
    bool SetSignalAiding(const VnMeSigAid&) override { return true; }
    bool SetSatAiding(const VnMeSatAiding*) override { return true; }
    void SetBitAiding(const VnMeBitAid&) override {}
    void SetPpsAiding(u8, f64, f64, f64) override {}
    void SetPps(u8, f64, f64) override {}
    void DataBurstCtrl(u8) override {}
    void Set1HzPhaseMs(f64) override {}
    void SetUserDynamics(u16, f32) override {}
    void SetOscOffsAiding(u32, f64, f64) override {}
    void SetCorrOffsAiding(u32, const VnMeStartTime&, const VnMeCorrTime&) override {}
    void SetRtc(u32, u32, u16, u8, u8) override {}
    bool MeasureCNTIN(u8) override { return true; }
    bool armSYNCIN(u8) override { return true; }
    bool MeasureRefTime() override { return true; }
    bool SetPowerState(u32) override { return true; }
    void EnableQuarnMode(u8) override {}
};

} // namespace VnTest
