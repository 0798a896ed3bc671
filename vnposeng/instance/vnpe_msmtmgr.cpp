// The measurement table: taking a measurement set, its accessors and the filter's entries.
#include "vnposeng/instance/vnpe_msmtmgr.h"

#include "vn_frame/vnutils/vnutl_utils.h"

// Names the module in this file's asserts.
static const char kModule[] = "vnpe_msmtmgr";

namespace
{
// Reset values of an entry's unknowns.
const i32 kUnknownMs = -1;
const f32 kUnknownSigmaM = 1000.0f;
// Level of the warning logged when SetMeas drops a satellite id outside 1..51.
const VnLogLevel kDropLog = LOG_VNLAPI + LOG_WARNING;
} // namespace

// Puts every field back to the bracketed reset values in the header; Clear does this for each
// entry.
void VnPeMsmtEntry::Reset()
{
    subMsPr = 0.0;
    carrierRef = 0.0;
    smoothedRange = 0.0;
    smoothedSigma = kUnknownSigmaM;
    time = 0;
    wholeMs = kUnknownMs;
    bitEdgeMs = kUnknownMs;
    status = 0;
    elevation = 0;
    carrierGapAtReset = 0;
    spare = 0;
    timeInTrack = 0;
}

// The member list zeroes the entries, which would leave wholeMs and bitEdgeMs at 0 and sigma at 0,
// so Clear runs to give them -1, -1 and 1000.
VnPeMsmtMgr::VnPeMsmtMgr(VnPeEphMgr* eph)
    : m_meas(0), m_present(), m_index(), m_eph(eph), m_entries(), m_epochUsable(0), m_packed()
{
    Clear();
}

void VnPeMsmtMgr::Clear()
{
    m_epochUsable = 0;
    m_packed.Clear();
    for (VnPeMsmtEntry& e : m_entries)
    {
        e.Reset();
    }
}

void VnPeMsmtMgr::InvalidateAll()
{
    // Only whole milliseconds are forgotten; smoothing, status bits and bit edge are kept.
    for (VnPeMsmtEntry& e : m_entries)
    {
        e.wholeMs = kUnknownMs;
    }
}

void VnPeMsmtMgr::SetMeas(const VnMeas& meas, u32 satLimit)
{
    // Only the pointer is kept, so the caller's set must outlive every accessor call until the
    // next SetMeas. m_index is not cleared; its stale slots are read only for ids in m_present.
    m_meas = &meas;
    m_present.Clear();
    u32 taken = 0;
    // Stops at satLimit taken, at the end marker or after kEntries; e.g. satLimit 3 with
    // VN_MEAS_CL set at positions 0, 2, 3 and 5 takes 0, 2 and 3 and never reaches 5.
    for (u32 i = 0; i < VnMeas::kEntries && taken < satLimit; ++i)
    {
        const VnMeasSv& sv = meas.sv[i];
        if (sv.svId == VnMeasSv::kEndId)
        {
            break;
        }
        // Skipped entries do not count toward satLimit.
        if (!(sv.flags & VN_MEAS_CL))
        {
            continue;
        }
        // The id comes from the measurement engine: one outside the table is dropped, not fatal.
        if (sv.svId < kFirstId || sv.svId > kLastId)
        {
            VnLog* log = VnLog::Get();
            if (log && log->IsEnabled(kDropLog))
            {
                log->Printf(kDropLog, "VnPeMsmtMgr::SetMeas: satellite id %u dropped\n",
                            static_cast<unsigned>(sv.svId));
            }
            continue;
        }
        m_present.Add(sv.svId);
        // A repeated id overwrites the earlier position, and taken still counts both.
        m_index[sv.svId] = static_cast<u8>(i);
        ++taken;
    }
}

u32 VnPeMsmtMgr::GetMeasTime() const
{
    VN_ASSERT(kModule, m_meas != 0);
    return m_meas->time;
}

const VnMeasSv& VnPeMsmtMgr::GetSvMeas(u32 svId) const
{
    VN_ASSERT(kModule, m_meas != 0);
    VN_ASSERT(kModule, svId < VnSet::kMaxIds);
    VN_ASSERT(kModule, m_present.IsMember(svId));
    return m_meas->sv[m_index[svId]];
}

bool VnPeMsmtMgr::GetSubframeTiming(u16 prn, u32* setLms, f64* receivedTime)
{
    // These checks come first so GetSvMeas's asserts cannot fire here; on false the outputs are
    // left untouched.
    if (!m_meas || prn >= VnSet::kMaxIds || !m_present.IsMember(prn))
    {
        return false;
    }
    const VnMeasSv& sv = GetSvMeas(prn);
    if (!(sv.flags & VN_MEAS_STL))
    {
        return false;
    }
    *setLms = m_meas->time;
    *receivedTime = sv.rxTime;
    return true;
}

VnPeMsmtEntry& VnPeMsmtMgr::GetEntry(u32 svId)
{
    VN_ASSERT(kModule, svId >= kFirstId && svId <= kLastId);
    // Ids map to id - 1: id 1 is slot 0, id 51 slot 50.
    return m_entries[svId - kFirstId];
}

const VnPeMsmtEntry& VnPeMsmtMgr::GetEntry(u32 svId) const
{
    VN_ASSERT(kModule, svId >= kFirstId && svId <= kLastId);
    return m_entries[svId - kFirstId];
}
