// Hostile track reports through the tracking filters and the low-signal tracker: any counts,
// powers, times and windows, any block count, any owner flag. Nothing may stop the engine, and
// no float may reach an integer conversion out of its range.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzHost.h"
#include "vnmeaseng/dsp/vndsp_thresh.h"
#include "vnmeaseng/dsp/vnme_dspfilter.h"

namespace
{
class Owner : public VnMeLssTrkOwner
{
public:
    u8 LssSvId() const override { return 3; }
    bool LssHighAccel() const override { return highAccel; }
    const VnDspFreqPlan& LssFreqPlan() const override { return plan; }

    bool highAccel = false;
    VnDspFreqPlan plan = {};
};

// Reads the input front to back; zeros once it runs out.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return size_ > 0; }
    template <typename T> T Take()
    {
        T v;
        std::memset(&v, 0, sizeof v);
        const size_t n = size_ < sizeof v ? size_ : sizeof v;
        std::memcpy(&v, data_, n);
        data_ += n;
        size_ -= n;
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VnFuzz::Host();
    Reader r(data, size);
    Owner owner;
    const u8 setup = r.Take<u8>();
    owner.plan.m_ulRfType = setup & 3;
    const bool sbas = (setup & 4) != 0;
    VnMeDspFilt filt(owner, VnDspThreshFor(sbas ? 40 : 5));
    filt.Init(r.Take<f64>(), 3);
    // The tracking machine's own constants: 2 ms for SBAS, 5 for GPS.
    filt.Reset(1, sbas ? 2 : 5, 30, 1000, (setup & 8) ? 5115000u : 2046000u, r.Take<u32>());
    for (int report = 0; report < 64 && r.More(); ++report)
    {
        const u8 ctl = r.Take<u8>();
        owner.highAccel = (ctl & 0x80) != 0;
        DspFiltIn in = {};
        in.flags = r.Take<u32>();
        in.window.flags = r.Take<u32>();
        in.window.strength = r.Take<f32>();
        in.window.doppler = r.Take<f64>();
        in.window.dopplerUnc = r.Take<f64>();
        in.window.dopplerRate = r.Take<f64>();
        in.altScaling = ctl & 1;
        in.power = r.Take<f32>();
        in.ncoDopplerHz = r.Take<f32>();
        in.prompt = r.Take<u32>();
        in.blocks = r.Take<u8>();
        in.hl = r.Take<i32>();
        in.el = r.Take<i32>();
        in.timeS = r.Take<f64>();
        in.lowDynamics = ctl & 2;
        in.carrierCycles = r.Take<f64>();
        in.fllCycles = r.Take<f64>();
        in.fllLowMagCnt = r.Take<u8>();
        in.bits = r.Take<u16>();
        in.hssMinusFllRate = r.Take<f32>();
        VnMeSigMeas m = {};
        m.doppler = r.Take<f64>();
        m.peakOffset = r.Take<f32>();
        DspFiltCmd cmd = {};
        filt.Update(&m, in, &cmd);
        if (ctl & 4)
        {
            filt.Init(m.doppler, 3);
        }
    }
    return 0;
}
