// The simulator's subframe encoder against the engine's decoder, two independent readings of
// the public message layout: every record of the test data goes out as subframes 1-3, each word
// through the engine's parity check, and every field the engine reads comes back within half
// its broadcast resolution; likewise page 18 from the file's header and the almanac pages.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "tools/chipsim/nav/chipsim_nav_pages.h"
#include "tools/chipsim/nav/chipsim_rinex_nav.h"
#include "vnconst.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_almpack.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
using VnChipSim::NavRecord;

const u32 kWeekShift = 2048; // the engine reads 10-bit weeks as weeks from 2350
const u32 kLms0 = 1000000;
// HOW count of the start of a frame (a multiple of 5): its subframe k carries this plus k.
const u32 kTowCountOfFrame = 1000;

// The engine's stores behind its navigation-message parser, GPS time known at a second of week.
struct Decoder
{
    Decoder(u32 week, double sow)
    {
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, static_cast<u16>(week), static_cast<u32>(sow) * 1000u,
                              1000000);
    }

    // A subframe as the receiver gets it: each word's bits on the air (data inverted after a
    // word ending in D30 = 1) through the engine's parity check and decoding.
    void Receive(const VnNavSubFrame& sent)
    {
        VnNavSubFrame sf = sent;
        u32 lastTwo = 0;
        for (u32 w = 0; w < VnChipSim::kNavWords; ++w)
        {
            const u32 onAir = (lastTwo & 1u) ? sent.words[w] ^ 0x3FFFFFC0u : sent.words[w];
            const u32 slot = lastTwo << 30 | onAir;
            EXPECT_TRUE(VnMeNavWord::PassesParity(slot))
                << "subframe " << int(sent.id) << " word " << w + 1;
            sf.words[w] = VnMeNavWord::Decode(slot);
            lastTwo = sent.words[w] & 3u;
        }
        parser.Parse(&sf);
    }

    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeIonoMgr iono;
    VnPeUtcMgr utc;
    VnPeNavMsgParser parser{&eph, &alm, &iono, &utc};
};

// A value the engine decoded and the record's, and the field's resolution (IS-GPS-200 table
// 20-III, in radians for semicircle fields).
struct Field
{
    const char* name;
    double decoded;
    double sent;
    double resolution;
};

double Lsb(int exponent, bool semicircles = false)
{
    return std::ldexp(1.0, exponent) * (semicircles ? VNPE_GPS_PI : 1.0);
}

class NavEncodeTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(
            VnChipSim::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"), &file, &error))
            << error;
        ASSERT_FALSE(file.records.empty());
    }

    // Subframes 1-3 of a record, its week the one given.
    static void SendEphemeris(Decoder& d, const NavRecord& r, u32 week)
    {
        VnChipSim::RawEphemeris raw = VnChipSim::RawEphemerisOf(r);
        raw.week = week;
        for (u32 id = 1; id <= 3; ++id)
        {
            u32 data[VnChipSim::kNavWords];
            VnChipSim::EphemerisDataWords(raw, id, data);
            d.Receive(
                VnChipSim::EncodeSubframe(static_cast<u8>(r.prn), id, kTowCountOfFrame + id, data));
        }
    }

    VnChipSim::NavFile file;
};

TEST_F(NavEncodeTest, EveryEphemerisFieldTheEngineReadsComesBackWithinItsResolution)
{
    for (const NavRecord& r : file.records)
    {
        SCOPED_TRACE("PRN " + std::to_string(r.prn) + " toe " + std::to_string(r.toe));
        const u32 week = static_cast<u32>(r.week) + kWeekShift;
        Decoder d(week, r.toe);
        SendEphemeris(d, r, week);
        VnPeEph e = {};
        ASSERT_TRUE(d.eph.GetEph(static_cast<u32>(r.prn), &e));
        const Field fields[] = {
            {"tgd", e.tgd, r.tgd, Lsb(-31)},
            {"toc", static_cast<double>(e.toc), r.tocSow, Lsb(4)},
            {"af2", e.af2, r.af2, Lsb(-55)},
            {"af1", e.af1, r.af1, Lsb(-43)},
            {"af0", e.af0, r.af0, Lsb(-31)},
            {"crs", e.crs, r.crs, Lsb(-5)},
            {"deltaN", e.deltaN, r.deltaN, Lsb(-43, true)},
            {"m0", e.m0, r.m0, Lsb(-31, true)},
            {"cuc", e.cuc, r.cuc, Lsb(-29)},
            {"e", e.e, r.e, Lsb(-33)},
            {"cus", e.cus, r.cus, Lsb(-29)},
            {"sqrtA", e.sqrtA, r.sqrtA, Lsb(-19)},
            {"toe", static_cast<double>(e.toe), r.toe, Lsb(4)},
            {"cic", e.cic, r.cic, Lsb(-29)},
            {"omega0", e.omega0, r.omega0, Lsb(-31, true)},
            {"cis", e.cis, r.cis, Lsb(-29)},
            {"i0", e.i0, r.i0, Lsb(-31, true)},
            {"crc", e.crc, r.crc, Lsb(-5)},
            {"omega", e.omega, r.omega, Lsb(-31, true)},
            {"omegaDot", e.omegaDot, r.omegaDot, Lsb(-43, true)},
            {"idot", e.idot, r.idot, Lsb(-43, true)},
            // Whole-number fields come back exactly.
            {"iodc", static_cast<double>(e.iodc), r.iodc, 0.0},
            {"iode", static_cast<double>(e.iode), r.iode, 0.0},
            {"health", static_cast<double>(e.health), r.health, 0.0},
            {"codesOnL2", e.codesOnL2, r.codesOnL2, 0.0},
            {"ura", static_cast<double>(e.uraIndex),
             static_cast<double>(VnChipSim::UraIndex(r.accuracy)), 0.0},
            {"fit", static_cast<double>(e.fitInterval), r.fitHours > 4.0 ? 1.0 : 0.0, 0.0},
            // The message carries the week's 10 bits.
            {"week", static_cast<double>(e.week % 1024), static_cast<double>(week % 1024), 0.0},
        };
        for (const Field& f : fields)
        {
            // The resolution of an angle carries pi's rounding: a hair over half a step.
            EXPECT_LE(std::fabs(f.decoded - f.sent), f.resolution * (0.5 + 1e-9))
                << f.name << ": decoded " << f.decoded << ", sent " << f.sent;
        }
    }
}

TEST_F(NavEncodeTest, Page18AndTheAlmanacPagesComeBackWithinTheirResolution)
{
    const NavRecord& r = file.records.front();
    const u32 week = static_cast<u32>(r.week) + kWeekShift;
    const double toa = std::floor(r.toe / 4096.0) * 4096.0;
    Decoder d(week, toa);
    // Page 18 counts from a satellite whose subframe 1 says it is healthy.
    SendEphemeris(d, r, week);
    const u8 prn = static_cast<u8>(r.prn);
    u32 data[VnChipSim::kNavWords];
    VnChipSim::IonoUtcDataWords(VnChipSim::RawIonoUtcOf(file.header), data);
    d.Receive(VnChipSim::EncodeSubframe(prn, 4, kTowCountOfFrame + 4, data));
    VnChipSim::RawAlmanac alm = VnChipSim::AlmanacOf(r, toa);
    alm.week = week & 0xFF;
    VnChipSim::AlmanacDataWords(alm, data);
    d.Receive(VnChipSim::EncodeSubframe(prn, 5, kTowCountOfFrame + 5, data));
    // The almanac's week and toa come with page 25 of subframe 5 (a frame later).
    const u8 healthy[VnChipSim::kMaxGpsSv + 1] = {};
    VnChipSim::Page25Sf5DataWords(static_cast<i64>(toa / 4096.0), week & 0xFF, healthy, data);
    d.Receive(VnChipSim::EncodeSubframe(prn, 5, kTowCountOfFrame + 10, data));

    VnPeIonoParams io = {};
    ASSERT_TRUE(d.iono.GetParams(&io));
    VnAsstUtc u = {};
    ASSERT_TRUE(d.utc.GetAsstUtc(&u));
    VnPeAlm a = {};
    ASSERT_TRUE(d.alm.GetAlm(static_cast<u32>(r.prn), &a));
    const VnChipSim::NavHeader& h = file.header;
    // IS-GPS-200 table 20-X and 20-VI; the almanac's fields that are the record's own.
    const Field fields[] = {
        {"alpha0", io.alpha[0], h.alpha[0], Lsb(-30)},
        {"alpha1", io.alpha[1], h.alpha[1], Lsb(-27)},
        {"alpha2", io.alpha[2], h.alpha[2], Lsb(-24)},
        {"alpha3", io.alpha[3], h.alpha[3], Lsb(-24)},
        {"beta0", io.beta[0], h.beta[0], Lsb(11)},
        {"beta1", io.beta[1], h.beta[1], Lsb(14)},
        {"beta2", io.beta[2], h.beta[2], Lsb(16)},
        {"beta3", io.beta[3], h.beta[3], Lsb(16)},
        {"A0", std::ldexp(static_cast<double>(u.a0), -30), h.a0, Lsb(-30)},
        {"A1", std::ldexp(static_cast<double>(u.a1), -50), h.a1, Lsb(-50)},
        {"tot", u.tot * 4096.0, static_cast<double>(h.tot), 0.0},
        {"WNt", static_cast<double>(u.wnt), static_cast<double>(h.week & 0xFF), 0.0},
        {"leap seconds", static_cast<double>(u.dtls), static_cast<double>(h.leapSeconds), 0.0},
        {"almanac e", a.e, r.e, Lsb(-21)},
        {"almanac toa", static_cast<double>(a.toa), toa, 0.0},
        {"almanac sqrtA", a.sqrtA, r.sqrtA, Lsb(-11)},
        {"almanac omegaDot", a.omegaDot, r.omegaDot, Lsb(-38, true)},
        {"almanac omega", a.omega, r.omega, Lsb(-23, true)},
        {"almanac af1", a.af1, r.af1, Lsb(-38)},
        {"almanac week", static_cast<double>(a.week & 0xFF), static_cast<double>(week & 0xFF), 0.0},
    };
    for (const Field& f : fields)
    {
        // The engine keeps the ionosphere in single precision.
        const double kept = std::fabs(f.sent) * 1e-7;
        EXPECT_LE(std::fabs(f.decoded - f.sent), f.resolution * (0.5 + 1e-9) + kept)
            << f.name << ": decoded " << f.decoded << ", sent " << f.sent;
    }
}

} // namespace
