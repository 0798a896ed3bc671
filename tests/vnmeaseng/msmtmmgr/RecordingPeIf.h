#pragma once

// The position engine as the measurement engine's frame managers see it: records every subframe
// and SBAS message, and can pass subframes on (to the navigation-message parser).

#include <functional>
#include <vector>

#include "vnmeaseng/msmtmmgr/vnme_waasframemgr.h"
#include "vnnavsubframe.h"
#include "vnpe_peif.h"

namespace VnMeTest
{

class RecordingPeIf : public VnPeIf
{
public:
    std::vector<VnNavSubFrame> subframes;
    std::vector<VnMeWaasMsg> waas;
    std::function<void(const VnNavSubFrame&)> onSubframe;
    struct SyncinEvent
    {
        u32 event;
        f64 value;
    };
    std::vector<SyncinEvent> syncin;

    void SetDataSubFrame(const VnNavSubFrame& s) override
    {
        subframes.push_back(s);
        if (onSubframe)
        {
            onSubframe(s);
        }
    }
    void SetWaasData(const VnMeWaasMsg& m) override { waas.push_back(m); }

    void SetSIGMeasuement(const VnMeas&) override {}
    void AsicStarted(u32, u32, u16, u8, u8, f64, f64, u8) override {}
    void AsicStopped() override {}
    void SetCntinMeas(u32, f64, f64) override {}
    void PpsCaptured(u32) override {}
    void RefTimeCaptured(u32, f64, u8) override {}
    void SetPfmData(const VnMePfmData&) override {}
    void SetSyncinEvent(u32 event, f64 value) override { syncin.push_back({event, value}); }
    void AsicDead() override {}
    bool CbOnFreqUpdate(u32) override { return false; }
};

} // namespace VnMeTest
