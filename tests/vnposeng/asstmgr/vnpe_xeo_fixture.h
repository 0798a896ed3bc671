/*
 * Shared fixture for the predicted-orbit tests. SetUp draws three satellites' orbits from a RINEX
 * navigation file. The helpers build a plain file, feed it to a fresh reader whole or in chunks,
 * and then query the ephemeris store through Held or Snapshot. A test typically builds a file,
 * calls Read with a reference time and checks what the store holds. Between reads in one test,
 * tests call eph.Reset and xeo.Clear.
 */
#pragma once

// Predicted-orbit files through a reader into the ephemeris and SBAS stores: three real broadcast
// ephemerides (RINEX test file) as orbits, the read in chunks, what the stores then hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "support/navdata/vnpe_xeoenc.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnPeTest
{
// Default reference time handed to the reader, in seconds: 1316 weeks of 604800 s plus 345600 s.
// Record times in the tests are offsets from it.
const u32 kRef = 1316u * 604800u + 345600u;

inline std::vector<u32> Words(const VnAsstEph& e)
{
    // Copies the record's bytes into 36 zeroed words, the form the delta helpers take. The record
    // must fit in 144 bytes, and words past its size stay zero.
    std::vector<u32> w(36, 0);
    std::memcpy(w.data(), &e, sizeof(e));
    return w;
}

class XeoTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        std::vector<VnChipSim::NavRecord> all = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_GE(all.size(), 3u);
        for (const VnChipSim::NavRecord& r : all)
        {
            VnAsstEph e = RinexToAsst(r);
            e.predicted = 1;
            // Only the first record met for each satellite is kept, up to three, so the three
            // orbits belong to different PRNs.
            bool seen = false;
            for (const VnAsstEph& o : orbits)
            {
                seen = seen || o.svIndex == e.svIndex;
            }
            if (!seen && orbits.size() < 3)
            {
                orbits.push_back(e);
            }
        }
        ASSERT_EQ(orbits.size(), 3u);
        logger.enableAll();
    }

    // Feeds the file in chunks of the given size (0: whole) and ends the read.
    u32 Read(const std::string& file, size_t chunk = 0, u32 ref = kRef)
    {
        // A fresh reader per call, given the manager and the reference time that decides which
        // record is selected.
        VnPeXeoReader reader(&xeo, ref);
        const u8* p = reinterpret_cast<const u8*>(file.data());
        size_t step = chunk ? chunk : file.size();
        // With chunk 4 and a 10-byte file the reader gets 4, 4 and 2 bytes. Chunk 0 falls back to
        // a single feed of the whole file.
        for (size_t at = 0; at < file.size(); at += step)
        {
            reader.FeedXeoData(p + at, static_cast<u32>(std::min(step, file.size() - at)));
        }
        return reader.BytesTaken();
    }

    std::string PlainFile(const std::vector<XeoRecord>& records, u32 format = 1, u32 method = 0)
    {
        XeoOrbitBlock b;
        b.format = format;
        b.method = method;
        // Any nonzero method also gets two key entries, so only method 0 files lack a key section.
        if (method != 0)
        {
            b.keyEntries = {{3, 99}, {7, 0}};
        }
        b.records = records;
        return XeoFile(XeoBlock(kXeoTagOrbits, XeoOrbitBody(b)));
    }

    bool Held(const VnAsstEph& e, VnAsstEph* out = nullptr)
    {
        // PRNs are one above the zero-based svIndex. A held orbit must also come from the
        // predicted source, checked as a non-fatal expectation.
        u32 prn = e.svIndex + 1;
        if (!eph.IsPresent(prn))
        {
            return false;
        }
        u32 source = 0;
        EXPECT_TRUE(eph.GetSource(prn, &source));
        EXPECT_EQ(source, static_cast<u32>(VNPE_SRC_PREDICTED));
        VnAsstEph got{};
        VnPeEphToAsst(eph.Packed(prn), &got);
        if (out)
        {
            *out = got;
        }
        return true;
    }

    // The orbits the store holds, as comparable text.
    std::string Snapshot()
    {
        std::string s;
        // Walks PRNs 1 to 32 in order and appends the raw bytes of each present orbit. Two
        // snapshots are therefore equal only if the same satellites hold the same contents.
        for (u32 i = 0; i < 32; ++i)
        {
            VnAsstEph got{};
            if (eph.IsPresent(i + 1))
            {
                VnPeEphToAsst(eph.Packed(i + 1), &got);
                s.append(reinterpret_cast<const char*>(&got), sizeof(got));
            }
        }
        return s;
    }

    std::vector<VnAsstEph> orbits;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    // Members are built in declaration order, so time and settings exist before eph takes their
    // addresses, and eph, waas and settings exist before xeo does. Reordering them would hand out
    // pointers to objects not yet built.
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeWaasMgr waas;
    VnPeXeoMgr xeo{&eph, &waas, &settings};
};

} // namespace VnPeTest
