// Hostile chip reports into every channel machine class (searches, bit synchronisation, tracking,
// re-acquisition, wait): the input picks the class, the satellite and the window, then a run of
// reports (code, event, words) and clock steps. Nothing may stop the engine (the host aborts on a
// stop) or touch memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzHost.h"
#include "support/engine/ChannelRig.h"
#include "vnmeaseng/dsp/vndsp_binwmm.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/dsp/vndsp_pmmtrk.h"
#include "vnmeaseng/dsp/vndsp_reacq.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/dsp/vndsp_wait4kill.h"

namespace
{
// The machine under test always runs on channel 2, and the same channel is given both to the
// machine's arguments and to every delivered report, so each report reaches it.
const u8 kChannel = 2;
const u8 kSlot = 4;

// Engine time comes from `now`, which only the input's clock steps advance; the host is static, so
// `now` carries over and only grows across runs.
class ClockHost : public VnFuzz::FuzzHost
{
public:
    u32 GetTimeMs() override { return now; }
    u32 now = 0;
};

// Like the shared fuzz host, but it hands out the clock host; the logger opens every facility and
// priority, and is installed only when none is set.
ClockHost& Host()
{
    static ClockHost host;
    static VnLog log(&host);
    if (!VnLog::Get())
    {
        log.SetFacilityMask(0xFFFFFFFFu);
        log.SetPriorityMask(0xFF);
        VnLog::Set(&log);
    }
    return host;
}

// An op byte picks its code by modulo 21: op 0x25 (37) gives 37 % 21 = 16, the seventeenth entry.
const u16 kCodes[] = {0x2100, 0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2106,
                      0x210C, 0x210D, 0x210F, 0x2110, 0x2111, 0x2114, 0x2204,
                      0x220A, 0x220B, 0x8323, 0x8723, 0x890D, 0x210E, 0x2205};

// The class is chosen by kind modulo 20, so kind 39 gives 19 and falls to the default, while kind
// 40 wraps to case 0; case 17's second satellite is svId + 1 cast to u8, so 255 wraps to 0.
std::unique_ptr<VnDspBase> Make(u8 kind, const VnDspArgs& a)
{
    switch (kind % 20)
    {
    case 0:
        return std::make_unique<VnDspHacq>(a, 0);
    case 1:
        return std::make_unique<VnDspMacq>(a, 1);
    case 2:
        return std::make_unique<VnDspLacq>(a, 0);
    case 3:
        return std::make_unique<VnDspMchacq>(a, 0);
    case 4:
        return std::make_unique<VnDspMchacqmicro>(a, 0);
    case 5:
        return std::make_unique<VnDspCacq>(a, 0);
    case 6:
        return std::make_unique<VnDspSlowbin500>(a, 0);
    case 7:
        return std::make_unique<VnDspSlowbin2000>(a, 1);
    case 8:
        return std::make_unique<VnDspLssbin>(a, 0);
    case 9:
        return std::make_unique<VnDspFastBinBlond>(a, 0);
    case 10:
        return std::make_unique<VnDspSlowBinBlond>(a, 0);
    case 11:
        return std::make_unique<VnDspScanbin>(a, 0);
    case 12:
        return std::make_unique<VnDsp1dbit>(a, 0, 0);
    case 13:
        return std::make_unique<VnDsp1dbit>(a, 1, 1);
    case 14:
        return std::make_unique<VnDsp2dbit>(a, 0);
    case 15:
        return std::make_unique<VnDspTrk>(a, 1, 0);
    case 16:
        return std::make_unique<VnDspPmmTrk>(a, 1, 1);
    case 17:
        return std::make_unique<VnDspDualPmmTrk>(a, static_cast<u8>(a.svId + 1), 1, 0);
    case 18:
        return std::make_unique<VnDspPm1Reacq>(a, 1, 0);
    default:
        return std::make_unique<VnDspWait4Kill>(a, 0);
    }
}

struct Reader
{
    const uint8_t* data;
    size_t size;
    // Once the input runs out every read yields 0, so even an empty input builds a complete rig,
    // window and machine.
    u8 Byte() { return size ? (--size, *data++) : 0; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ClockHost& host = Host();
    Reader in{data, size};
    const u32 rfTypes[] = {1, 3, 4, 5};
    // The first byte picks one of the four rf types by its value modulo 4.
    VnMeTest::ChannelRig rig(&host, kSlot, rfTypes[in.Byte() % 4]);
    VnMeAcqWindow& window = rig.win.window;

    const u8 kind = in.Byte();
    const u8 svId = in.Byte();
    // Windows are the engine's own: any within the ranges the window manager gives.
    window.flags = in.Byte();
    // A signed byte times 2e-7 keeps the Doppler between -2.56e-5 and 2.54e-5.
    window.doppler = static_cast<i8>(in.Byte()) * 2e-7;
    window.dopplerUnc = in.Byte() * 1e-8;
    window.timeUnc = in.Byte() * 2e-6;
    // The code epoch lands in [0, 255/256] in steps of 1/256.
    window.codeEpochS = in.Byte() / 256.0;
    window.offset = static_cast<i8>(in.Byte()) * 1e-8f;
    const u32 opts[2] = {in.Byte(), 0};
    {
        // The inner scope ends the machine and the word buffer before the rig they were built
        // from.
        std::unique_ptr<VnDspBase> dsp = Make(kind, rig.args(svId, kChannel, opts));
        std::vector<u32> words;
        while (in.size)
        {
            const u8 op = in.Byte();
            // Ops 0xF0 to 0xFF step the clock by their low nibble times 500 ms (up to 7500 ms),
            // and the pump runs so any expired time-outs are handled.
            if (op >= 0xF0)
            {
                host.now += (op & 15) * 500u; // a clock step: time-outs fire
                rig.pump.Run();
                continue;
            }
            // Since op is below 0xF0 here, op >> 5 runs 0 to 7, and modulo 3 picks the signal.
            const u8 sigs[] = {AI2DSP_GOT_PACKET_SEQ_OK, AI2DSP_GOT_PACKET_SEQ_NO,
                               VN_DSP_SIG_SETUP_ANSWER};
            const u8 count = static_cast<u8>(in.Byte() % (VnMeRspPacket::kMaxWords + 1));
            // The buffer keeps at least one word, so data() points into real storage even for a
            // zero-word report.
            words.assign(count ? count : 1, 0);
            for (u8 i = 0; i < count; ++i)
            {
                for (int b = 0; b < 4; ++b)
                {
                    // Each word is built from four input bytes, lowest byte first.
                    words[i] |= static_cast<u32>(in.Byte()) << (8 * b);
                }
            }
            rig.deliver(kChannel, kCodes[op % (sizeof(kCodes) / sizeof(kCodes[0]))],
                        sigs[(op >> 5) % 3], words.data(), count);
        }
    }
    return 0;
}
