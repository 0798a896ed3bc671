// The proprietary $PVNOR sentences.
#include "support/engine/FakeHost.h"
#include "support/engine/MeasSetBuilder.h"
#include "support/engine/NmeaCheck.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

using namespace VnTest;

namespace
{
// A baseline record with every optional part present: average ready, Doppler, drift and a CNTIN
// result.
VnFactTestResult ftsRecord()
{
    VnFactTestResult r;
    std::memset(&r, 0, sizeof(r));
    r.prn = 7;
    r.present = 1;
    r.averageReady = 1;
    r.levelDbm = -130.25;
    r.averageDbm = -131.0;
    r.dopplerValid = 1;
    r.doppler = -1.5e-6;
    r.dopplerUnc = 2e-9;
    r.driftPresent = 1;
    r.driftEstimate = 0.25e-6;
    r.cntinStatus = 1;
    r.cntinOk = 1;
    r.cntinOffset = 12.5e-9;
    r.parityPassed = 95;
    r.parityChecked = 100;
    r.chipStatus = 3;
    r.lostCount = 2;
    return r;
}

class NmeaProp : public EngineTest
{
protected:
    char buf[200];
    std::string fts(const VnFactTestResult& r)
    {
        // The sentence gets only 120 of buf's 200 bytes.
        return nmeaBody(buf, VnPeNmeaGen::BuildFts(r, buf, 120));
    }
};

VN_FIX_STATUS clearFix()
{
    VN_FIX_STATUS f;
    std::memset(&f, 0, sizeof(f));
    return f;
}
} // namespace

TEST_F(NmeaProp, FixPrintsSecondsAndTenths)
{
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildFix(12345, buf, sizeof(buf))), "$PVNOR,FIX,12.3");
    // Milliseconds become seconds truncated to tenths: 12345 gives 12.3, and 999 gives 0.9 rather
    // than rounding up to 1.0.
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildFix(999, buf, sizeof(buf))), "$PVNOR,FIX,0.9");
}

TEST_F(NmeaProp, RidCarriesTheProjectVersionAndItsChecksum)
{
    const u32 n = VnPeNmeaGen::BuildRid(buf, sizeof(buf));
    EXPECT_EQ(nmeaBody(buf, n), "$PVNOR,RID,BCD," + std::to_string(VN_VERSION_MAJOR) + "," +
                                    std::to_string(VN_VERSION_MINOR) + "," +
                                    std::to_string(VN_VERSION_PATCH));
    EXPECT_EQ(n, std::strlen(buf)); // the 5 bytes of the tail are counted
}

TEST_F(NmeaProp, SioAndPfmOfAFreshMonitor)
{
    const VnPePfmMonitor mon;
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSio(mon.Report(), buf, sizeof(buf))),
              "$PVNOR,SIO,TxERR,0,RxERR,0,TxCNT,0,RxCNT,0,DTMS,0,DTIN,0,DTOUT,0");
    // A fresh monitor's RTC figure 999000000.0 is the 999 initial drift scaled by 1e6, the same
    // scale that turns 1.25e-7 into 0.1 below.
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildPfm(mon.Report(), buf, sizeof(buf))),
              "$PVNOR,PFM,HAL,-,0,0,0,0,RF,-,-180,0.0,0,RTC,999000000.0,-,STO,-,XEO,-");
}

TEST_F(NmeaProp, PfmVerdictLettersAndFigures)
{
    VnPePfmReport p;
    std::memset(&p, 0, sizeof(p));
    p.linkVerdict = 1;
    p.txErrors = 2;
    p.rxErrors = 1;
    p.fastShare = 97;
    p.slowShare = 3;
    p.radioVerdict = 2;
    p.peakLevel = -127;
    p.parityFigure = 0.92f;
    p.jitterPpb = 1.6f;
    p.driftEstimate = 1.25e-7f;
    p.rtcVerdict = 1;
    p.stoVerdict = 2;
    p.xeoVerdict = 7; // not a verdict: shown as none
    // Verdict 1 prints P and 2 prints F. parityFigure 0.92 shows as 0.9 and jitter 1.6 ppb rounds
    // to 2.
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildPfm(p, buf, sizeof(buf))),
              "$PVNOR,PFM,HAL,P,2,1,97,3,RF,F,-127,0.9,2,RTC,0.1,P,STO,F,XEO,-");
}

TEST_F(NmeaProp, FtsLevelForms)
{
    VnFactTestResult r = ftsRecord();
    // Doppler -1.5e-6 prints as -1500.0 ppb, its uncertainty 2e-9 as 2.0, drift 0.25e-6 as 0.2 and
    // the CNTIN offset 12.5e-9 as 12.5. Parity 95 of 100 gives 5.00, the share that failed.
    EXPECT_EQ(fts(r), "$PVNOR,FTS,7,-130.2,-131.0,dBm,43.8,43.0,41.9,41.1,dBHz,"
                      "-1500.0,2.0,0.2,OK,12.5,95,100,5.00,3,2");
    // Without a ready average, the average dBm field and its dBHz partner are empty.
    r.averageReady = 0;
    EXPECT_EQ(fts(r), "$PVNOR,FTS,7,-130.2,,dBm,43.8,,41.9,,dBHz,-1500.0,2.0,0.2,OK,12.5,95,100,"
                      "5.00,3,2");
    r.present = 0; // nor the parity figures without the satellite
    EXPECT_EQ(fts(r), "$PVNOR,FTS,7,,,dBm,,,,,dBHz,-1500.0,2.0,0.2,OK,12.5,,,,3,2");
}

TEST_F(NmeaProp, FtsOptionalFieldsAndCntinAbbreviations)
{
    struct Row
    {
        u32 status;
        const char* text;
    } rows[] = {{0, "NU,"}, {1, "OK,"}, {2, ","}, {3, "NI,"}, {4, "UD,"}, {5, "UC,"}, {6, ","}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.status);
        VnFactTestResult r = ftsRecord();
        r.present = 0;
        // Clearing Doppler validity and drift presence empties their three fields.
        r.dopplerValid = 0;
        r.driftPresent = 0;
        r.cntinStatus = row.status;
        r.cntinOk = 0;
        EXPECT_EQ(fts(r), std::string("$PVNOR,FTS,7,,,dBm,,,,,dBHz,,,,") + row.text + ",,,,3,2");
    }
    VnFactTestResult r = ftsRecord();
    r.parityChecked = 0; // no division by zero
    // With nothing checked, the failure share and both parity counts are left empty.
    EXPECT_EQ(fts(r).substr(fts(r).size() - 14), "OK,12.5,,,,3,2");
}

// At extreme values FTS passes the handlers' 120 bytes: dropped, never written past the buffer.
TEST_F(NmeaProp, FtsAtExtremeValuesStaysInsideTheBuffer)
{
    VnFactTestResult r = ftsRecord();
    // Every field is pushed to its widest print form at once, which overflows the 120 bytes.
    r.levelDbm = -200.0;
    r.averageDbm = -200.0;
    r.doppler = -1e-5;
    r.dopplerUnc = 1e-5;
    r.driftEstimate = 999.0; // the monitor's value before any statistics
    r.cntinOffset = -1e-3;
    r.chipStatus = 255;
    r.parityPassed = 0xFFFFFFFFu;
    r.parityChecked = 0xFFFFFFFFu;
    r.lostCount = 0xFFFFFFFFu;
    r.prn = 65535;
    GuardedBuffer<120> g;
    const u32 n = VnPeNmeaGen::BuildFts(r, g.data(), g.size());
    EXPECT_TRUE(g.guardIntact());
    EXPECT_EQ(n, 0u);
    // The same record fits in 200 bytes at between 121 and 149, so the 0 above comes from the
    // 120-byte limit alone.
    GuardedBuffer<200> wide; // the room the factory-test handler gives it
    const u32 w = VnPeNmeaGen::BuildFts(r, wide.data(), wide.size());
    EXPECT_TRUE(wide.guardIntact());
    EXPECT_GT(w, 120u);
    EXPECT_LT(w, 150u);
    // %ld shows a 32-bit count as Windows does: its signed value.
    EXPECT_NE(nmeaBody(wide.data(), w).find(",-1,-1,0.00,"), std::string::npos);
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    r = ftsRecord();
    r.levelDbm = nan;
    r.doppler = std::numeric_limits<f64>::infinity();
    // NaN and infinity are printed as text, and the sentence still fits in 120 bytes.
    const u32 m = VnPeNmeaGen::BuildFts(r, g.data(), g.size());
    EXPECT_TRUE(g.guardIntact());
    EXPECT_NE(nmeaBody(g.data(), m).find("nan"), std::string::npos);
}

TEST_F(NmeaProp, SvdListsIdsAndDopplerInPpb)
{
    const u16 ids[] = {3, 17, 40, 5};
    const f64 dopplers[] = {1.2345e-6, -2.5e-9, 0.0, -1.5e-7};
    // Doppler is scaled by 1e9 and printed as an integer: 1.2345e-6 gives 1235 and -1.5e-7 gives
    // -150. Ids are padded to two digits. A count of 0 leaves only the header.
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSvdList(ids, dopplers, 4, buf, sizeof(buf))),
              "$PVNOR,SVD,4,03,1235,17,-2,40,0,05,-150");
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSvdList(ids, dopplers, 0, buf, sizeof(buf))),
              "$PVNOR,SVD,0");
}

TEST_F(NmeaProp, SvdFromTheTableInIdOrder)
{
    MeasSetBuilder set(1000);
    set.Sat(17).Doppler(-2.5e-9);
    set.Sat(3).Doppler(1.2345e-6);
    // Satellite 8, flagged VN_MEAS_SS, is left out; 3 is listed before 17 although it was added
    // after it.
    set.Sat(8).Flags(VN_MEAS_SS).Doppler(5e-7); // no code peak: not measured
    VnPeMsmtMgr table(nullptr);
    table.SetMeas(set.Get(), 32);
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSvd(table, buf, sizeof(buf))),
              "$PVNOR,SVD,2,03,1235,17,-2");
}

// 23 satellites at common Doppler values need more than 200 bytes: the count says what follows.
TEST_F(NmeaProp, SvdCountMatchesTheEntriesThatFit)
{
    u16 ids[23];
    f64 dopplers[23];
    for (u16 i = 0; i < 23; ++i)
    {
        ids[i] = static_cast<u16>(i + 1);
        dopplers[i] = -3.1234e-6 + i * 1e-7; // about -3000 ppb
    }
    GuardedBuffer<200> g;
    const u32 n = VnPeNmeaGen::BuildSvdList(ids, dopplers, 23, g.data(), g.size());
    EXPECT_TRUE(g.guardIntact());
    const std::string body = nmeaBody(g.data(), n);
    const std::size_t commas = std::count(body.begin(), body.end(), ',');
    const int count = std::stoi(body.substr(std::strlen("$PVNOR,SVD,")));
    EXPECT_LT(count, 23);
    EXPECT_GT(count, 15);
    // Two commas for "$PVNOR,SVD," plus two for each entry, which ties the count field to the
    // entries actually written.
    EXPECT_EQ(commas, 2u + 2u * count);
    EXPECT_GT(n + 12, 200u); // one more entry would not have fit
}

TEST_F(NmeaProp, StaPrintsTimeOffsetsOscillatorAndPowerMode)
{
    // The time rounds past midnight to 000000.00. -1234 ms prints as -1.234 s and 2500000 us as
    // 2.500 s.
    VN_FIX_STATUS f = clearFix();
    f.utcHour = 23;
    f.utcMinute = 59;
    f.utcSecond = 59;
    f.utcMillisecond = 996;
    f.timeOffsetMs = -1234;
    f.timeOffsetUncUs = 2500000;
    f.oscOffsetPpb = -150;
    f.oscUncPpb = 65000;
    f.hdop = 1.27;
    f.fixFlags = 7;
    struct Row
    {
        u32 mode;
        char letter;
    } rows[] = {{0, 'D'}, {1, 'F'}, {2, 'S'}, {3, '-'}};
    for (const Row& row : rows)
    {
        f.powerMode = row.mode;
        EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSta(f, buf, sizeof(buf))),
                  std::string("$PVNOR,STA,000000.00,-1.234,2.500,-150,65000,12,3,PWR,") +
                      row.letter);
    }
}

TEST_F(NmeaProp, SatFlagsFromTheMasksAndOnlyMeasuredSatellites)
{
    VN_FIX_STATUS f = clearFix();
    const i16 prns[] = {1, 32, 33, 51, 9, 60};
    const i16 levels[] = {-130, -140, -150, -172, -200, -130};
    for (int i = 0; i < 6; ++i)
    {
        f.svTable[i].prn = prns[i];
        f.svTable[i].measuredLevelDbm = levels[i];
    }
    f.svCount = 6;
    f.gpsRrMask = 1u << 0;
    f.gpsPrMask = (1u << 0) | (1u << 31);
    f.gpsFineDopplerMask = 1u << 0;
    f.gpsMeasMask = (1u << 0) | (1u << 31);
    f.sbasMeasMask = 1u << 0;
    f.sbasRrMask = 1u << 18;
    // Flags form a hex digit, per the expectations: 1 for measured, 2 for fine Doppler, 4 for
    // pseudorange and 8 for range rate, so PRN 1 with all four is F and 32 is 5. Levels show as
    // dBm + 173, so -130 prints 043. PRNs 9 and 60 have no mask bit and are omitted.
    EXPECT_EQ(nmeaBody(buf, VnPeNmeaGen::BuildSat(f, buf, sizeof(buf))),
              "$PVNOR,SAT,01,043,F,32,033,5,33,023,1,51,001,8");
}

// A host record may claim any count: at most the table's 14 entries are read.
TEST_F(NmeaProp, SatReadsAtMostTheTable)
{
    VN_FIX_STATUS f = clearFix();
    for (int i = 0; i < VN_FIX_STATUS::kMaxSv; ++i)
    {
        f.svTable[i].prn = static_cast<i16>(i + 1);
        f.svTable[i].measuredLevelDbm = 32767;
    }
    f.svCount = 200;
    f.gpsMeasMask = 0xFFFFFFFFu;
    f.gpsRrMask = 0xFFFFFFFFu;
    GuardedBuffer<200> g;
    const u32 n = VnPeNmeaGen::BuildSat(f, g.data(), g.size());
    EXPECT_TRUE(g.guardIntact());
    const std::string body = nmeaBody(g.data(), n);
    // One comma after "SAT" and three per entry, so 1 + 3 * 14 = 43 shows that exactly 14 entries
    // were read despite svCount 200.
    EXPECT_EQ(std::count(body.begin(), body.end(), ','), 1 + 3 * 14);
}
