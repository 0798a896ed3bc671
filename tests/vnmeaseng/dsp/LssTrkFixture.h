#pragma once

// A low-signal tracker over a scripted owner, and reports made from the tracker's own model.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/fakes/LogLines.h"
#include "vnmeaseng/dsp/vndsp_fltapprox_lsstrk.h"

namespace VnMeTest
{

// The tracking machine's side: satellite id, high-acceleration flag and frequency plan.
class FakeLssOwner : public VnMeLssTrkOwner
{
public:
    FakeLssOwner() : plan_() { plan_.m_ulRfType = 2; }
    u8 LssSvId() const override { return 7; }
    bool LssHighAccel() const override { return highAccel; }
    const VnDspFreqPlan& LssFreqPlan() const override { return plan_; }

    bool highAccel = true;

private:
    VnDspFreqPlan plan_;
};

// GPS tracking: 5 ms coherent sums, 200 per one-second report.
const u8 kCohMs = 5;
const u16 kSums = 200;
// Where the tests start the acquisition range, and the acquisition rate it then moves at (the
// time stamps of the reports follow the chip's code, which runs at that rate).
const f32 kRacq = 1000.0f;
const f32 kVacq = -40.0f;
// Seconds between updates: 200 sums of 5 ms.
const f64 kUpdSecs = 1.0;

struct LssOffsets
{
    f64 code; // m, estimate minus acquisition range
    f64 rate; // m/s
};

class LssTrkTest : public VnTest::EngineTest
{
protected:
    LssTrkTest() : trk(owner) { trk.Reset(kCohMs, kSums); }

    VnMeLssTrkIn Report(u8 blocks, i32 el, i32 hl, u32 prompt, f32 hssDbm = -150.0f) const
    {
        VnMeLssTrkIn in = {};
        in.m_fAcqRange = static_cast<f32>(racq + kVacq * kUpdSecs);
        in.m_fAcqRangeRate = kVacq;
        in.m_lEL = el;
        in.m_lHL = hl;
        in.m_ulPrompt = prompt;
        in.m_fAccel = 0.0f;
        in.m_fHssDbm = hssDbm;
        in.m_ucBlocks = blocks;
        return in;
    }

    // The model's three measurements (measurement units) at the given offsets and log amplitude.
    VnMeLssModePar Par(u8 blocks) const
    {
        return trk.ModePar(blocks == 2 ? VNME_LSSTRK_LSS : VNME_LSSTRK_VLSS);
    }
    void ModelZ(u8 blocks, LssOffsets o, f64 logAmp, f64 z[3]) const
    {
        const VnMeLssModePar p = Par(blocks);
        bool valid = true;
        const f64 tP = VnMeLssModel::Triangle(o.code, &valid);
        const f64 tE = VnMeLssModel::Triangle(o.code - p.m_dTapOffset, &valid);
        const f64 tL = VnMeLssModel::Triangle(o.code + p.m_dTapOffset, &valid);
        const f64 rC = VnMeLssModel::FreqResponse(p.m_psResp, o.rate);
        const f64 rH = VnMeLssModel::FreqResponse(p.m_psResp, o.rate + p.m_dHlOffset);
        const f64 rL = VnMeLssModel::FreqResponse(p.m_psResp, o.rate - p.m_dHlOffset);
        const f64 b = p.m_usSums * VnMeLssModel::Amplitude(logAmp);
        z[0] = (tE * tE - tL * tL) * rC * rC * b;
        z[1] = (rL * rL - rH * rH) * tP * tP * b;
        z[2] = tP * tP * rC * rC * b + p.m_dNoise;
    }

    // Chip counts of a report that the model at these offsets and this log amplitude predicts.
    VnMeLssTrkIn ModelReport(u8 blocks, LssOffsets o, f64 logAmp, f32 hssDbm = -150.0f) const
    {
        f64 z[3];
        ModelZ(blocks, o, logAmp, z);
        const f64 s = trk.MeasScale();
        return Report(blocks, static_cast<i32>(std::lround(z[0] / s)),
                      static_cast<i32>(std::lround(z[1] / s)),
                      static_cast<u32>(std::lround(z[2] / s)), hssDbm);
    }

    // With the estimate on the acquisition range and rate (no code or rate offset), the prompt
    // count that brings the strength estimate to the target.
    u32 PromptFor(u8 blocks, f64 logAmpBefore, f32 targetDbm) const
    {
        f64 z[3];
        ModelZ(blocks, LssOffsets{0.0, 0.0}, logAmpBefore, z);
        const VnMeLssTrkMode mode = blocks == 2 ? VNME_LSSTRK_LSS : VNME_LSSTRK_VLSS;
        const f64 k22 = VnMeLssModel::GainRow(mode, 2.0 * logAmpBefore + trk.RefDbm()).m_dK22;
        const f64 dx2 = (targetDbm - trk.RefDbm()) * 0.5 - logAmpBefore;
        EXPECT_GT(z[2] + dx2 / k22, 0.0) << "target out of one update's reach";
        return static_cast<u32>(std::lround((z[2] + dx2 / k22) / trk.MeasScale()));
    }

    // Log amplitude of a strength.
    f64 LogAmpOf(f32 dbm) const { return (dbm - trk.RefDbm()) * 0.5; }

    void SeedOnAcq() { trk.Seed(racq, kVacq); }

    VnMeLssTrkOut Run(const VnMeLssTrkIn& in)
    {
        VnMeLssTrkOut out = {};
        trk.Update(in, &out);
        racq = in.m_fAcqRange;
        return out;
    }

    // The three values of the last "LssTrkDbg <name>(n,1)" line.
    bool DebugVector(const char* name, f64 v[3]) const
    {
        const std::string key = std::string("LssTrkDbg ") + name + "(";
        const std::vector<std::string> lines = logLines(host);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        {
            if (it->compare(0, key.size(), key) == 0)
            {
                const size_t open = it->find('[');
                return open != std::string::npos &&
                       std::sscanf(it->c_str() + open + 1, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3;
            }
        }
        return false;
    }

    FakeLssOwner owner;
    VnMeLssTrk trk;
    f32 racq = kRacq; // the acquisition range of the last report
};

} // namespace VnMeTest
