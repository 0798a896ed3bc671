// Programming of the chip's four search engines by bin mode.
#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

static const char kModule[] = "vnme_asic_cfg";

namespace
{
struct SrchMode
{
    u32 halfWidthPpb; // 0: fixed bins
    u32 durationMs;
    u32 grouping;
    u32 filter;
    u32 modeValue;
};

// Modes 1..6.
const SrchMode kModes[] = {
    {500, 2000, 2, 0, 9}, {2000, 2000, 2, 0, 9}, {0, 3000, 2, 0, 7},
    {4700, 250, 2, 0, 9}, {4700, 2000, 2, 2, 9}, {1000, 300, 1, 0, 9},
};

const u32 kFilterWidth[4] = {30, 23, 20, 12};
const u32 kFilterTaps[4] = {18, 24, 27, 45};

const u32 kEngineNone = 4;
const f64 kFixedBinHz = 315.084;
} // namespace

f32 VnMeAsicCfg::ProgramSrchMode(u32 engine, u32 mode, VnMeAsicIf* asicIf, u32* grouping, u32* flag,
                                 u32* binStep, u32* count)
{
    VN_ASSERT(kModule, engine <= kEngineNone && mode <= 6);
    // Engine 4 returns before any output pointer is written, so the caller's grouping, flag, bin
    // step and count stay as they were.
    if (engine == kEngineNone) // no engine: nothing to program
    {
        return 0.0f;
    }
    // Mode 0 clears only the duration. The engine's stored mode is kept, so asking again for that
    // earlier mode sends no command.
    if (mode == 0)
    {
        m_ausSrchDuration[engine] = 0;
        return 0.0f;
    }
    // Modes 1..6 index kModes[mode - 1]. The count is the duration divided by the grouping, e.g.
    // mode 1: 2000 / 2 = 1000.
    const SrchMode& sm = kModes[mode - 1];
    *count = sm.durationMs / sm.grouping;

    u32 bins = 3;
    f64 stepHz = kFixedBinHz;
    // Worked for mode 4: q = 250, n = floor((4700 - 125) / 250) = 18, so 37 bins with a step of
    // 4700 / 18.5 ≈ 254 ppb of L1. Mode 1 gives n = 1, 3 bins of about 333 ppb.
    if (sm.halfWidthPpb != 0)
    {
        const u32 q = 500 / sm.grouping;
        const f32 n =
            std::floor(static_cast<f32>(sm.halfWidthPpb - (q >> 1)) / static_cast<f32>(q));
        bins = 2 * static_cast<u32>(n) + 1;
        const f32 stepPpb = static_cast<f32>(sm.halfWidthPpb) / (n + 0.5f);
        stepHz = static_cast<f64>(stepPpb) * 1e-9 * VN_L1_HZ;
    }
    *binStep = static_cast<u32>(stepHz * m_dFreqScale * 256.0 + 0.5);

    // The command goes out only when the engine's mode changes. Repeating the same mode refreshes
    // only the outputs and the stored duration.
    if (mode != m_aulSrchMode[engine])
    {
        const u32 k = sm.filter;
        const u32 r[SrchEngCfgCmd::kFields] = {
            engine,      k,
            30,          kFilterWidth[k],
            0,           0,
            0,           bins,
            sm.grouping, *count,
            *binStep,    sm.modeValue,
            4,           static_cast<u32>(kFilterTaps[k] / 93.0 * 2114493.030890625 + 0.5),
            9,           5,
            21,
        };
        SrchEngCfgCmd cmd(r, asicIf);
        cmd.SendOnChan0();
    }
    m_aulSrchMode[engine] = mode;
    m_ausSrchDuration[engine] = static_cast<u16>(sm.durationMs + 10);
    *grouping = sm.grouping;
    *flag = 1;
    return static_cast<f32>(sm.durationMs + 10);
}
