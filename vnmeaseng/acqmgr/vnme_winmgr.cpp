/*
 * Builds a satellite's acquisition window and full received system time from the aiding filter,
 * the clock model and the measurement manager, and keeps two round-robin lists of frequency
 * offsets. GetAcqWindowNow turns the measurement manager's current time into the group manager's
 * target time and passes it to GetMeAcqWindow. Each GetMeAcqWindow call takes the next offset of
 * the list its request names, so the order of requests decides which offset each window gets. The
 * two list cursors are the only state these calls share.
 */
#include "vnmeaseng/acqmgr/vnme_winmgr.h"

#include <cfloat>
#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_winmgr";

namespace
{
const VnLogLevel kRxTimeLevel = LOG_DEV02 + LOG_INFO; // 70
const u32 kBothSubValid = SUBBIT_VALID | SUBEPOCH_VALID;
const f64 kNsPerS = 1e9;
const i64 kThousand = 1000; // ms per s, us per ms, ns per us
} // namespace

VnMeWinMgr::VnMeWinMgr(VnMeAidTm* aidTm, VnMeClkModMgr* clkMod, VnMeMsmtMgr* msmtMgr,
                       VnMeGroupMgr* groupMgr, VnMeAcqMgr* acqMgr)
    : m_aidTm(aidTm), m_clkMod(clkMod), m_msmtMgr(msmtMgr), m_groupMgr(groupMgr), m_acqMgr(acqMgr)
{
    // FLT_MAX marks the end of a list, so both lists start empty and NextOffset returns 0 until
    // SetOffsetList loads them.
    for (Offsets& list : m_lists)
    {
        list.cursor = 0;
        for (f32& v : list.values)
        {
            v = FLT_MAX;
        }
    }
}

void VnMeWinMgr::SetOffsetList(const f32* offsets, u32 which)
{
    VN_ASSERT(kModule, (which & (VNME_WINREQ_OFFSET1 | VNME_WINREQ_OFFSET2)) != 0);
    // Bit 0 wins when both bits are set: OFFSET1|OFFSET2 selects the first list.
    Offsets& list = m_lists[(which & VNME_WINREQ_OFFSET1) ? 0 : 1];
    list.cursor = 0;
    int i = 0;
    // Copying stops at the first FLT_MAX or after kOffsets values. The tail is then refilled with
    // FLT_MAX, so nothing from an earlier, longer list survives.
    for (; i < kOffsets && offsets[i] != FLT_MAX; ++i)
    {
        list.values[i] = offsets[i];
    }
    for (; i < kOffsets; ++i)
    {
        list.values[i] = FLT_MAX;
    }
}

f32 VnMeWinMgr::NextOffset(u32 request)
{
    if ((request & (VNME_WINREQ_OFFSET1 | VNME_WINREQ_OFFSET2)) == 0)
    {
        return 0.0f;
    }
    Offsets& list = m_lists[(request & VNME_WINREQ_OFFSET1) ? 0 : 1];
    // Wraps to the start after the last loaded value: with three values loaded, calls return
    // values 0, 1, 2, 0, 1 and so on.
    if (list.cursor >= kOffsets || list.values[list.cursor] == FLT_MAX)
    {
        list.cursor = 0;
    }
    const f32 v = list.values[list.cursor];
    if (v == FLT_MAX)
    {
        return 0.0f; // empty list
    }
    ++list.cursor;
    return v;
}

const f32* VnMeWinMgr::OffsetList(u32 which) const
{
    VN_ASSERT(kModule, (which & (VNME_WINREQ_OFFSET1 | VNME_WINREQ_OFFSET2)) != 0);
    return m_lists[(which & VNME_WINREQ_OFFSET1) ? 0 : 1].values;
}

bool VnMeWinMgr::GetAcqWindowNow(u16 svId, VnMeAcqWindow* window, u32 request)
{
    const u32 now = static_cast<u32>(m_msmtMgr->CurrentTimeMs());
    return GetMeAcqWindow(svId, window, m_groupMgr->getTargetTimeLms(now), request);
}

bool VnMeWinMgr::GetFullRxSysTime(u16 svId, u32 epochMs, f64* time, f64* uncertainty)
{
    const VnMeAidSv* found = m_aidTm->GetAid(svId, epochMs);
    if (!found)
    {
        return false;
    }
    const VnMeAidSv a = *found;
    const VnMeClkInput c = m_clkMod->GetState(epochMs);
    // Both sub-bit and sub-epoch validity are required; with either missing, time and uncertainty
    // are left unwritten.
    if ((c.flags & kBothSubValid) != kBothSubValid)
    {
        return false;
    }
    f64 sysUnc = 0.0;
    *time = c.bias + a.codeOffset + m_aidTm->GetAidSysTm(epochMs, &sysUnc);
    *uncertainty = sysUnc + c.biasUnc + a.codeOffsetUnc;
    if (VnLog* log = VnMeLogAt(kRxTimeLevel))
    {
        // Rounds to whole nanoseconds, then splits the value: 12.3456789 s gives ns 12345678900,
        // us 12345678 and ms 12345, printed as 12.345.678.900.
        const i64 ns = static_cast<i64>(std::llround(*time * kNsPerS));
        const i64 us = ns / kThousand;
        const i64 ms = us / kThousand;
        log->Printf(kRxTimeLevel,
                    "<DbgFullRxSysTm> <SV%i> <LTMms=%i> <RST=%i.%03i.%03i.%03i, %g>\n", svId,
                    static_cast<int>(epochMs), static_cast<int>(ms / kThousand),
                    static_cast<int>(ms % kThousand), static_cast<int>(us % kThousand),
                    static_cast<int>(ns % kThousand), *uncertainty);
    }
    return true;
}

bool VnMeWinMgr::IsHighDynamics() const
{
    // Without an acquisition manager the dynamics count as low.
    return m_acqMgr && m_acqMgr->UserDynamic().IsHighDynamics();
}

u8 VnMeWinMgr::GetClkFlag() const
{
    return m_groupMgr->GetHeartbeatFlag();
}

void VnMeWinMgr::ClearClkFlag()
{
    m_groupMgr->ClearHeartbeatFlag();
}
