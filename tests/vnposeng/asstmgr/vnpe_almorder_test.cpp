// Satellite orders from the almanac: the plane table of the built-in constellation, visibility
// lists with and without GPS time, and the rising satellites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "vnpe_almmgr_fixture.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

using namespace VnPeTest;

namespace
{
const u16 kFlags = 14;
const u32 kBuiltInWeek = 1554; // 2009-10-18
const u32 kBuiltInSow = 147456;
// The station of the RINEX test data.
const f64 kStationLla[3] = {35.160875, 139.613837, 70.15};

std::vector<u32> Prns(const VnPeVisibilityList& list)
{
    std::vector<u32> out;
    for (u32 k = 0; k < list.count; ++k)
    {
        out.push_back(list.pairs[k].prn);
    }
    return out;
}

VnSet SetOf(std::initializer_list<u32> prns)
{
    VnSet s;
    for (u32 p : prns)
    {
        s.Add(p);
    }
    return s;
}

class AlmOrderTest : public AlmMgrTest
{
protected:
    std::vector<u32> Plane(u32 number)
    {
        const VnPeAlmMgr::Plane& p = mgr.GetPlanes()[number - 1];
        return std::vector<u32>(p.prns, p.prns + p.count);
    }
    // Checks the list is a permutation of 1..32 with the flags word on every pair.
    void ExpectComplete(const VnPeVisibilityList& list)
    {
        ASSERT_EQ(list.count, 32u);
        std::vector<u32> prns = Prns(list);
        std::sort(prns.begin(), prns.end());
        for (u32 k = 0; k < 32; ++k)
        {
            EXPECT_EQ(prns[k], k + 1);
            EXPECT_EQ(list.pairs[k].flags, kFlags);
        }
    }
    VnPeVisibilityList list{};
};
} // namespace

TEST_F(AlmOrderTest, WithoutAlmanacTheListIs1To32Once)
{
    ASSERT_TRUE(mgr.GetVisibilityList(VnSet(), &list, kFlags));
    ExpectComplete(list);
    for (u32 k = 0; k < 32; ++k)
    {
        EXPECT_EQ(list.pairs[k].prn, k + 1);
    }
    EXPECT_FALSE(mgr.GetVisibilityList(SetOf({5}), &list, kFlags));
}

TEST_F(AlmOrderTest, BuiltInPlanesHoldTheirDesignedSatellites)
{
    mgr.LoadDefault();
    // Nodes 11.6, 70.6, 129.4, 190.1, 251.8 and 312.0 degrees: the smallest is plane 6.
    const std::set<u32> designed[6] = {
        {11, 12, 21, 30, 31}, {6, 20, 23, 26, 29, 32}, {9, 13, 16, 22, 25},
        {2, 10, 15, 17},      {3, 5, 18, 27, 28},      {4, 7, 14, 19},
    };
    for (u32 p = 1; p <= 6; ++p)
    {
        std::vector<u32> members = Plane(p);
        EXPECT_EQ(std::set<u32>(members.begin(), members.end()), designed[p - 1]) << p;
    }
    // Ordered by argument of latitude (M0 + omega, all at the same epoch).
    SetTimeAt(kBuiltInWeek, kBuiltInSow);
    for (u32 p = 1; p <= 6; ++p)
    {
        f64 previous = -1.0;
        for (u32 prn : Plane(p))
        {
            VnPeAlm a = {};
            ASSERT_TRUE(mgr.GetAlmAny(prn, &a));
            f64 u = std::fmod(std::fmod(a.m0, 2 * VN_PE_PI) + 2 * VN_PE_PI + a.omega, 2 * VN_PE_PI);
            f64 deg = std::fmod(u * VN_PE_RAD2DEG + 720.0, 360.0);
            EXPECT_GT(deg, previous) << "plane " << p << " PRN " << prn;
            previous = deg;
        }
    }
}

TEST_F(AlmOrderTest, TimeUnknownEmptyInputGivesTheSpreadOrder)
{
    mgr.LoadDefault(); // stale: time unknown
    ASSERT_TRUE(mgr.GetVisibilityList(VnSet(), &list, kFlags));
    ExpectComplete(list);
    // Slot 1 of planes 1, 3, 5, 2, 4, 6, each with the satellite half a plane away.
    std::vector<u32> expected;
    for (u32 p : {1u, 3u, 5u, 2u, 4u, 6u})
    {
        std::vector<u32> plane = Plane(p);
        expected.push_back(plane[0]);
        expected.push_back(plane[plane.size() / 2]);
    }
    std::vector<u32> got = Prns(list);
    EXPECT_EQ(std::vector<u32>(got.begin(), got.begin() + 12), expected);
}

TEST_F(AlmOrderTest, TimeUnknownInputGivesItsNeighboursThenOtherPlanes)
{
    mgr.LoadDefault();
    std::vector<u32> plane5 = Plane(5);
    u32 input = plane5[0];
    ASSERT_TRUE(mgr.GetVisibilityList(SetOf({input}), &list, kFlags));
    ExpectComplete(list);
    std::vector<u32> got = Prns(list);
    EXPECT_EQ(got[0], input);
    EXPECT_EQ(got[1], plane5.back()); // before it, cyclically
    EXPECT_EQ(got[2], plane5[1]);
    // Then the spread order without plane 5: plane 1 slot 1 first.
    EXPECT_EQ(got[3], Plane(1)[0]);
    std::vector<u32> next(got.begin() + 3, got.begin() + 13);
    for (u32 prn : plane5)
    {
        EXPECT_EQ(std::count(next.begin(), next.end(), prn), 0) << prn;
    }

    // Nothing new: no list. A satellite of another plane: a new one. The same plane: none.
    EXPECT_FALSE(mgr.GetVisibilityList(SetOf({input}), &list, kFlags));
    EXPECT_FALSE(mgr.GetVisibilityList(SetOf({plane5[2]}), &list, kFlags));
    ASSERT_TRUE(mgr.GetVisibilityList(SetOf({Plane(2)[0]}), &list, kFlags));
    // The input accumulates: both earlier satellites lead.
    got = Prns(list);
    EXPECT_EQ(got[0], std::min({input, plane5[2], Plane(2)[0]}));
}

TEST_F(AlmOrderTest, TimeKnownListsTheNearestFirst)
{
    SetTimeAt(kBuiltInWeek, kBuiltInSow + 3600);
    mgr.LoadDefault(); // present at its own date
    u32 input = Plane(3)[1];
    ASSERT_TRUE(mgr.GetVisibilityList(SetOf({input}), &list, kFlags));
    ExpectComplete(list);
    std::vector<u32> got = Prns(list);
    EXPECT_EQ(got[0], input);
    VnPeSvState from = {};
    ASSERT_TRUE(mgr.AlmToSatPos(input, time.GetCurrentLms(), &from));
    f64 previous = 0.0;
    u32 located = 0;
    for (u32 k = 1; k < 32; ++k)
    {
        VnPeSvState s = {};
        if (!mgr.AlmToSatPos(got[k], time.GetCurrentLms(), &s))
        {
            continue; // no almanac: appended at the end
        }
        ++located;
        f64 d = std::hypot(std::hypot(s.pos[0] - from.pos[0], s.pos[1] - from.pos[1]),
                           s.pos[2] - from.pos[2]);
        EXPECT_GE(d, previous) << "PRN " << got[k];
        previous = d;
    }
    EXPECT_EQ(located, 28u); // 31 built-in, less two unhealthy, less the input
    // Same validity, time known: no new list whatever the input.
    EXPECT_FALSE(mgr.GetVisibilityList(SetOf({Plane(1)[0]}), &list, kFlags));
    // A changed almanac makes a new one.
    VnAsstAlm host = {};
    mgr.GetAsstAlm(1, &host);
    mgr.SetAsstAlm(host);
    EXPECT_TRUE(mgr.GetVisibilityList(VnSet(), &list, kFlags));
}

TEST_F(AlmOrderTest, SbasIdsInTheInputAreNotListed)
{
    mgr.LoadDefault();
    ASSERT_TRUE(mgr.GetVisibilityList(SetOf({40, Plane(1)[0]}), &list, kFlags));
    ExpectComplete(list);
}

TEST_F(AlmOrderTest, RisingSatellitesAreBelowTheHorizonSpreadAndAvoidedFirst)
{
    SetTimeAt(kBuiltInWeek, kBuiltInSow);
    mgr.LoadDefault();
    f64 userEcef[3];
    LlaToEcef(userEcef, kStationLla);
    u32 lms = time.GetCurrentLms();
    VnSet first;
    mgr.SelectRisingSats(&first, lms, kStationLla, VnSet());
    EXPECT_EQ(first.Count(), 9u);

    // Candidates by hand: below the crude horizon, keyed by angular distance, with octants.
    struct Candidate
    {
        u32 prn;
        u32 key;
        u32 octant;
    };
    std::vector<Candidate> candidates;
    for (u32 prn = 1; prn <= 32; ++prn)
    {
        VnPeAlm a = {};
        VnPeSvState s = {};
        if (!mgr.GetAlm(prn, &a) || !mgr.AlmToSatPos(prn, lms, &s))
        {
            continue;
        }
        if (VnPeAlmMgr::AlmElevationEstimate(a, 0.0, userEcef) >= 0)
        {
            EXPECT_FALSE(first.IsMember(prn)) << "above the horizon: " << prn;
            continue;
        }
        f64 sub[3];
        ASSERT_TRUE(EcefToLla(s.pos, sub));
        f64 angle = 0.0;
        f64 az = 0.0;
        LlaDistAzimuth(kStationLla, sub, &angle, &az);
        candidates.push_back(
            {prn, static_cast<u32>(angle * 1000.0), static_cast<u32>(az / (VN_PE_PI / 4))});
    }
    ASSERT_GT(candidates.size(), 9u);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    // Level 1 takes the nearest candidate of each octant before any octant gets a second.
    std::set<u32> octantsSeen;
    std::vector<u32> levelOne;
    for (const Candidate& c : candidates)
    {
        if (octantsSeen.insert(c.octant).second)
        {
            levelOne.push_back(c.prn);
        }
    }
    ASSERT_LE(levelOne.size(), 9u);
    for (u32 prn : levelOne)
    {
        EXPECT_TRUE(first.IsMember(prn)) << prn;
    }

    // Satellites to avoid are taken only when too few others remain.
    VnSet second;
    mgr.SelectRisingSats(&second, lms, kStationLla, first);
    u32 others = static_cast<u32>(candidates.size()) - 9;
    EXPECT_EQ(second.Count(), 9u);
    EXPECT_EQ(second.And(first).Count(), others >= 9 ? 0u : 9u - others);

    // Without GPS time nothing can be chosen.
    time.Reset();
    mgr.SelectRisingSats(&second, lms, kStationLla, VnSet());
    EXPECT_TRUE(second.IsEmpty());
}
