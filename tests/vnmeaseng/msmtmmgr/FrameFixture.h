#pragma once

// A frame manager with one satellite's frame state, fed with the real broadcast ephemeris of
// PRN 1 of the test data as 50 bit/s streams; subframes go through the navigation-message
// parser into the ephemeris manager of the ephemeris tests.

#include <gtest/gtest.h>

#include <vector>

#include "RecordingPeIf.h"
#include "support/navdata/NavBitStream.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnposeng/asstmgr/vnpe_ephmgr_fixture.h"

namespace VnMeTest
{

class FrameTest : public VnPeTest::EphMgrTest
{
protected:
    static constexpr u32 kStartMs = 2000000; // local ms of the first bit sent

    void SetUp() override
    {
        EphMgrTest::SetUp();
        SetTimeAt(eph.toe * 16 - 600);
        pe.onSubframe = [this](const VnNavSubFrame& s)
        {
            VnNavSubFrame copy = s;
            parser.Parse(&copy);
        };
        frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
        firstTow = eph.toe * 16 / 6 + 1;
    }

    // Subframes from the one whose HOW carries towCount on: 1-3 the ephemeris, 4-5 pages.
    std::vector<VnNavSubFrame> Subframes(u32 towCount, u32 count, const VnAsstEph* e = nullptr)
    {
        u32 data[3][10];
        VnPeTest::EphDataWords(e ? *e : eph, kWeek % 1024, data);
        std::vector<VnNavSubFrame> out;
        for (u32 c = towCount; c < towCount + count; ++c)
        {
            const u32 tow = c % VnMeNavWord::kTowCounts;
            const u32 id = VnMeNavWord::SubframeIdOf(tow);
            out.push_back(id <= 3 ? VnPeTest::EncodeSubframe(prn, id, tow, data[id - 1])
                                  : VnPeTest::EncodePage(prn, id, tow, 25 + (c / 5) % 8));
        }
        return out;
    }

    // Reports of `per` bits of one stream over bits [first, last).
    void Feed(const VnPeTest::NavBitStream& s, size_t first, size_t last, bool streamA = true,
              u32 per = 50)
    {
        for (size_t b = first; b < last; b += per)
        {
            u32 n = static_cast<u32>(last - b < per ? last - b : per);
            frames.AddBits(&fs, s.report(static_cast<u16>(prn), b, n, streamA));
        }
    }

    // Both streams of every interval, stream A first.
    void FeedBoth(const VnPeTest::NavBitStream& a, const VnPeTest::NavBitStream& b, size_t first,
                  size_t last, u32 per = 50)
    {
        for (size_t k = first; k < last; k += per)
        {
            u32 n = static_cast<u32>(last - k < per ? last - k : per);
            frames.AddBits(&fs, a.report(static_cast<u16>(prn), k, n, true));
            frames.AddBits(&fs, b.report(static_cast<u16>(prn), k, n, false));
        }
    }

    // The delivered record matches the sent subframe word for word.
    void ExpectDelivered(const VnNavSubFrame& got, const VnNavSubFrame& sent, u32 boundaryMs)
    {
        EXPECT_EQ(got.prn, prn);
        EXPECT_EQ(got.id, sent.id);
        EXPECT_EQ(got.tow, sent.tow);
        EXPECT_EQ(got.localTime, boundaryMs);
        for (u32 w = 0; w < 10; ++w)
        {
            EXPECT_EQ(got.words[w], VnPeTest::DeliveredWord(sent, w)) << "word " << w + 1;
        }
    }

    RecordingPeIf pe;
    VnMeLinkStats stats;
    VnMeFrameMgr frames{&pe, &stats};
    VnMeFrameState fs{};
    u32 firstTow = 0;
};

} // namespace VnMeTest
