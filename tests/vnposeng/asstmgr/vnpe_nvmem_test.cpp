// Non-volatile storage over the real managers: a file is taken whole or not at all, written in
// its order with its digest, and read back into the same stores.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/engine/NvFile.h"
#include "support/engine/NvStores.h"
#include "support/navdata/vnpe_almfromeph.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/asstmgr/vnpe_nvmem.h"

using namespace VnTest;
using namespace VnPeTest;

namespace
{
const u16 kWeek = 1316; // the RINEX file's week (2005-04-02)
const u32 kLms = NvStores::kChipLms;
const u32 kCounter = 70000;
const VnAsstPos kHome = {35.16, 139.61, 70.0, 50.0, 80.0};

// What a read left in the stores, for comparing reads.
struct Held
{
    u32 ephWords[2];
    u32 almWords[2];
    f64 lla[3];
    i16 oscPpb;
    bool iono, utc, time;

    explicit Held(NvStores& s)
    {
        VnSet eph;
        for (u32 prn = 1; prn <= 32; ++prn)
        {
            if (s.asst().m_eph.IsPresent(prn))
            {
                eph.Add(prn);
            }
        }
        ephWords[0] = eph.LowWord();
        ephWords[1] = eph.HighWord();
        almWords[0] = s.asst().m_alm.Present().LowWord();
        almWords[1] = s.asst().m_alm.Present().HighWord();
        lla[0] = lla[1] = lla[2] = 0.0;
        s.asst().m_refPos.GetLla(lla);
        oscPpb = s.asst().m_osc.GetOffsetPpb();
        VnAsstIono io;
        VnAsstUtc ut;
        iono = s.asst().m_iono.GetAsstIono(&io);
        utc = s.asst().m_utc.GetAsstUtc(&ut);
        time = s.time().IsTimeValid();
    }
    bool operator==(const Held& o) const
    {
        return ephWords[0] == o.ephWords[0] && ephWords[1] == o.ephWords[1] &&
               almWords[0] == o.almWords[0] && almWords[1] == o.almWords[1] && lla[0] == o.lla[0] &&
               lla[1] == o.lla[1] && lla[2] == o.lla[2] && oscPpb == o.oscPpb && iono == o.iono &&
               utc == o.utc && time == o.time;
    }
};

class NvMemTest : public EngineTest
{
protected:
    void SetUp() override
    {
        logger.enableAll();
        const std::string path = TestDataPath("rinex/07590920.05n");
        std::vector<VnChipSim::NavRecord> all = ReadRinexNav(path);
        ASSERT_FALSE(all.empty());
        // One ephemeris per PRN, all of the first one's issue time.
        for (const VnChipSim::NavRecord& e : all)
        {
            bool seen = false;
            for (const VnChipSim::NavRecord& k : ephs)
            {
                seen = seen || k.prn == e.prn;
            }
            if (!seen && e.toe == all.front().toe && ephs.size() < 4)
            {
                ephs.push_back(e);
            }
        }
        ASSERT_GE(ephs.size(), 3u);
        for (const VnChipSim::NavRecord& e : all)
        {
            if (e.toe == all.front().toe && e.prn != ephs[0].prn && e.prn != ephs[1].prn &&
                e.prn != ephs[2].prn && (ephs.size() < 4 || e.prn != ephs[3].prn))
            {
                spare = e;
            }
        }
        ASSERT_NE(spare.prn, 0);
        ASSERT_TRUE(ReadRinexNavHeader(path, &header));
        nowMs = static_cast<u32>(ephs[0].toe) * 1000u;
        VnPeTimeManager::SetUtcOffset(0);
    }
    void TearDown() override { VnPeTimeManager::SetUtcOffset(0); }

    // An engine that knows its time and holds one item of every stored kind, written to the file;
    // its chip came up holding the unit byte given.
    void WriteFull(NvStores& a, u8 chipByte = 0)
    {
        a.ChipStart(chipByte, kCounter);
        ASSERT_TRUE(a.HostTime(kWeek, nowMs));
        for (const VnChipSim::NavRecord& e : ephs)
        {
            ASSERT_TRUE(a.asst().m_eph.SetAsstEph(RinexToAsst(e), VNPE_SRC_HOST));
            ASSERT_TRUE(a.asst().m_alm.SetAsstAlm(AlmanacFromEph(e)));
        }
        a.asst().m_refPos.SetRefPos(kHome, VNPE_REFPOS_HOST, nullptr);
        ASSERT_TRUE(a.asst().m_osc.SetOscOff(1.5e-7, 5e-8));
        ASSERT_TRUE(a.asst().m_iono.SetAsstIono(Iono()));
        ASSERT_TRUE(a.asst().m_utc.SetAsstUtc(Utc()));
        a.nv().WriteNow();
        ASSERT_EQ(file.writes, 1);
        unitByte = a.callbacks.NvDigest()[0];
        file.readCalls = 0;
        file.writes = 0;
        host.clearLog();
        VnPeTimeManager::SetUtcOffset(0); // the write's read-back took it: a process-wide value
    }

    VnAsstIono Iono() const
    {
        const int alphaExp[4] = {30, 27, 24, 24};
        const int betaExp[4] = {11, 14, 16, 16};
        VnAsstIono io = {};
        for (u32 k = 0; k < 4; ++k)
        {
            io.alpha[k] = static_cast<i8>(std::lround(std::ldexp(header.alpha[k], alphaExp[k])));
            io.beta[k] = static_cast<i8>(std::lround(std::ldexp(header.beta[k], -betaExp[k])));
        }
        return io;
    }
    VnAsstUtc Utc() const
    {
        VnAsstUtc ut = {};
        ut.a0 = static_cast<i32>(std::lround(std::ldexp(header.a0, 30)));
        ut.a1 = static_cast<i32>(std::lround(std::ldexp(header.a1, 50)));
        ut.tot = static_cast<u8>(header.tot / 4096);
        ut.wnt = static_cast<u8>(header.week & 0xFF);
        ut.dtls = static_cast<i8>(header.leapSeconds);
        ut.wnlsf = static_cast<u8>((kWeek - 20) & 0xFF);
        ut.dn = 5;
        ut.dtlsf = static_cast<i8>(header.leapSeconds);
        return ut;
    }

    bool EphPresent(NvStores& s, int prn)
    {
        return s.asst().m_eph.IsPresent(static_cast<u32>(prn));
    }

    // The file's lines (with their ends), by the record tag they carry.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            out.push_back(text.substr(at, end - at));
            at = end;
        }
        return out;
    }
    static std::string Tag(const std::string& line) { return line.substr(3, 2); }
    // The first byte of a file's digest: its unit byte.
    static u8 UnitByteOf(const std::string& text)
    {
        const std::vector<std::string> lines = Lines(text);
        VnSlogDecoder decoder;
        VnSlogRecord* record = lines.empty() ? nullptr : decoder.FeedLine(lines.back().c_str());
        return record && record->Type() == VN_SLOG_MD ? record->GetU8() : 0;
    }

    NvFile file;
    std::vector<VnChipSim::NavRecord> ephs;
    VnChipSim::NavRecord spare = {};
    VnChipSim::NavHeader header = {};
    u32 nowMs = 0;
    u8 unitByte = 0;
};

TEST_F(NvMemTest, TheFileHoldsEachKindInItsOrderAndEndsWithTheDigest)
{
    NvStores a;
    WriteFull(a);
    // One sequence: the read-back (check only: there was no file), then open, lines, close.
    ASSERT_GE(file.events.size(), 4u);
    EXPECT_EQ(file.events.substr(0, 2), "r0");
    EXPECT_EQ(file.events.find_first_not_of('1', 2), file.events.size() - 1);
    EXPECT_EQ(file.events.back(), '2');
    const std::string order = "tr ef ps oo am io ut md";
    std::string seen;
    for (const std::string& line : Lines(file.text))
    {
        const std::string tag = Tag(line);
        if (seen.size() < 2 || seen.substr(seen.size() - 2) != tag)
        {
            seen += (seen.empty() ? "" : " ") + tag;
        }
    }
    EXPECT_EQ(seen, order);
    EXPECT_EQ(NvFile::WithDigest(NvFile::Body(file.text)), file.text);
    // The digest's first byte is what the chip keeps for the next start.
    EXPECT_EQ(a.time().GetRtcByte(), unitByte);
}

TEST_F(NvMemTest, ARoundTripWithTheSameUnitByteTakesEverythingBack)
{
    NvStores a;
    WriteFull(a);
    NvStores b;
    b.ChipStart(unitByte, kCounter + 60000);
    EXPECT_EQ(b.Read(), file.text.size());
    EXPECT_TRUE(b.nv().IntegrityOk());
    EXPECT_TRUE(b.nv().UnitOk());
    EXPECT_EQ(file.readCalls, 2); // the check, then the records
    EXPECT_EQ(file.writes, 0);
    EXPECT_FALSE(host.logged(" OSC cleared "));
    EXPECT_FALSE(host.logged("Bad NVMEM"));
    EXPECT_TRUE(b.time().IsTimeValid());
    for (const VnChipSim::NavRecord& e : ephs)
    {
        EXPECT_TRUE(EphPresent(b, e.prn)) << e.prn;
        EXPECT_TRUE(b.asst().m_alm.Present().IsMember(static_cast<u32>(e.prn))) << e.prn;
    }
    Held held(b);
    EXPECT_NEAR(held.lla[0], kHome.latitudeDeg, 1e-6);
    EXPECT_NEAR(held.lla[1], kHome.longitudeDeg, 1e-6);
    EXPECT_EQ(held.oscPpb, 150);
    EXPECT_TRUE(held.iono);
    EXPECT_TRUE(held.utc);
    // Leap seconds come last, from the UTC record, at the recovered time.
    EXPECT_EQ(VnPeTimeManager::GetUtcOffsetMs(), header.leapSeconds * 1000);
}

TEST_F(NvMemTest, AnotherUnitByteClearsTheOscillatorAndTimeUnlessTheMaskKeepsThem)
{
    struct Case
    {
        u32 mask;
        bool oscCleared;
    };
    const Case cases[] = {
        {0, true}, {VnNvMemImpl::kIgnoreOsc, false}, {VnNvMemImpl::kKeepOsc, false}};
    NvStores a;
    WriteFull(a);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        host.clearLog();
        NvStores b;
        file.ignoreMask = c.mask;
        b.ChipStart(static_cast<u8>(unitByte + 1), kCounter + 60000);
        b.Read();
        EXPECT_TRUE(b.nv().IntegrityOk());
        EXPECT_FALSE(b.nv().UnitOk());
        EXPECT_TRUE(host.logged(" Unit ID mismatch detected (" +
                                std::to_string(static_cast<u8>(unitByte + 1)) +
                                " != " + std::to_string(unitByte) + ")\n"));
        EXPECT_EQ(host.logged(" OSC cleared \n"), c.oscCleared);
        EXPECT_FALSE(b.time().IsTimeValid()); // only the stored time: it goes
        EXPECT_EQ(b.time().GetRtcByte(), unitByte);
        // The rest is kept.
        EXPECT_TRUE(b.asst().m_alm.Present().IsMember(static_cast<u32>(ephs[0].prn)));
        EXPECT_TRUE(Held(b).iono);
        EXPECT_FALSE(host.logged("Bad NVMEM"));
    }
}

// The chip keeps the unit byte of the last write whose own reached it. A file written as the
// chip's line failed (the host ending the engine) names in its time record the byte the chip
// kept: the same chip, its clock running on, takes that file as its own. Another chip, a chip
// whose clock stopped and a file of the older form without the byte are told apart as before.
TEST_F(NvMemTest, AFileWhoseUnitByteNeverReachedTheChipIsStillTheSameChips)
{
    const u8 kHeld = 0x5A; // the chip's byte from the write before
    NvStores a;
    WriteFull(a, kHeld);
    const std::string written = file.text;
    ASSERT_NE(unitByte, kHeld);
    // The older form: the same time as version 3 was written before, its digest made anew.
    std::string older;
    for (const std::string& line : Lines(NvFile::Body(written)))
    {
        VnSlogDecoder decoder;
        VnSlogRecord* record = decoder.FeedLine(line.c_str());
        VnPeSavedTime t = {};
        if (!record || !VnPeTimeManager::ReadTime(*record, &t))
        {
            older += line;
            continue;
        }
        VnSlogRecord time(VN_SLOG_TR, 3);
        time.PutI32(static_cast<i32>(t.unc));
        time.PutI32(static_cast<i32>(t.refLms));
        time.PutI32(static_cast<i32>(t.refMs));
        time.PutU16(t.refWeek);
        time.PutI32(static_cast<i32>(t.counterLow));
        time.PutU16(t.counterHigh);
        older += NvLines(time);
    }
    older = NvFile::WithDigest(older);
    const u8 olderUnit = UnitByteOf(older);
    const u8 other = static_cast<u8>(kHeld + 1);
    ASSERT_NE(olderUnit, kHeld);
    ASSERT_NE(other, unitByte);

    struct Case
    {
        const char* name;
        const std::string* text;
        u8 rtc;
        bool clockRan;
        bool same;
    };
    const Case cases[] = {
        {"the same chip, the file's byte lost on the way", &written, kHeld, true, true},
        {"the same chip, told the file's byte", &written, unitByte, true, true},
        {"another chip", &written, other, true, false},
        {"a chip whose clock stopped", &written, kHeld, false, false},
        {"the older form, the chip not told its byte", &older, kHeld, true, false},
        {"the older form, the chip told its byte", &older, olderUnit, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.clearLog();
        file.text = *c.text;
        const u8 fileUnit = UnitByteOf(file.text);
        NvStores b;
        b.ChipStart(c.rtc, kCounter + 60000, c.clockRan);
        b.Read();
        EXPECT_TRUE(b.nv().IntegrityOk());
        EXPECT_EQ(b.nv().UnitOk(), c.same);
        EXPECT_EQ(host.logged(" Unit ID mismatch detected ("), !c.same);
        EXPECT_EQ(host.logged(" OSC cleared \n"), !c.same);
        EXPECT_EQ(Held(b).oscPpb, c.same ? 150 : 0);
        // The stored time taken from the chip's running clock, and kept.
        EXPECT_EQ(b.time().IsTimeValid(), c.same && c.clockRan);
        EXPECT_EQ(EphPresent(b, ephs[0].prn), c.clockRan);
        EXPECT_EQ(b.time().GetRtcByte(), fileUnit);
    }
}

TEST_F(NvMemTest, AFileThatFailsItsCheckChangesNothingAndIsWrittenAnew)
{
    NvStores a;
    WriteFull(a);
    const std::string good = file.text;
    std::vector<std::string> lines = Lines(good);
    std::vector<std::string> bad;
    // One character of an ephemeris line changed.
    for (size_t k = 0; k < lines.size(); ++k)
    {
        if (Tag(lines[k]) == "ef")
        {
            std::string altered = good;
            size_t at = good.find(lines[k]) + 20;
            altered[at] = altered[at] == 'A' ? 'B' : 'A';
            bad.push_back(altered);
            break;
        }
    }
    bad.push_back(""); // empty
    // Cut after each line but the last.
    std::string cut;
    for (size_t k = 0; k + 1 < lines.size(); ++k)
    {
        cut += lines[k];
        bad.push_back(cut);
    }
    bad.push_back(good.substr(0, good.size() - 1)); // the digest line's end missing
    bad.push_back("missing");
    for (const std::string& text : bad)
    {
        SCOPED_TRACE(text.size());
        host.clearLog();
        NvStores b;
        b.ChipStart(unitByte, kCounter + 60000);
        // A host time and ephemeris given before the read survive it.
        ASSERT_TRUE(b.HostTime(kWeek, nowMs));
        ASSERT_TRUE(b.asst().m_eph.SetAsstEph(RinexToAsst(spare), VNPE_SRC_HOST));
        file.text = text;
        file.present = text != "missing";
        file.readCalls = 0;
        file.writes = 0;
        b.Read();
        EXPECT_FALSE(b.nv().IntegrityOk());
        EXPECT_TRUE(host.logged(" Bad NVMEM integrity detected\n"));
        EXPECT_EQ(file.readCalls, 1); // no second pass and no read-back before the rewrite
        EXPECT_EQ(file.writes, 1);
        EXPECT_TRUE(EphPresent(b, spare.prn));
        EXPECT_TRUE(b.time().IsTimeValid());
        for (const VnChipSim::NavRecord& e : ephs)
        {
            EXPECT_FALSE(EphPresent(b, e.prn)) << e.prn;
        }
        EXPECT_FALSE(Held(b).iono);
        // The rewrite holds what the engine has and verifies at the next read.
        host.clearLog();
        b.Read();
        EXPECT_TRUE(b.nv().IntegrityOk());
        EXPECT_TRUE(b.nv().UnitOk());
        EXPECT_FALSE(host.logged("Bad NVMEM"));
    }
}

// The second pass is hashed again before anything of it is applied: a file that another writer
// replaced between the passes, itself whole, is refused as a whole and left for the next read.
TEST_F(NvMemTest, AFileThatChangesBetweenThePassesIsRefusedWhole)
{
    NvStores a;
    WriteFull(a);
    const std::string good = file.text;
    // The same file without its first ephemeris record, with its own good digest.
    std::string shorter;
    for (const std::string& line : Lines(NvFile::Body(good)))
    {
        if (Tag(line) != "ef" || shorter.find("@^@ef") != std::string::npos)
        {
            shorter += line;
        }
    }
    // One character of the ionosphere line changed, with its own good digest.
    std::string altered = NvFile::Body(good);
    const size_t at = altered.find("@^@io") + 20;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    const std::string changed[] = {NvFile::WithDigest(shorter), NvFile::WithDigest(altered),
                                   good.substr(0, good.size() / 2)};
    for (const std::string& then : changed)
    {
        SCOPED_TRACE(then.size());
        host.clearLog();
        NvStores b(&FakeHost::memAlloc, &FakeHost::memFree);
        b.ChipStart(unitByte, kCounter + 60000);
        file.text = good;
        file.thenText = then;
        file.readCalls = 0;
        file.writes = 0;
        b.Read();
        EXPECT_EQ(file.readCalls, 2);
        EXPECT_FALSE(b.nv().IntegrityOk());
        EXPECT_TRUE(host.logged(" NVMEM changed between its reads\n"));
        EXPECT_EQ(file.writes, 0);
        EXPECT_EQ(host.liveBlocks(), 0u);
        for (const VnChipSim::NavRecord& e : ephs)
        {
            EXPECT_FALSE(EphPresent(b, e.prn)) << e.prn;
        }
        EXPECT_FALSE(Held(b).iono);
        EXPECT_FALSE(b.time().IsTimeValid());
    }
    // Unchanged, the block is handed back once the records are in.
    NvStores c(&FakeHost::memAlloc, &FakeHost::memFree);
    c.ChipStart(unitByte, kCounter + 60000);
    file.text = good;
    c.Read();
    EXPECT_TRUE(c.nv().IntegrityOk());
    EXPECT_TRUE(EphPresent(c, ephs[0].prn));
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// Without memory for the second pass nothing is applied, and the file stays for the next read.
TEST_F(NvMemTest, WithoutMemoryForTheSecondPassNothingIsAppliedAndTheFileStays)
{
    NvStores a;
    WriteFull(a);
    const std::string good = file.text;
    NvStores b(&FakeHost::memAlloc, &FakeHost::memFree);
    b.ChipStart(unitByte, kCounter + 60000);
    host.failAllocation(1);
    b.Read();
    EXPECT_EQ(file.readCalls, 1);
    EXPECT_EQ(file.writes, 0);
    EXPECT_EQ(file.text, good);
    EXPECT_TRUE(host.logged(" NVMEM not read: no memory\n"));
    EXPECT_FALSE(EphPresent(b, ephs[0].prn));
}

TEST_F(NvMemTest, LinesAfterTheDigestLineAreNotApplied)
{
    NvStores a;
    WriteFull(a);
    NvStores c;
    ASSERT_TRUE(c.HostTime(kWeek, nowMs));
    ASSERT_TRUE(c.asst().m_eph.SetAsstEph(RinexToAsst(spare), VNPE_SRC_HOST));
    NvLineSink extra;
    c.asst().m_eph.WriteEph(static_cast<u32>(spare.prn), &extra);
    file.text += extra.text;

    NvStores b;
    b.ChipStart(unitByte, kCounter + 60000);
    EXPECT_EQ(b.Read(), file.text.size());
    EXPECT_TRUE(b.nv().IntegrityOk());
    EXPECT_TRUE(EphPresent(b, ephs[0].prn));
    EXPECT_FALSE(EphPresent(b, spare.prn));
}

TEST_F(NvMemTest, WithTimeUnknownTimeBoundRecordsAreSkippedButTheTimeLineIsRead)
{
    NvStores a;
    WriteFull(a);
    NvStores b;
    b.time().SetRtcByte(unitByte); // no running clock: the stored time cannot be recovered
    b.Read();
    EXPECT_TRUE(b.nv().IntegrityOk());
    EXPECT_FALSE(b.time().IsTimeValid());
    EXPECT_TRUE(host.logged("RecoverFromSleep") || host.logged("Write NVRAM Time("));
    for (const char* skip : {" Skip reading eph\n", " Skip reading ref pos\n",
                             " Skip reading iono\n", " Skip reading utc\n"})
    {
        EXPECT_TRUE(host.logged(skip)) << skip;
    }
    EXPECT_FALSE(host.logged(" Skip reading alm\n"));
    EXPECT_FALSE(EphPresent(b, ephs[0].prn));
    EXPECT_FALSE(Held(b).iono);
    EXPECT_TRUE(b.asst().m_alm.Stale().IsMember(static_cast<u32>(ephs[0].prn)));
}

TEST_F(NvMemTest, AWriteReadsTheVerifiedFileBackWhateverTheTime)
{
    NvStores a;
    WriteFull(a);
    NvStores c; // time unknown, nothing held
    file.events.clear();
    c.nv().WriteNow();
    // Both passes of the read-back end before the write opens.
    EXPECT_EQ(file.events.substr(0, 3), "rr0");
    EXPECT_EQ(file.events.back(), '2');
    EXPECT_EQ(file.writes, 1);
    EXPECT_TRUE(EphPresent(c, ephs[0].prn));
    EXPECT_TRUE(Held(c).iono);
    EXPECT_NE(file.text.find("@^@ef"), std::string::npos);
    EXPECT_FALSE(host.logged("Bad NVMEM"));
    EXPECT_FALSE(host.logged(" OSC cleared "));
}

TEST_F(NvMemTest, IgnoringReferencePositionsAlsoForgetsTheStoredTime)
{
    NvStores s;
    s.time().SetCurentAsicLms(kLms);
    s.time().SetCurentAsicLms(kLms, kWeek, nowMs, 1000000); // a time of the clock: resettable
    s.nv().SetDataToIgnore(VnNvMemImpl::kIgnoreRefPos);
    EXPECT_TRUE(host.logged("VnNvMem::SetDataToIgnore(0x1[0x5])\n"));
    EXPECT_EQ(s.nv().Status(), 0x5u);
    EXPECT_FALSE(s.time().IsTimeValid());

    // Time the engine has from elsewhere is not the stored time: it stays.
    NvStores h;
    h.time().SetCurentAsicLms(kLms);
    ASSERT_TRUE(h.HostTime(kWeek, nowMs));
    h.nv().SetDataToIgnore(VnNvMemImpl::kIgnoreRefPos);
    EXPECT_TRUE(h.time().IsTimeValid());
}

TEST_F(NvMemTest, IgnoringDefaultsTurnsSbasOffAndSkipsTheBuiltInAlmanac)
{
    NvStores plain;
    plain.Read();
    EXPECT_EQ(plain.asst().m_alm.Stale().Count(), 31u);

    NvStores s;
    ASSERT_NE(s.settings.m_sbasMode, 0u);
    s.nv().SetDataToIgnore(VnNvMemImpl::kIgnoreDefaults);
    EXPECT_EQ(s.settings.m_sbasMode, 0u);
    EXPECT_EQ(s.nv().GetNvFlags() & VnPeNvFlagsIf::kSingleShotLike, 0x40u);
    s.Read();
    EXPECT_TRUE(s.asst().m_alm.Stale().IsEmpty());
    EXPECT_TRUE(s.asst().m_alm.Present().IsEmpty());
}

TEST_F(NvMemTest, IgnoringUtcKeepsTheLeapSecondsAsTheyWere)
{
    NvStores a;
    WriteFull(a);
    NvStores b;
    file.ignoreMask = VnNvMemImpl::kIgnoreUtc;
    b.ChipStart(unitByte, kCounter + 60000);
    b.Read();
    EXPECT_TRUE(host.logged(" Skip reading utc\n"));
    EXPECT_EQ(VnPeTimeManager::GetUtcOffsetMs(), 0);
}

TEST_F(NvMemTest, ChunksAndLineEndsDoNotChangeWhatIsRead)
{
    NvStores a;
    WriteFull(a);
    std::string lf = file.text;
    std::string crlf;
    for (char ch : lf)
    {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    NvStores ref;
    ref.ChipStart(unitByte, kCounter + 60000);
    ref.Read();
    const Held expected(ref);
    ASSERT_TRUE(expected.iono);
    for (const std::string* text : {&lf, &crlf})
    {
        for (size_t chunk : {1u, 7u, 128u, 0u})
        {
            SCOPED_TRACE(std::to_string(chunk) + (text == &crlf ? " CR LF" : " LF"));
            file.text = *text;
            file.chunk = chunk;
            NvStores b;
            b.ChipStart(unitByte, kCounter + 60000);
            EXPECT_EQ(b.Read(), text->size());
            EXPECT_TRUE(b.nv().IntegrityOk());
            EXPECT_TRUE(Held(b) == expected);
        }
    }
}

TEST_F(NvMemTest, ALineOf400CharactersDoesNotDecode)
{
    NvStores a;
    WriteFull(a);
    std::string body = NvFile::Body(file.text);
    const std::string line = Lines(body)[0]; // the time line
    ASSERT_EQ(Tag(line), "tr");
    std::string longLine =
        line.substr(0, line.size() - 1) + std::string(400 - line.size() + 1, 'A');
    ASSERT_EQ(longLine.size(), 400u);
    body.replace(0, line.size(), longLine + "\n");
    file.text = NvFile::WithDigest(body);

    NvStores b;
    b.ChipStart(unitByte, kCounter + 60000);
    b.Read();
    EXPECT_TRUE(b.nv().IntegrityOk());
    EXPECT_FALSE(b.time().IsTimeValid()); // the time line was lost, so nothing time-bound
    EXPECT_TRUE(host.logged(" Skip reading eph\n"));
}

TEST_F(NvMemTest, StoredTextNeverStopsTheEngine)
{
    NvStores a;
    WriteFull(a);
    std::string body = NvFile::Body(file.text);
    VnSlogRecord deletion(VN_SLOG_EB, 1); // kind 21: ignored in the file
    deletion.PutU8(static_cast<u8>(ephs[0].prn));
    VnSlogRecord unknown(VN_SLOG_RP, 1);
    unknown.PutU32(7);
    VnSlogRecord future(VN_SLOG_IO, 9);
    future.PutU32(7);
    body += NvLines(deletion) + NvLines(unknown) + NvLines(future) + "not a record\n";
    file.text = NvFile::WithDigest(body);

    NvStores b;
    b.ChipStart(unitByte, kCounter + 60000);
    // A stop here is the engine's assertion, which the host throws out of the read.
    ASSERT_NO_THROW(b.Read());
    EXPECT_TRUE(b.nv().IntegrityOk());
    EXPECT_TRUE(EphPresent(b, ephs[0].prn));
    EXPECT_TRUE(host.logged(" Skip NV record eb\n"));
    EXPECT_TRUE(host.logged(" Skip NV record rp\n"));
    EXPECT_TRUE(host.logged(" Skip NV record io version 9\n"));
}

TEST_F(NvMemTest, TheHeaderRecordGoesToTheLogAndSettingsOfTheSecondPassAreIgnored)
{
    NvStores a;
    WriteFull(a);
    file.ignoreMask = VnNvMemImpl::kIgnoreXeo;
    NvStores b;
    b.ChipStart(unitByte, kCounter + 60000);
    b.Read();
    const std::string header = std::string("@^@") + VnSlogTag(VN_SLOG_NV);
    EXPECT_TRUE(host.logged(header));
    size_t calls = 0;
    for (const std::string& text : host.logTexts())
    {
        calls += text.find("VnNvMem::SetDataToIgnore(") != std::string::npos;
    }
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(file.readCalls, 2);
}
} // namespace
