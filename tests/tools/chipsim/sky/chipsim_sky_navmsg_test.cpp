// The sky's navigation message read back the way the engine reads it: bits on the air through
// the frame manager's parity and HOW decoding, subframes through the navigation-message parser
// into the ephemeris, almanac, ionosphere and UTC managers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "tools/chipsim/sky/chipsim_sky.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
using VnChipSim::GpsSeconds;

const u32 kScenarioWeek = 1316 + VnChipSim::kScenarioWeekShift;
const double kWeekS = VNPE_S_PER_WEEK;
const double kStartSow = 518400.0; // the observation hour's start, a frame boundary
const u32 kLms0 = 1000000;
const u32 kWordBits = 30;
const u32 kWordsPerSubframe = 10;
const u32 kPagesTimesFrames = 25 * 5; // subframes of a whole cycle of pages

class SkyMessageTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        std::string error;
        sky = VnChipSim::Sky::FromRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"),
                                           VnChipSim::kStationEcef, &error);
        ASSERT_TRUE(sky) << error;
        SetTimeAt(kStartSow);
    }

    // GPS time known at chip ms kLms0 (replacing any earlier time).
    void SetTimeAt(double sow)
    {
        time.Reset();
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, static_cast<u16>(kScenarioWeek), static_cast<u32>(sow) * 1000u,
                              1000000);
    }

    // The subframes a receiver decodes from a satellite's bits from a transmit time on: each
    // word through the frame manager's parity check (its slot carries the last two bits).
    std::vector<VnNavSubFrame> Receive(u8 prn, GpsSeconds start, u32 subframes)
    {
        std::vector<VnNavSubFrame> out;
        u32 lastTwo = 0;
        for (u32 s = 0; s < subframes; ++s)
        {
            VnNavSubFrame sf = {};
            sf.prn = prn;
            for (u32 w = 0; w < kWordsPerSubframe; ++w)
            {
                u32 word = 0;
                for (u32 b = 0; b < kWordBits; ++b)
                {
                    const u32 bit = (s * kWordsPerSubframe + w) * kWordBits + b;
                    // Sampled mid-bit: edges lie on whole 20 ms of transmit time.
                    const GpsSeconds t = start + (bit + 0.5) * VnChipSim::kNavBitS;
                    word = word << 1 | sky->navBitAt(prn, t);
                }
                const u32 slot = lastTwo << 30 | word;
                EXPECT_TRUE(VnMeNavWord::PassesParity(slot))
                    << "PRN " << int(prn) << " subframe " << s << " word " << w + 1;
                ++wordsChecked;
                sf.words[w] = VnMeNavWord::Decode(slot);
                lastTwo = word & 3u;
                if (w == 1)
                {
                    VnMeNavWord::How how = VnMeNavWord::DecodeHow(slot);
                    EXPECT_TRUE(how.valid);
                    sf.id = how.subframeId;
                    sf.tow = how.towCount * 6u;
                }
            }
            out.push_back(sf);
        }
        return out;
    }

    std::unique_ptr<VnChipSim::Sky> sky;
    u32 wordsChecked = 0;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeIonoMgr iono;
    VnPeUtcMgr utc;
    VnPeNavMsgParser parser{&eph, &alm, &iono, &utc};
};

TEST_F(SkyMessageTest, EveryWordPassesParityAndHowsCarryTheTrueTime)
{
    const GpsSeconds start = kScenarioWeek * kWeekS + kStartSow;
    for (u8 prn : {3, 7, 28})
    {
        std::vector<VnNavSubFrame> frames = Receive(prn, start, kPagesTimesFrames);
        for (size_t k = 0; k < frames.size(); ++k)
        {
            // The HOW counts the start of the next subframe; ids run 1..5 from the frame start.
            const double nextStart = kStartSow + 6.0 * static_cast<double>(k + 1);
            EXPECT_EQ(frames[k].tow, static_cast<u32>(std::fmod(nextStart, kWeekS)));
            EXPECT_EQ(frames[k].id, k % 5 + 1);
            EXPECT_EQ((frames[k].words[0] >> 22) & 0xFFu,
                      static_cast<u32>(VnPeNavMsgParser::kPreamble));
        }
    }
    EXPECT_EQ(wordsChecked, 3u * kPagesTimesFrames * kWordsPerSubframe);
}

TEST_F(SkyMessageTest, TheEngineDecodesTheRecordInForceTheAlmanacsAndPage18)
{
    // Half an hour in: PRN 3 keeps one record over the whole cycle of pages.
    const u8 prn = 3;
    const double sow = kStartSow + 1800.0;
    const GpsSeconds start = kScenarioWeek * kWeekS + sow;
    ASSERT_EQ(sky->records().inForce(prn, start), sky->records().inForce(prn, start + 750.0));
    SetTimeAt(sow);
    for (VnNavSubFrame& sf : Receive(prn, start, kPagesTimesFrames))
    {
        parser.Parse(&sf);
        for (u32 w = 0; w < kWordsPerSubframe; ++w)
        {
            EXPECT_EQ(sf.words[w] & VN_NAV_WORD_ERROR_MASK, 0u) << "subframe " << int(sf.id);
        }
    }
    // Subframes 1-3: the record in force, with its week read as the scenario's.
    const VnChipSim::SkyRecord* record = sky->records().inForce(prn, start);
    ASSERT_TRUE(record);
    VnAsstEph decoded = {};
    ASSERT_TRUE(eph.GetAsstEph(prn - 1u, &decoded));
    VnChipSim::RawEphemeris sent = {};
    ASSERT_TRUE(sky->message().ephemeris(prn, start, &sent));
    EXPECT_EQ(sent.iodc, static_cast<i64>(record->file.iodc));
    EXPECT_EQ(static_cast<i64>(decoded.iodc), sent.iodc);
    EXPECT_EQ(static_cast<i64>(decoded.toe), sent.toe);
    EXPECT_EQ(static_cast<i64>(decoded.m0), sent.m0);
    EXPECT_EQ(static_cast<i64>(decoded.sqrtA), sent.sqrtA);
    EXPECT_EQ(static_cast<i64>(decoded.af0), sent.af0);
    EXPECT_EQ(static_cast<i64>(decoded.tgd), sent.tgd);
    EXPECT_EQ(static_cast<i64>(decoded.omegaDot), sent.omegaDot);
    VnNavSubFrame sf1 = sky->message().subframeAt(prn, start);
    ASSERT_EQ(sf1.id, 1u);
    EXPECT_EQ(VnPeResolveGpsWeek(sf1.words[2] >> 20 & 0x3FFu), kScenarioWeek);

    // Subframes 4 and 5: an almanac for every satellite of the file, at one toa.
    int almanacs = 0;
    for (u8 sv = 1; sv <= VnChipSim::kSkyMaxPrn; ++sv)
    {
        VnChipSim::RawAlmanac want = {};
        VnPeAlm got = {};
        const bool known = sky->message().almanac(sv, &want);
        ASSERT_EQ(alm.GetAlm(sv, &got), known) << "SV " << int(sv);
        if (known)
        {
            EXPECT_EQ(got.toa, static_cast<u32>(sky->message().almanacToa()));
            EXPECT_EQ(got.week, kScenarioWeek & 0xFFu);
            EXPECT_DOUBLE_EQ(got.sqrtA, std::ldexp(static_cast<double>(want.sqrtA), -11));
            EXPECT_DOUBLE_EQ(got.m0, std::ldexp(static_cast<double>(want.m0), -23) * VNPE_GPS_PI);
            ++almanacs;
        }
    }
    EXPECT_GE(almanacs, 28);

    // Page 18: the header's ionosphere and UTC parameters.
    VnAsstIono io = {};
    ASSERT_TRUE(iono.GetAsstIono(&io));
    EXPECT_EQ(io.alpha[0], static_cast<i8>(std::lround(std::ldexp(1.1180e-08, 30))));
    EXPECT_EQ(io.beta[2], static_cast<i8>(std::lround(std::ldexp(-1.9660e+05, -16))));
    const VnChipSim::RawIonoUtc& sentIonoUtc = sky->message().ionoUtc();
    const i64 alpha[4] = {sentIonoUtc.alpha0, sentIonoUtc.alpha1, sentIonoUtc.alpha2,
                          sentIonoUtc.alpha3};
    const i64 beta[4] = {sentIonoUtc.beta0, sentIonoUtc.beta1, sentIonoUtc.beta2,
                         sentIonoUtc.beta3};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(static_cast<i64>(io.alpha[k]), alpha[k]);
        EXPECT_EQ(static_cast<i64>(io.beta[k]), beta[k]);
    }
    VnAsstUtc u = {};
    ASSERT_TRUE(utc.GetAsstUtc(&u));
    EXPECT_EQ(u.dtls, 13);
    EXPECT_EQ(u.tot, 61440 / 4096);
    EXPECT_EQ(static_cast<i64>(u.a0), sentIonoUtc.a0);
    EXPECT_EQ(static_cast<i64>(u.a1), sentIonoUtc.a1);
}

TEST_F(SkyMessageTest, AlmanacsPlaceTheSatellitesNearTheirOrbits)
{
    // The almanac is the ephemeris without harmonics: kilometres from the truth at toa.
    const GpsSeconds toa = sky->message().almanacWeek() * kWeekS + sky->message().almanacToa();
    for (u8 sv : {3, 19, 24})
    {
        VnChipSim::RawAlmanac a = {};
        ASSERT_TRUE(sky->message().almanac(sv, &a));
        const VnChipSim::SkyRecord* r = sky->records().inForce(sv, toa);
        ASSERT_TRUE(r);
        VnChipSim::SatState truth = VnChipSim::SatelliteAt(r->eph, toa);
        VnChipSim::SkyEphemeris fromAlm = r->eph;
        fromAlm.toe = toa;
        fromAlm.toeOfWeek = sky->message().almanacToa();
        fromAlm.sqrtA = std::ldexp(a.sqrtA, -11);
        fromAlm.e = std::ldexp(a.e, -21);
        fromAlm.i0 = (std::ldexp(a.deltaI, -19) + 0.3) * VNPE_GPS_PI;
        fromAlm.omega0 = std::ldexp(a.omega0, -23) * VNPE_GPS_PI;
        fromAlm.omega = std::ldexp(a.omega, -23) * VNPE_GPS_PI;
        fromAlm.m0 = std::ldexp(a.m0, -23) * VNPE_GPS_PI;
        fromAlm.omegaDot = std::ldexp(a.omegaDot, -38) * VNPE_GPS_PI;
        fromAlm.deltaN = fromAlm.idot = 0.0;
        fromAlm.cuc = fromAlm.cus = fromAlm.crc = fromAlm.crs = fromAlm.cic = fromAlm.cis = 0.0;
        VnChipSim::SatState approx = VnChipSim::SatelliteAt(fromAlm, toa);
        const double d = std::hypot(truth.pos[0] - approx.pos[0], truth.pos[1] - approx.pos[1],
                                    truth.pos[2] - approx.pos[2]);
        EXPECT_LT(d, 5000.0) << "SV " << int(sv);
    }
}

TEST_F(SkyMessageTest, BitEdgesFallOnWhole20MsOfTransmitTime)
{
    // Across a subframe start the preamble's first bit (1) follows the last bit of word 10 (0).
    const GpsSeconds edge = kScenarioWeek * kWeekS + kStartSow + 6.0;
    EXPECT_EQ(sky->navBitAt(7, edge - 1e-6), 0u);
    u32 preamble = 0;
    for (u32 b = 0; b < 8; ++b)
    {
        preamble = preamble << 1 | sky->navBitAt(7, edge + 1e-6 + b * VnChipSim::kNavBitS);
        EXPECT_EQ(sky->navBitAt(7, edge + 1e-6 + b * 0.02),
                  sky->navBitAt(7, edge + (b + 1) * 0.02 - 1e-6));
    }
    EXPECT_EQ(preamble, static_cast<u32>(VnPeNavMsgParser::kPreamble));
}

} // namespace
