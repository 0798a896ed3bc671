#pragma once

// Hostile report sequences for the frame managers, shared by the libFuzzer targets and the
// seeded runs of the test suite. The bytes choose, per step, a satellite and an action: a
// report of real navigation bits (with bit errors, gaps and either stream) so that frames
// lock, a report of any bits (any flags, counts, qualities, time steps forward or back, odd
// second counts), bit aiding, or the eviction and reuse of a satellite state. Only the managers'
// own contracts are kept (ids, at most 50 bits, no bits in a restart report while locked, aiding
// that does not start on a subframe start); anything else must neither stop the engine nor reach
// outside the records. Every delivered subframe comes from a verified lock and goes through the
// navigation-message parser, whose preconditions the frame manager guarantees, and the count of
// satellites in search must match the states.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "RecordingPeIf.h"
#include "support/navdata/NavBitStream.h"
#include "support/navdata/vnpe_navenc.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_waasframemgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"

namespace VnMeTest
{

class FuzzBytes
{
public:
    FuzzBytes(const u8* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return size_ > 0; }
    u8 next()
    {
        if (!size_)
        {
            return 0;
        }
        --size_;
        return *data_++;
    }
    u32 next32()
    {
        u32 v = 0;
        for (int i = 0; i < 4; ++i)
        {
            v = v << 8 | next();
        }
        return v;
    }

private:
    const u8* data_;
    size_t size_;
};

// Forty subframes across the end of a week, as a satellite sends them.
inline const VnPeTest::NavBitStream& RealStream()
{
    static const VnPeTest::NavBitStream stream = []
    {
        std::vector<VnNavSubFrame> subframes;
        for (u32 c = 100790; c < 100830; ++c)
        {
            const u32 tow = c % 100800;
            subframes.push_back(VnPeTest::EncodePage(5, (tow + 4) % 5 + 1, tow, c % 32));
        }
        return VnPeTest::NavBitStream(subframes, 6000000);
    }();
    return stream;
}

// Returns the number of real-bit reports that left their satellite in frame lock (subframes are
// delivered only from verified locks, which hostile sequences seldom keep for long).
inline size_t DriveFrameMgr(const u8* data, size_t size)
{
    const VnPeTest::NavBitStream& real = RealStream();
    size_t cursor[2] = {0, 0};
    FuzzBytes in(data, size);
    RecordingPeIf pe;
    VnPeNavMsgParser parser(nullptr, nullptr, nullptr, nullptr);
    static const u8 kIds[2] = {3, 7};
    VnMeFrameState states[2];
    std::memset(states, 0, sizeof(states));
    pe.onSubframe = [&parser, &states](const VnNavSubFrame& s)
    {
        // Only a verified lock hands subframes on.
        if (!states[s.prn == kIds[0] ? 0 : 1].verified)
        {
            std::abort();
        }
        VnNavSubFrame copy = s;
        parser.Parse(&copy);
    };
    VnMeLinkStats stats;
    VnMeFrameMgr mgr(&pe, &stats);
    u32 now[2] = {6000000, 6000000};
    size_t locked = 0;
    for (int s = 0; s < 2; ++s)
    {
        mgr.InitSv(&states[s], kIds[s], &mgr, nullptr);
    }
    while (in.more())
    {
        const u8 op = in.next();
        const int s = op & 1;
        VnMeFrameState& fs = states[s];
        const u8 action = static_cast<u8>((op >> 1) % 8);
        if (action == 6)
        {
            VnMeBitAid aid{};
            aid.count = in.next();
            const u32 subframe = now[s] / 6000 + 1;
            aid.startMs = subframe * 6000 - 600 * (1 + in.next() % 9);
            for (u32& w : aid.words)
            {
                w = in.next32();
            }
            mgr.SetBitAiding(&fs, aid);
            continue;
        }
        if (action == 7)
        {
            mgr.Release(&fs);
            mgr.InitSv(&fs, kIds[s], &mgr, nullptr);
            continue;
        }
        if (action < 3)
        {
            const u32 n = in.next() % (VnMeNavBits::kMaxGpsBits + 1);
            const u8 skip = in.next();
            cursor[s] += skip < 220 ? 0 : (skip - 219) * 7;
            if (cursor[s] + n > real.size())
            {
                cursor[s] = 0;
            }
            VnMeNavBits r = real.report(kIds[s], cursor[s], n, (op & 0x40) != 0);
            const u8 damage = in.next();
            if (n > 0 && damage < 64)
            {
                r.data[damage % 2] ^= 1u << (damage % 32); // a bit error
                r.quality[damage % 2] |= (op & 0x80) ? 1u << (damage % 16) : 0u;
            }
            cursor[s] += n;
            now[s] = r.timeMs;
            mgr.AddBits(&fs, r);
            locked += fs.state == VnMeFrameMgr::kLock ? 1u : 0u;
            continue;
        }
        VnMeNavBits r;
        std::memset(&r, 0, sizeof(r));
        r.svId = kIds[s];
        r.flags = in.next() & 0x1Fu;
        r.flags2 = in.next();
        r.count = static_cast<u8>(in.next() % (VnMeNavBits::kMaxGpsBits + 1));
        const u8 step = in.next();
        // Mostly the next interval; sometimes a jump, sometimes back in time.
        if (step < 200)
        {
            now[s] += 20u * r.count + (step % 5) * 20u;
        }
        else if (step < 230)
        {
            now[s] += 600u * (step - 199) * 37u;
        }
        else
        {
            now[s] -= 20u * (step - 229);
        }
        r.timeMs = now[s];
        r.timeS = now[s] / 1000.0;
        if (op & 0x80)
        {
            u32 hi = in.next32();
            u32 lo = in.next32();
            u64 bits = static_cast<u64>(hi) << 32 | lo;
            std::memcpy(&r.timeS, &bits, sizeof(bits)); // any double, NaN and infinities too
        }
        for (u32 w = 0; w < 2; ++w)
        {
            r.data[w] = in.next32();
            r.quality[w] = (op & 0x40) ? in.next32() : 0u;
        }
        if (fs.state == VnMeFrameMgr::kLock && (r.flags & VnMeNavBits::kRestart))
        {
            r.count = 0;
        }
        mgr.AddBits(&fs, r);
    }
    u8 searching = 0;
    for (const VnMeFrameState& fs : states)
    {
        searching = static_cast<u8>(searching + (fs.state == VnMeFrameMgr::kSearch ? 1 : 0));
    }
    if (searching != mgr.SatellitesInSearch())
    {
        std::abort();
    }
    return locked;
}

inline void DriveWaas(const u8* data, size_t size)
{
    FuzzBytes in(data, size);
    RecordingPeIf pe;
    VnMeWaasFrameMgr waas;
    waas.SetPeIf(&pe);
    u32 now = 1000;
    while (in.more())
    {
        VnMeNavBits r;
        std::memset(&r, 0, sizeof(r));
        r.svId = static_cast<u16>(33 + in.next() % 19);
        const u8 sizeByte = in.next();
        r.count = sizeByte < 240 ? 250 : sizeByte;
        now += 1000;
        r.timeMs = now;
        const bool repeat = (sizeByte & 1) != 0 && !pe.waas.empty();
        for (u32 w = 0; w < VnMeNavBits::kWords; ++w)
        {
            // Half the reports carry the last message again, shifted: real boundaries to find.
            r.data[w] = repeat ? pe.waas.back().msg[w] ^ (in.next() == 0 ? 1u : 0u) : in.next32();
        }
        waas.AddBits(r);
        if (waas.Found() && (waas.Message()[7] & 0x3Fu) != 0)
        {
            std::abort();
        }
    }
}

} // namespace VnMeTest
