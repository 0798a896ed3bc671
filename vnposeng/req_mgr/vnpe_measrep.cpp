// Chips, RMS codes, the received-time averaging and the C/N0 list of the measurement reports.
#include "vnposeng/req_mgr/vnpe_measrep.h"

#include <math.h>

#include "vnconst.h"
#include "vnmeas.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

namespace
{
const f64 kChipsPerMs = 1023.0;  // C/A code chips in a code period
const f64 kFracSteps = 1024.0;   // fractional chips are given in 1/1024
const u32 kLastChip = 1022;      // whole chips run 0..1022
const u32 kChipsPerCode = 1023;  //
const f32 kRmsFloorM = 0.5f;     // below this the code is 0
const f32 kRmsCeilingM = 112.0f; // from this the code is the largest
const u32 kRmsMax = 7;           // exponent and mantissa are 3 bits each
const f32 kRmsSteps = 16.0f;     // the mantissa counts sixteenths before scaling
const f64 kMsPerS = 1000.0;      // received times are given in s
} // namespace

void VnPeCodeChips(f64 ms, u32* whole, u32* frac)
{
    // Milliseconds become C/A chips split into whole chips and 1/1024-chip steps; for 0.5 ms the
    // chips are 511.5, giving whole 511 and frac floor(512 + 0.5) = 512.
    const f64 chips = ms * kChipsPerMs;
    const f64 w = floor(chips);
    u32 wi = static_cast<u32>(static_cast<i64>(w));
    u32 fi = static_cast<u32>(static_cast<i64>(floor((chips - w) * kFracSteps + 0.5)));
    // Rounding can reach 1024 steps, e.g. 0.9999 chip gives floor(1023.9 + 0.5) = 1024, which
    // carries into the whole chips with frac 0.
    if (fi > kFracSteps - 1)
    {
        fi -= static_cast<u32>(kFracSteps);
        ++wi;
    }
    // A carry, or an input of one full millisecond, reaches chip 1023, which wraps to 0 by
    // subtracting one code period.
    if (wi > kLastChip)
    {
        wi -= kChipsPerCode;
    }
    *whole = wi;
    *frac = fi;
}

u32 VnPeRmsCode(f32 x)
{
    // Written as a negated comparison so NaN, which fails every comparison, also yields 0.
    if (!(x >= kRmsFloorM)) // also NaN
    {
        return 0;
    }
    if (x >= kRmsCeilingM)
    {
        return kRmsMax * 8 + kRmsMax;
    }
    // e becomes the smallest exponent with 2^e >= x, staying 0 for x up to 1; the mantissa is the
    // sixteenths of x (low 8 bits) divided by 2^e, plus one, modulo 8.
    u32 e = 0;
    if (x > 1.0f)
    {
        while (static_cast<f32>(1u << e) < x)
        {
            ++e;
        }
    }
    const u32 low = static_cast<u32>(x * kRmsSteps) & 0xFFu;
    const u32 mantissa = (low / (1u << e) + 1) % 8;
    // A mantissa wrapping to 0 carries into the exponent: x 1.9 gives e 1, low 30, (15 + 1) % 8 =
    // 0, so e 2 and code 16; x 3.0 gives e 2, (48 / 4 + 1) % 8 = 5, code 21.
    if (mantissa == 0)
    {
        e = (e + 1) % 8;
    }
    return e * 8 + mantissa;
}

void VnPeAccRngAvg::Reset()
{
    m_dAccRngSubMs = 0.0;
    m_ulLatestEpochCount = 0;
    m_spare = 0;
    // The count restarts at 1, so the next Update seeds the average with its sample instead of
    // blending.
    m_iMeasCount = 1;
    m_dPrevAccCarRngMs = 0.0;
    m_dRcvdTimeMs = 0.0;
}

void VnPeAccRngAvg::Update(f64 rcvdS, f64 carrierS, u32 epoch, u32 prn, bool forceReset)
{
    const f64 r = rcvdS * kMsPerS;
    const f64 c = carrierS * kMsPerS;
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS,
             "PRN:%d m_dAccRngSubMs:%.5Lf,dRcvdTimeMs:%.5Lf,dRcvdAccCarRngMs:%Lf,"
             "m_dPrevAccCarRngMs:%Lf,DifAcc:%.5Lf\n",
             static_cast<int>(prn), static_cast<long double>(m_dAccRngSubMs),
             static_cast<long double>(r), static_cast<long double>(c),
             static_cast<long double>(m_dPrevAccCarRngMs),
             static_cast<long double>(c - m_dPrevAccCarRngMs));
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "m_dAccRngSubMs:ulEpochCount=%lu,m_ulLatestEpochCount:%lu\n",
             VnLu(epoch), VnLu(m_ulLatestEpochCount));
    // An epoch more than kMaxAhead ahead of or kMaxBehind behind the last one, a count at
    // kMaxCount, or a forced reset restarts the average; a forced reset also discards this sample.
    if (epoch > m_ulLatestEpochCount + kMaxAhead || epoch + kMaxBehind < m_ulLatestEpochCount ||
        m_iMeasCount == kMaxCount || forceReset)
    {
        VNPE_LOG(VNPE_RQ_LEVEL_MEAS,
                 "m_dAccRngSubMs:RESET:ulEpochCount=%lu,m_ulLatestEpochCount:%lu,bForceReset:%c\n",
                 VnLu(epoch), VnLu(m_ulLatestEpochCount), forceReset ? 'T' : 'F');
        Reset();
        if (forceReset)
        {
            return;
        }
    }
    const f64 s = r - floor(r);
    if (m_iMeasCount == 1)
    {
        m_dAccRngSubMs = s;
    }
    else
    {
        const f32 w = 1.0f / static_cast<f32>(m_iMeasCount);
        // The previous average is carried forward by the change in accumulated carrier range and
        // wrapped back into 0..1 ms.
        f64 predicted = m_dAccRngSubMs - (c - m_dPrevAccCarRngMs);
        predicted += predicted > 1.0 ? -1.0 : (predicted < 0.0 ? 1.0 : 0.0);
        f64 now = s;
        // When sample and prediction lie on opposite sides of a millisecond boundary, the smaller
        // gets 1 ms added: average 0.98, no carrier change and sample 0.02 make the sample 1.02,
        // and with count 2 the weight 0.5 gives 1.00, wrapped to 0.0.
        if (fabs(now - predicted) > 0.5)
        {
            (now < predicted ? now : predicted) += 1.0;
        }
        // Weight 1/count makes this a running mean of the samples since the last reset.
        m_dAccRngSubMs = (1.0 - w) * predicted + w * now;
        if (m_dAccRngSubMs >= 1.0)
        {
            m_dAccRngSubMs -= 1.0;
        }
    }
    VNPE_LOG(VNPE_RQ_LEVEL_MEAS, "m_dAccRngSubMs:%.5Lf,m_iMeasCount:%d\n",
             static_cast<long double>(m_dAccRngSubMs), static_cast<int>(m_iMeasCount));
    ++m_iMeasCount;
    m_dPrevAccCarRngMs = c;
    m_ulLatestEpochCount = epoch;
    m_dRcvdTimeMs = r;
}

VnPeAccRngAvgSet::VnPeAccRngAvgSet()
    : m_array(m_items, sizeof(VnPeAccRngAvg), kFirstId, m_keys, kIds, m_slots, kCapacity)
{
}

const VnPeAccRngAvg* VnPeAccRngAvgSet::Find(u32 sat) const
{
    return static_cast<const VnPeAccRngAvg*>(m_array.Find(sat));
}

void VnPeAccRngAvgSet::Average(const VnPeMsmtMgr& msmt, i32 remainingMs)
{
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        const u32 sat = it.Index();
        // Ids outside kFirstId..kFirstId+kIds-1 have no slot and are skipped.
        if (sat < kFirstId || sat >= kFirstId + kIds)
        {
            continue;
        }
        const VnMeasSv& m = msmt.GetSvMeas(sat);
        const bool reset = (m.flags & VN_MEAS_CSP) != 0;
        // Carrier phase in metres becomes seconds via the speed of light, the unit of the received
        // time.
        const f64 carrierS = m.carrierPhase / VN_PE_SPEED_OF_LIGHT;
        // Averagers are created and fed only within kNearEndMs of the end, where a VN_MEAS_CSP
        // flag restarts the satellite's average; earlier, existing ones are reset on every call so
        // only samples close to the end are averaged.
        if (remainingMs < kNearEndMs)
        {
            VnPeAccRngAvg* a = Take(sat, msmt);
            if (a)
            {
                a->Update(m.rxTime, carrierS, m.epochCount, sat, reset);
            }
        }
        else if (VnPeAccRngAvg* a = static_cast<VnPeAccRngAvg*>(m_array.Find(sat)))
        {
            a->Update(m.rxTime, carrierS, m.epochCount, sat, true);
        }
    }
}

// The satellite's averager, a fresh one when it had none; null when there is no room even after
// dropping the satellites no longer measured.
VnPeAccRngAvg* VnPeAccRngAvgSet::Take(u32 sat, const VnPeMsmtMgr& msmt)
{
    if (VnPeAccRngAvg* a = static_cast<VnPeAccRngAvg*>(m_array.Find(sat)))
    {
        return a;
    }
    if (m_array.Count() == kCapacity)
    {
        // Makes room by dropping satellites no longer measured; Add can still fail when every
        // stored satellite is present.
        DropAbsent(msmt);
    }
    VnPeAccRngAvg* a = static_cast<VnPeAccRngAvg*>(m_array.Add(sat));
    if (a)
    {
        a->Reset();
    }
    return a;
}

void VnPeAccRngAvgSet::DropAbsent(const VnPeMsmtMgr& msmt)
{
    u32 gone[kCapacity];
    u32 n = 0;
    // Keys are gathered in a first pass and removed in a second, so nothing is removed while the
    // iterator walks the array.
    VnArrayIter it(m_array);
    while (it.HasMore())
    {
        const u32 key = it.Next();
        if (!msmt.PresentSet().IsMember(key))
        {
            gone[n++] = key;
        }
    }
    for (u32 i = 0; i < n; ++i)
    {
        m_array.Remove(gone[i]);
    }
}

void VnPeCn0List::Set(u32 sat, u8 cn0)
{
    for (u32 i = 0; i < m_count; ++i)
    {
        if (m_sat[i] == sat)
        {
            m_cn0[i] = cn0;
            return;
        }
    }
    // A satellite not yet listed is appended; once kCapacity entries are held it is dropped
    // without notice.
    if (m_count < kCapacity)
    {
        m_sat[m_count] = static_cast<u8>(sat);
        m_cn0[m_count++] = cn0;
    }
}

bool VnPeCn0List::Find(u32 sat, u8* cn0) const
{
    // On a miss *cn0 is left unchanged.
    for (u32 i = 0; i < m_count; ++i)
    {
        if (m_sat[i] == sat)
        {
            *cn0 = m_cn0[i];
            return true;
        }
    }
    return false;
}
