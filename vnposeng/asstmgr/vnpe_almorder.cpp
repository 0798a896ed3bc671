// Satellite orders from the almanac's plane structure: the plane table, the visibility list the
// search walks, and the rising satellites for the below-horizon search.
#include "vnposeng/asstmgr/vnpe_almmgr.h"

#include <cmath>

#include "vnconst.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
// Planes are visited so that consecutive ones lie 120 degrees apart.
const u8 kSpreadOrder[VnPeAlmMgr::kPlanes] = {1, 3, 5, 2, 4, 6};
const u32 kAllGps = 0xFFFFFFFEu; // ids 1..31 of the low word; 32 is bit 0 of the high word

// An 8-bit week difference folded into -127..128.
i32 WeekDiff(u32 a, u32 b)
{
    // Masking to 8 bits makes week numbers that rolled over compare correctly; for example a=2,
    // b=255 gives (2-255)&0xFF = 3, and a=255, b=2 gives 253, folded to -3.
    i32 d = static_cast<i32>((a - b) & 0xFFu);
    return d > 128 ? d - 256 : d;
}

f64 Wrap(f64 angle, f64 period)
{
    // fmod keeps the sign of the angle, so a negative remainder is moved up by one period; for
    // example -1 with period 360 gives 359.
    f64 r = std::fmod(angle, period);
    return r < 0.0 ? r + period : r;
}

VnSet Union(const VnSet& a, const VnSet& b)
{
    return VnSet::FromWords(a.LowWord() | b.LowWord(), a.HighWord() | b.HighWord());
}

VnSet GpsOnly(const VnSet& set)
{
    return set.And(VnSet::FromWords(kAllGps, 1u));
}

// The key is the floored great-circle angle to the user in thousandths, used to sort candidates
// nearest first.
struct Rising
{
    u8 prn;
    u8 octant;
    u32 key;
};
} // namespace

// The table is built only while m_planesBuilt is zero; later calls return the cached table.
const VnPeAlmMgr::Plane* VnPeAlmMgr::GetPlanes()
{
    if (!m_planesBuilt)
    {
        BuildPlanes();
    }
    return m_planes;
}

bool VnPeAlmMgr::InPlaneTable(u32 prn) const
{
    return (m_present.IsMember(prn) || m_stale.IsMember(prn)) && m_alm[prn - 1].health == 0;
}

const VnPeAlm* VnPeAlmMgr::NewestForPlanes() const
{
    const VnPeAlm* newest = nullptr;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        const VnPeAlm& a = m_alm[prn - 1];
        // The first eligible entry is forced in with dw = 1, so the toa comparison never reads a
        // null newest.
        i32 dw = newest ? WeekDiff(a.week, newest->week) : 1;
        if (InPlaneTable(prn) && (dw > 0 || (dw == 0 && a.toa > newest->toa)))
        {
            newest = &a;
        }
    }
    return newest;
}

void VnPeAlmMgr::AnglesAtEpoch(const VnPeAlm& a, const VnPeAlm& epoch, f64* node, f64* argLatDeg)
{
    // The folded week difference lets almanacs on either side of a rollover meet; for example a at
    // week 10 toa 0 and the epoch at week 11 toa 3600 give dt = 608400 s.
    f64 dt = WeekDiff(epoch.week, a.week) * static_cast<f64>(VNPE_S_PER_WEEK) +
             static_cast<f64>(epoch.toa) - static_cast<f64>(a.toa);
    f64 toaThen = Wrap(a.toa + dt, VNPE_S_PER_WEEK);
    // The two Earth-rate terms cancel while a.toa + dt stays inside the week, and otherwise leave
    // only whole weeks of rotation, so nodes from different weeks land in one week-anchored frame.
    f64 n = a.omega0 + a.omegaDot * dt - VNPE_EARTH_RATE * dt + VNPE_EARTH_RATE * (toaThen - a.toa);
    f64 semiMajor = a.sqrtA * a.sqrtA;
    // The mean anomaly is advanced by the mean motion sqrt(mu/a^3); the argument of latitude below
    // adds omega to it and skips the true anomaly.
    f64 m = a.m0 + std::sqrt(VNPE_GPS_MU / (semiMajor * semiMajor * semiMajor)) * dt;
    *node = Wrap(n, VN_PE_TWO_PI);
    *argLatDeg = Wrap((Wrap(m, VN_PE_TWO_PI) + a.omega) * VN_PE_RAD2DEG, 360.0);
}

void VnPeAlmMgr::BuildPlanes()
{
    for (Plane& plane : m_planes)
    {
        plane.count = 0;
    }
    // The table is marked built before the emptiness check, so with no usable almanac an empty
    // table is cached rather than rebuilt on every call.
    m_planesBuilt = 1;
    const VnPeAlm* newest = NewestForPlanes();
    if (!newest)
    {
        return;
    }
    // Every satellite brought to the newest almanac's epoch.
    f64 node[VNPE_MAX_GPS_PRN];
    f64 argLat[VNPE_MAX_GPS_PRN];
    // 2 pi is above any wrapped node, so the first eligible node replaces it.
    f64 smallest = VN_PE_TWO_PI;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        if (InPlaneTable(prn))
        {
            AnglesAtEpoch(m_alm[prn - 1], *newest, &node[prn - 1], &argLat[prn - 1]);
            smallest = node[prn - 1] < smallest ? node[prn - 1] : smallest;
        }
    }
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        // Six planes 60 degrees apart; the smallest node's plane is numbered 6.
        i32 p = InPlaneTable(prn)
                    ? static_cast<i32>(std::round((node[prn - 1] - smallest) / VN_PE_PI * 3.0)) % 6
                    : -1;
        // For example, a node 125 degrees past the smallest gives round(2.08) = 2, so plane 2; at
        // 355 degrees round(5.92) % 6 = 0, so plane 6, the same plane as the smallest node.
        Plane* plane = p < 0 ? nullptr : &m_planes[(p == 0 ? 6 : p) - 1];
        // Once a plane holds kPlaneKeep satellites, any later (higher) PRN in it is dropped and
        // PlaneOf returns 0 for it.
        if (!plane || plane->count >= kPlaneKeep)
        {
            continue;
        }
        // Insertion by argument of latitude.
        u32 k = plane->count++;
        // Entries shift up until the slot fits, which keeps each plane ascending by argument of
        // latitude; equal values keep PRN order.
        for (; k > 0 && argLat[plane->prns[k - 1] - 1] > argLat[prn - 1]; --k)
        {
            plane->prns[k] = plane->prns[k - 1];
        }
        plane->prns[k] = static_cast<u8>(prn);
    }
}

u32 VnPeAlmMgr::PlaneOf(u32 prn) const
{
    for (u32 p = 0; p < kPlanes; ++p)
    {
        for (u32 k = 0; k < m_planes[p].count; ++k)
        {
            if (m_planes[p].prns[k] == prn)
            {
                return p + 1;
            }
        }
    }
    // Zero means the PRN is in no plane: it is unhealthy, has no almanac or was dropped from a
    // full plane.
    return 0;
}

VnSet VnPeAlmMgr::PlanesOf(const VnSet& sats) const
{
    VnSet planes;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        u32 plane = sats.IsMember(prn) ? PlaneOf(prn) : 0;
        if (plane)
        {
            planes.Add(plane);
        }
    }
    return planes;
}

bool VnPeAlmMgr::NewPlaneCovered(const VnSet& input) const
{
    VnSet before = PlanesOf(m_prevInput);
    // True only when the input has a satellite in a plane that none of the previous input's
    // satellites occupied.
    return !PlanesOf(input).And(before.Not()).IsEmpty();
}

void VnPeAlmMgr::AddToList(u32 prn)
{
    // m_listed keeps each PRN to one entry in m_order.
    if (m_listed.IsMember(prn) || m_orderCount >= VNPE_MAX_GPS_PRN)
    {
        return;
    }
    m_listed.Add(prn);
    m_order[m_orderCount++] = static_cast<u8>(prn);
}

void VnPeAlmMgr::AddSpread(const VnSet& skipPlanes)
{
    for (u32 slot = 0; slot < kPlaneKeep; ++slot)
    {
        for (u8 planeNo : kSpreadOrder)
        {
            const Plane& plane = m_planes[planeNo - 1];
            if (skipPlanes.IsMember(planeNo) || slot >= plane.count)
            {
                continue;
            }
            AddToList(plane.prns[slot]);
            // Adds the satellite half a plane away as well; for example with 4 in a plane, slot 1
            // adds prns[1] and prns[3], roughly opposite in argument of latitude.
            AddToList(plane.prns[(slot + plane.count / 2) % plane.count]);
        }
    }
}

void VnPeAlmMgr::AddNeighbours(const VnSet& input)
{
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        u32 planeNo = input.IsMember(prn) ? PlaneOf(prn) : 0;
        if (!planeNo)
        {
            continue;
        }
        const Plane& plane = m_planes[planeNo - 1];
        u32 k = 0;
        // PlaneOf found the PRN in this plane, so this search stops inside the plane's list.
        while (plane.prns[k] != prn)
        {
            ++k;
        }
        // Adds the neighbours before and after in argument of latitude, wrapping, so k = 0 takes
        // the last entry.
        AddToList(plane.prns[(k + plane.count - 1) % plane.count]);
        AddToList(plane.prns[(k + 1) % plane.count]);
    }
}

bool VnPeAlmMgr::AddNearest(const VnSet& input)
{
    u32 now = m_time->GetCurrentLms();
    f64 mean[3] = {0.0, 0.0, 0.0};
    u32 located = 0;
    VnPeSvState state;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        if (input.IsMember(prn) && AlmToSatPos(prn, now, &state))
        {
            for (u32 k = 0; k < 3; ++k)
            {
                mean[k] += state.pos[k];
            }
            ++located;
        }
    }
    if (!located)
    {
        // With no input satellite located, false sends the caller to the neighbour-and-spread
        // fallback.
        return false;
    }
    u8 others[VNPE_MAX_GPS_PRN];
    // Indexed by PRN, hence one extra slot.
    f64 distance[VNPE_MAX_GPS_PRN + 1];
    u32 count = 0;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        if (m_listed.IsMember(prn) || !AlmToSatPos(prn, now, &state))
        {
            continue;
        }
        f64 sum = 0.0;
        for (u32 k = 0; k < 3; ++k)
        {
            // mean[k] / located is the centroid of the located input satellites; insertion below
            // keeps others ascending by squared distance to it.
            f64 d = state.pos[k] - mean[k] / located;
            sum += d * d;
        }
        distance[prn] = sum;
        u32 k = count++;
        for (; k > 0 && distance[others[k - 1]] > sum; --k)
        {
            others[k] = others[k - 1];
        }
        others[k] = static_cast<u8>(prn);
    }
    for (u32 k = 0; k < count; ++k)
    {
        AddToList(others[k]);
    }
    return true;
}

bool VnPeAlmMgr::GetVisibilityList(const VnSet& input, VnPeVisibilityList* out, u16 flags)
{
    // Satellites from the previous input are merged in, so one given earlier keeps its place near
    // the front.
    VnSet in = GpsOnly(m_hasPrevInput ? Union(input, m_prevInput) : input);
    bool timeValid = m_time->IsTimeValid();
    m_orderCount = 0;
    m_listed.Clear();
    bool anyAlmanac = !m_present.IsEmpty() || !m_stale.IsEmpty();
    // Without any almanac, only the first call writes a list (PRNs in plain order); later calls
    // report no change.
    if (!anyAlmanac && m_listWritten)
    {
        return false;
    }
    if (anyAlmanac)
    {
        // A rebuilt table means the almanac changed: the old list no longer holds.
        bool rebuilt = !m_planesBuilt;
        GetPlanes();
        bool sameBasis = m_hasPrevInput && !rebuilt && (m_prevTimeValid != 0) == timeValid;
        // No new list is made when the basis is unchanged and either time is valid or the input
        // adds no new plane.
        if (sameBasis && (timeValid || !NewPlaneCovered(in)))
        {
            return false;
        }
        for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
        {
            if (in.IsMember(prn))
            {
                AddToList(prn);
            }
        }
        if (in.IsEmpty())
        {
            AddSpread(VnSet());
        }
        else if (!timeValid || !AddNearest(in))
        {
            // Without valid time, or when no input satellite has a position, neighbours in the
            // input's planes come first, then a spread over the other planes.
            AddNeighbours(in);
            AddSpread(PlanesOf(in));
        }
        m_prevInput = in;
        m_hasPrevInput = 1;
        m_prevTimeValid = timeValid ? 1 : 0;
    }
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        // Every PRN not yet listed is appended in number order, so the list always ends up holding
        // all of them.
        AddToList(prn);
    }
    out->count = static_cast<u16>(m_orderCount);
    for (u32 k = 0; k < m_orderCount; ++k)
    {
        out->pairs[k].prn = m_order[k];
        out->pairs[k].flags = flags;
    }
    m_listWritten = 1;
    return true;
}

void VnPeAlmMgr::SelectRisingSats(VnSet* out, u32 lms, const f64 userLla[3], const VnSet& avoid)
{
    out->Clear();
    f64 userEcef[3];
    LlaToEcef(userEcef, userLla);
    Rising candidates[VNPE_MAX_GPS_PRN];
    u32 count = 0;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        VnPeAlm alm;
        i32 dt = 0;
        VnPeSvState state;
        f64 sub[3];
        // Only satellites with an almanac, a known age, a negative elevation estimate, a position
        // and a sub-satellite point remain, so every candidate is below the horizon.
        if (!GetAlm(prn, &alm) || !SecondsSinceToa(alm, lms, &dt) ||
            AlmElevationEstimate(alm, dt, userEcef) >= 0 || !AlmToSatPos(prn, lms, &state) ||
            !EcefToLla(state.pos, sub))
        {
            continue;
        }
        f64 angle = 0.0;
        f64 azimuth = 0.0;
        LlaDistAzimuth(userLla, sub, &angle, &azimuth);
        if (!std::isfinite(angle) || !std::isfinite(azimuth))
        {
            continue;
        }
        // Each octant spans 45 degrees of azimuth.
        u32 octant = static_cast<u32>(std::floor(azimuth / (VN_PE_PI / 4.0)));
        Rising r = {static_cast<u8>(prn), static_cast<u8>(octant < kOctants ? octant : 8),
                    static_cast<u32>(std::floor(angle * 1000.0))};
        u32 k = count++;
        for (; k > 0 && candidates[k - 1].key > r.key; --k)
        {
            candidates[k] = candidates[k - 1];
        }
        candidates[k] = r;
    }
    u32 perOctant[kOctants] = {};
    u32 chosen = 0;
    // Pass 0 leaves out the avoid set and pass 1 lets it fill any room left; within a pass, level
    // L allows up to L per octant, so the nearest satellite of each octant is taken before a
    // second one from any octant.
    for (u32 pass = 0; pass < 2; ++pass)
    {
        for (u32 level = 1; level <= kOctants; ++level)
        {
            for (u32 k = 0; k < count && chosen < kMaxRising; ++k)
            {
                const Rising& r = candidates[k];
                bool skip = out->IsMember(r.prn) || (pass == 0 && avoid.IsMember(r.prn));
                if (!skip && perOctant[r.octant] < level)
                {
                    out->Add(r.prn);
                    ++perOctant[r.octant];
                    ++chosen;
                }
            }
        }
    }
}
