// Full pseudoranges of the frame-locked GPS satellites, for Doppler navigation: whole
// milliseconds from the received times' differences around a nominal travel time.
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kfpack.h"

static const char kModule[] = "vnpe_kfpackfull";

namespace
{

typedef VnPeMsmtEntry E;

// A GPS week and half of it, ms.
const f64 kWeekMs = static_cast<f64>(VNPE_MS_PER_WEEK);
const i64 kHalfWeekMs = VNPE_HALF_WEEK_MS;
// Expected whole milliseconds of a full pseudorange: [low, high).
const i64 kFprLowMs = 52;
const i64 kFprHighMs = 103;
const u16 kLastGps = 32;

} // namespace

u32 VnPeMeasPacker::PackSkfMeas_FPR(const VnPePackInputs& in, SkfMeas* list, u32 room)
{
    VN_ASSERT(kModule, list != nullptr && room >= 1 && m_msmt != nullptr);
    if (!m_msmt->HasMeas())
    {
        return 0;
    }
    struct Cand
    {
        f64 unc;
        u16 svId;
    };
    Cand c[kLastGps];
    u32 n = 0;
    bool haveBase = false;
    i64 base = 0;
    for (u16 id = 1; id <= kLastGps; ++id)
    {
        if (!IsPrepared(id) || !m_msmt->GetEntry(id).Has(E::kPrUsable))
        {
            continue;
        }
        const VnMeasSv& m = m_msmt->GetSvMeas(id);
        if (!(m.flags & VN_MEAS_FL) || !BitLockedNow(id) || m_host.PackLeftOut(id))
        {
            continue;
        }
        // The epoch's chip time cancels out: only the received times' differences count.
        const i64 rxMs = static_cast<i64>(m.rxTime * 1000.0);
        if (!haveBase)
        {
            base = VNPE_NOMINAL_TRAVEL_MS + rxMs;
            haveBase = true;
        }
        i64 whole = base - rxMs;
        if (whole > kHalfWeekMs || whole < -kHalfWeekMs)
        {
            whole =
                static_cast<i64>(ModWithMode(static_cast<f64>(whole), kWeekMs, VN_PE_MOD_NEAREST));
            VNPE_LOG(kSkfDebug,
                     "<SKFNAV> Week rollover adjustment for SvId %02d in PackSkfMeas_FPR\n", id);
        }
        if (whole < kFprLowMs || whole >= kFprHighMs)
        {
            VNPE_LOG(kSkfDebug,
                     "<SKFNAV> WARNING in PackSkfMeas_FPR, lPrIntMs=%d, SvId%02d, ss%1.0f. This "
                     "is outside the expected range.\n",
                     static_cast<int>(whole), id, static_cast<f64>(m.strength));
        }
        m_msmt->GetEntry(id).wholeMs = static_cast<i32>(whole);
        // Ranked by received-time uncertainty (insertion keeps ties in id order).
        u32 j = n++;
        for (; j > 0 && c[j - 1].unc > SvRxUnc(m); --j)
        {
            c[j] = c[j - 1];
        }
        c[j].unc = SvRxUnc(m);
        c[j].svId = id;
    }
    u32 packed = 0;
    for (u32 i = 0; i < n && packed < room; ++i)
    {
        packed += PackOnePr(&list[packed], c[i].svId, in.fixCount) ? 1 : 0;
    }
    return packed;
}
