#pragma once

// Measurement sets of a receiver from the exact-measurement generator, as the measurement engine
// would hand them to the position engine:
//
//     VnTest::MeasSetBuilder set(lms);
//     VnPeTest::AddExactSats(set, gen.At(sow, truth, 10.0), sow, 20000, 6);

#include <cmath>
#include <functional>
#include <vector>

#include "support/engine/MeasSetBuilder.h"
#include "vnpe_exactmeas.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace VnPeTest
{

using ExactTweak = std::function<void(const ExactSv&, VnTest::MeasSetBuilder::Entry&)>;

// Appends the first count satellites received at GPS second of week sow: the received time's
// part below 20 ms, the Doppler, the carrier equal to the pseudorange, the epoch count and bit
// lock; tweak adjusts each entry.
inline void AddExactSats(VnTest::MeasSetBuilder& set, const std::vector<ExactSv>& svs, double sow,
                         u32 epochCount, size_t count, const ExactTweak& tweak = nullptr)
{
    const double msM = 299792.458; // metres of range per ms
    // The part below 20 ms, taken apart from the large time of week.
    const double sowMs20 = std::fmod(std::round(sow * 1000.0), 20.0);
    for (const ExactSv& sv : svs)
    {
        if (count-- == 0)
        {
            break;
        }
        const double rxMs = sowMs20 - sv.pseudorange / msM;
        VnTest::MeasSetBuilder::Entry e = set.Sat(static_cast<u16>(sv.prn));
        e.RxTime(ModWithMode(rxMs, 20.0, VN_PE_MOD_FLOOR) * 0.001)
            .Doppler(-sv.rangeRate / 299792458.0)
            .Carrier(sv.pseudorange)
            .EpochCount(epochCount)
            .Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_BL);
        if (tweak)
        {
            tweak(sv, e);
        }
    }
}

} // namespace VnPeTest
