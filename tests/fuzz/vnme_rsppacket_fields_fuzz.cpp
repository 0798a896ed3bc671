// Hostile chip reports through every response decoder: nothing may be read or written outside
// the packet's words or the caller's buffers, and nothing may stop the engine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
    {
        return 0;
    }
    // The modulo keeps the word count between 0 and kMaxWords inclusive, so both an empty packet
    // and a full one get built.
    const u16 count = static_cast<u16>(data[0] % (VnMeRspPacket::kMaxWords + 1));
    const u8 arg = data[1];
    const u8 arg2 = data[2];
    VnMeAsicCfg cfg;
    cfg.m_ucSpectralInv = data[3] & 1;
    // Bit 1 of the fourth byte chooses a 26 MHz reference clock or a zero one, so the decoders
    // that take cfg see both cases.
    cfg.SetRefClock((data[3] & 2) ? 26000000u : 0u);
    data += 4;
    size -= 4;

    // The vector keeps at least one element so data() points at storage even when count is 0. The
    // copy takes the smaller of the bytes left and 4*count, so a short input leaves the later
    // words zero.
    std::vector<u32> words(count ? count : 1);
    std::memcpy(words.data(), data, size < 4u * count ? size : 4u * count);
    VnMeRspPacket rsp;
    rsp.Set(0x2100u | arg, count, 1, words.data());

    std::vector<u32> out(2 * VnMeRspPacket::kMaxWords);
    std::vector<u16> iq(2 * VnMeRspPacket::kMaxWords);
    // With arg2 from 0 to 255, GetCvIQ gets buffers from 1 to 1021 entries.
    std::vector<u16> cv(arg2 * 4u + 1);
    u32 a, b, c, d;
    u8 n;
    u8 nib[12];
    VnMeHssFreqRpt hss;
    VnMePeakRatio pr;
    VnMePeak20 p20;
    // The volatile sum keeps the getters' results from being discarded as unused.
    volatile f64 sink = 0;
    sink = sink + rsp.GetTrigCodeFrac() + rsp.GetTimeFrac() + rsp.GetHssFreq(&cfg) +
           rsp.GetFllPhiDot(&cfg) + rsp.GetLastFllPhase() + rsp.GetHbByte19() + rsp.GetCvStart();
    rsp.GetHssFreqRpt(&hss, &cfg);
    rsp.GetCorVec(arg % VnMeRspPacket::kMaxWords, static_cast<u8>(arg2 % 79), out.data());
    rsp.GetCorVecPeaks(arg % VnMeRspPacket::kMaxWords, &a, &b, &c, &d, &n);
    rsp.GetDataBits(arg % VnMeRspPacket::kMaxWords, static_cast<u16>(arg2 % 160 * 8), out.data());
    rsp.GetPackedCorVec(out.data());
    rsp.GetPeakRatio(&pr);
    rsp.FindPeak20(&p20);
    rsp.GetMiniCvIQ(arg2 % 80, iq.data());
    rsp.GetIQPairs(iq.data());
    rsp.GetCvIQ(cv.data(), static_cast<u16>(cv.size()));
    rsp.GetBit2dBins(out.data(), static_cast<u16>(arg2 % out.size()));
    rsp.GetNibbles(nib);
    sink = sink + rsp.GetHbTime() + rsp.GetWordRatio() + rsp.GetRefTimeRate(&cfg) +
           rsp.GetTimeStamp() + rsp.GetBits(arg, arg2, 0xFFFFFFFFu) + rsp.GetByte(arg) +
           rsp.GetHalf(arg);
    rsp.GetWords(out.data());
    return 0;
}
