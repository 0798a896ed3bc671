#pragma once

// The navigation filter over a real measurement table: measurement sets of a receiver at the
// test station, built from the exact-measurement generator at 1-s epochs.
//
//     PrepTest: Epoch(0.0); Epoch(1.0, [](int prn, Entry& e) { ... });  // prepared each time
//     const VnPeMsmtEntry& e = table.GetEntry(prn);

#include <cmath>
#include <deque>
#include <functional>

#include "support/engine/MeasSetBuilder.h"
#include "support/navdata/vnpe_exactset.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnpe_kf_fixture.h"

namespace VnPeTest
{

class PrepTest : public KfTest
{
protected:
    using Entry = VnTest::MeasSetBuilder::Entry;
    using Tweak = ExactTweak;

    void SetUp() override
    {
        truth.driftMps = 0.0; // the carrier then follows the pseudorange exactly
        KfTest::SetUp();
        kf->SetMsmtMgr(&table);
        kf->m_stSKF.timeUncUs = 0xFFFFFFFFu;
        svs = Exact(0.0);
        ASSERT_GE(svs.size(), 6u);
    }

    static u32 Lms(double dtS) { return kLms0 + static_cast<u32>(std::lround(dtS * 1000.0)); }

    // The set of the first `count` satellites at kSow0 + dtS, their carrier equal to the
    // pseudorange, with bit lock; tweak adjusts each entry. Hands it to the table only.
    const VnMeas& Set(double dtS, size_t count = 6, Tweak tweak = nullptr)
    {
        sets.emplace_back(Lms(dtS));
        VnTest::MeasSetBuilder& set = sets.back();
        AddExactSats(set, Exact(dtS, minElev), kSow0 + dtS, 20000 + static_cast<u32>(dtS * 1000.0),
                     count, tweak);
        table.SetMeas(set.Get(), 32);
        return set.Get();
    }

    // Set() and the filter's preparation.
    void Epoch(double dtS, size_t count = 6, Tweak tweak = nullptr)
    {
        Set(dtS, count, tweak);
        kf->m_pack.PrepareSkfMeas(kf->PackInputs());
    }

    // The exact sub-millisecond pseudorange of a satellite at kSow0 + dtS, m.
    double SubMsM(int prn, double dtS)
    {
        for (const ExactSv& sv : Exact(dtS))
        {
            if (sv.prn == prn)
            {
                return sv.pseudorange - std::floor(sv.pseudorange / kMs) * kMs;
            }
        }
        ADD_FAILURE() << "no satellite " << prn;
        return 0.0;
    }

    VnPeMsmtMgr table{&eph};
    std::deque<VnTest::MeasSetBuilder> sets;
    std::vector<ExactSv> svs;
    double minElev = 10.0; // of the satellites Set() takes, deg
};

} // namespace VnPeTest
