#include "tools/chipsim/sky/chipsim_sky_records.h"

#include <algorithm>
#include <cmath>

namespace VnChipSim
{
namespace
{
// s a record is flown beyond its fit interval: the sky's orbits are the broadcast ones, so they
// stay what a receiver computes; it keeps satellites whose next record the file lacks.
const double kBeyondFitS = 7200.0;
} // namespace

SkyRecords::SkyRecords(const std::vector<NavRecord>& file, int weekShift)
{
    for (const NavRecord& r : file)
    {
        if (r.prn >= 1 && r.prn <= kSkyMaxPrn)
        {
            byPrn_[r.prn].push_back(SkyRecord{r, SkyEphemerisFrom(r, weekShift)});
        }
    }
    for (std::vector<SkyRecord>& list : byPrn_)
    {
        std::stable_sort(list.begin(), list.end(),
                         [](const SkyRecord& a, const SkyRecord& b)
                         { return a.eph.sentFrom < b.eph.sentFrom; });
        // A record sent again unchanged (same toe) is the same orbit: keep the first sending.
        list.erase(std::unique(list.begin(), list.end(),
                               [](const SkyRecord& a, const SkyRecord& b)
                               { return a.eph.toe == b.eph.toe && a.file.iode == b.file.iode; }),
                   list.end());
    }
}

const SkyRecord* SkyRecords::inForce(u8 prn, GpsSeconds t) const
{
    if (prn < 1 || prn > kSkyMaxPrn || byPrn_[prn].empty())
    {
        return nullptr;
    }
    const std::vector<SkyRecord>& list = byPrn_[prn];
    auto next =
        std::upper_bound(list.begin(), list.end(), t,
                         [](GpsSeconds time, const SkyRecord& r) { return time < r.eph.sentFrom; });
    const SkyRecord& r = next == list.begin() ? list.front() : *(next - 1);
    if (std::fabs(t - r.eph.toe) > r.eph.fitHalfSpan + kBeyondFitS)
    {
        return nullptr;
    }
    return &r;
}

const std::vector<SkyRecord>& SkyRecords::of(u8 prn) const
{
    return prn <= kSkyMaxPrn ? byPrn_[prn] : byPrn_[0];
}

} // namespace VnChipSim
