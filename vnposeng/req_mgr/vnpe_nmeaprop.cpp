// The proprietary $PVNOR sentences.
#include "vnposeng/req_mgr/vnpe_nmeagen.h"

#include "vnconst.h"

#include <cstdio>

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vninc_intconv.h"
#include "vnposeng/req_mgr/vnpe_nmeatext.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"
#include "vnposeng/req_mgr/vnpe_satmask.h"

namespace
{
// The level of a signal as the factory test prints it: dBm + 174, and that less the front end's
// 1.9 dB loss.
const f64 kLevelOffsetDb = 174.0;
const f64 kFtsLossDb = -1.9;
// Fractions printed in ppb and ppm.
const f64 kPpm = 1e6;
// SVD's entries: what the measurement set can hold.
const u32 kSvdMax = 23;
// Room for one SVD entry, ",%02d,%d" with the widest values, or for its head.
const u32 kSvdEntryText = 24;

// A 32-bit count as %ld prints it on Windows, where long has 32 bits.
long AsLong(u32 v)
{
    return static_cast<i32>(v);
}

// Verdicts from 0 to VNPE_PFM_FAIL pick a letter of the table by index; any larger verdict prints
// '-'.
char VerdictLetter(u32 verdict)
{
    return verdict <= VNPE_PFM_FAIL ? "-PF"[verdict] : '-';
}

// Modes 0 to 2 pick a letter of the table by index; any other mode prints '-'.
char PowerLetter(u32 mode)
{
    return mode <= 2 ? "DFS"[mode] : '-';
}

// CNTIN status abbreviations by status, empty where the status has none.
const char* CntinAbbreviation(u32 status)
{
    static const char* const kNames[] = {"NU", "OK", "", "NI", "UD", "UC"};
    // A status past the table's end reads as empty, the same as a status without an abbreviation,
    // so the caller leaves that field blank.
    return status < sizeof(kNames) / sizeof(kNames[0]) ? kNames[status] : "";
}

// Writes the level and its average three ways: in dBm, with 174 added, and with 174 added less
// 1.9. For a level of -130.0 dBm the three fields read -130.0, 44.0 and 42.1.
void AddFtsLevels(VnPeNmeaText& t, const VnFactTestResult& r)
{
    const f64 level = r.levelDbm;
    const f64 avg = r.averageDbm;
    // The average's fields stay empty until it is ready, and all six values are empty when the
    // signal is not present, so the field count never changes.
    if (r.present && r.averageReady)
    {
        t.Add("%.1lf,%.1lf,dBm,%.1lf,%.1lf,%.1lf,%.1lf,dBHz,", level, avg, level + kLevelOffsetDb,
              avg + kLevelOffsetDb, level + kLevelOffsetDb + kFtsLossDb,
              avg + kLevelOffsetDb + kFtsLossDb);
    }
    else if (r.present)
    {
        t.Add("%.1lf,,dBm,%.1lf,,%.1lf,,dBHz,", level, level + kLevelOffsetDb,
              level + kLevelOffsetDb + kFtsLossDb);
    }
    else
    {
        t.Add(",,dBm,,,,,dBHz,");
    }
}

// Each branch writes the same number of commas, so later fields keep their positions whatever is
// missing.
void AddFtsTail(VnPeNmeaText& t, const VnFactTestResult& r)
{
    if (r.dopplerValid)
    {
        // Doppler and its uncertainty are fractions printed in ppb; the drift estimate below is
        // printed in ppm.
        t.Add("%.1lf,%.1lf,", r.doppler * VN_PPB_PER_UNIT, r.dopplerUnc * VN_PPB_PER_UNIT);
    }
    else
    {
        t.Add(",,");
    }
    if (r.driftPresent)
    {
        t.Add("%.1lf,", r.driftEstimate * kPpm);
    }
    else
    {
        t.Add(",");
    }
    const char* cntin = CntinAbbreviation(r.cntinStatus);
    if (*cntin)
    {
        t.Add("%s,", cntin);
    }
    else
    {
        t.Add(",");
    }
    if (r.cntinOk)
    {
        t.Add("%.1lf,", r.cntinOffset * VN_PPB_PER_UNIT);
    }
    else
    {
        t.Add(",");
    }
    // A nonzero checked count keeps the division defined. The third figure is the failed share in
    // percent: 95 passed of 100 checked prints 95,100,5.00.
    if (r.parityChecked != 0 && r.present)
    {
        t.Add("%ld,%ld,%.2lf,", AsLong(r.parityPassed), AsLong(r.parityChecked),
              100.0 - r.parityPassed * 100.0 / r.parityChecked);
    }
    else
    {
        t.Add(",,,");
    }
    t.Add("%u,%lu", static_cast<unsigned>(r.chipStatus), static_cast<unsigned long>(r.lostCount));
}

// One hex digit per satellite: 8 when it is in either Rr mask, 4 for the Pr masks, 2 for the fine
// Doppler masks and 1 for the measurement masks. A satellite in only the Pr and measurement masks
// gives 5.
u32 SatFlags(const VN_FIX_STATUS& fix, u32 sat)
{
    return (VnPeSatInMasks(fix.gpsRrMask, fix.sbasRrMask, sat) ? 8u : 0u) |
           (VnPeSatInMasks(fix.gpsPrMask, fix.sbasPrMask, sat) ? 4u : 0u) |
           (VnPeSatInMasks(fix.gpsFineDopplerMask, fix.sbasFineDopplerMask, sat) ? 2u : 0u) |
           (VnPeSatInMasks(fix.gpsMeasMask, fix.sbasMeasMask, sat) ? 1u : 0u);
}
} // namespace

u32 VnPeNmeaGen::BuildFix(u32 elapsedMs, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    // Seconds with one decimal, the tenths truncated: 12345 ms prints 12.3 and 999 ms prints 0.9.
    t.Add("$PVNOR,FIX,%ld.%ld", AsLong(elapsedMs / 1000), AsLong(elapsedMs % 1000 / 100));
    return t.Finish("FIX");
}

u32 VnPeNmeaGen::BuildRid(char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,RID,BCD,%d,%d,%d", VN_VERSION_MAJOR, VN_VERSION_MINOR, VN_VERSION_PATCH);
    return t.Finish("RID");
}

u32 VnPeNmeaGen::BuildSio(const VnPePfmReport& pfm, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,SIO,TxERR,%d,RxERR,%d,TxCNT,%lu,RxCNT,%lu,DTMS,%lu,DTIN,%lu,DTOUT,%lu",
          pfm.txErrors, pfm.rxErrors, static_cast<unsigned long>(pfm.bytesSent),
          static_cast<unsigned long>(pfm.bytesReceived),
          static_cast<unsigned long>(pfm.epochIntervalMs),
          static_cast<unsigned long>(pfm.longestRunMs),
          static_cast<unsigned long>(pfm.longestGapMs));
    return t.Finish("SIO");
}

u32 VnPeNmeaGen::BuildPfm(const VnPePfmReport& pfm, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,PFM,HAL,%c,%d,%d,%d,%d,", VerdictLetter(pfm.linkVerdict), pfm.txErrors,
          pfm.rxErrors, pfm.fastShare, pfm.slowShare);
    t.Add("RF,%c,%d,%.1f,%.0f,", VerdictLetter(pfm.radioVerdict), pfm.peakLevel,
          static_cast<f64>(pfm.parityFigure), static_cast<f64>(pfm.jitterPpb));
    // The drift estimate is a fraction printed in ppm, so 1.5e-6 reads 1.5.
    t.Add("RTC,%.1f,%c,STO,%c,XEO,%c", pfm.driftEstimate * kPpm, VerdictLetter(pfm.rtcVerdict),
          VerdictLetter(pfm.stoVerdict), VerdictLetter(pfm.xeoVerdict));
    return t.Finish("PFM");
}

u32 VnPeNmeaGen::BuildFts(const VnFactTestResult& result, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,FTS,%d,", result.prn);
    AddFtsLevels(t, result);
    AddFtsTail(t, result);
    return t.Finish("FTS");
}

u32 VnPeNmeaGen::BuildSvdList(const u16* ids, const f64* dopplers, u32 count, char* buffer,
                              u32 size)
{
    // Inputs past kSvdMax are ignored, which also keeps every index within entries.
    if (count > kSvdMax)
    {
        count = kSvdMax;
    }
    // Entries first, so that the count can say how many of them fit.
    char entries[kSvdMax][kSvdEntryText];
    u32 textLength = 0;
    u32 fit = 0;
    // Each pass adds one entry's length and measures the head as it would read if this entry were
    // the last. The first entry that leaves too little room for head, entries and the checksum
    // reserve ends the list, and only the entries before it are written.
    for (u32 i = 0; i < count; ++i)
    {
        // Each Doppler fraction is rounded to whole ppb, so -3.1e-7 prints -310.
        const int n = std::snprintf(entries[i], sizeof(entries[i]), ",%02d,%d", ids[i],
                                    static_cast<int>(VnRoundI32(dopplers[i] * VN_PPB_PER_UNIT)));
        textLength += static_cast<u32>(n);
        char head[kSvdEntryText];
        // The head is measured with i + 1 because its count gains a digit at 10: with ten entries
        // the head is one character longer than with nine.
        const int h = std::snprintf(head, sizeof(head), "$PVNOR,SVD,%d", static_cast<int>(i + 1));
        if (textLength + static_cast<u32>(h) + VnPeNmeaText::kReserve > size)
        {
            break;
        }
        fit = i + 1;
    }
    // The sentence is built from the precomputed entries, so the count written matches the entries
    // that follow it.
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,SVD,%d", static_cast<int>(fit));
    for (u32 i = 0; i < fit; ++i)
    {
        t.Add("%s", entries[i]);
    }
    return t.Finish("SVD");
}

u32 VnPeNmeaGen::BuildSvd(const VnPeMsmtMgr& table, char* buffer, u32 size)
{
    u16 ids[kSvdMax];
    f64 dopplers[kSvdMax];
    u32 count = 0;
    // At most kSvdMax present satellites are taken, in the iterator's order, each with the Doppler
    // of its measurement.
    for (VnSetIter it(table.PresentSet()); !it.AtEnd() && count < kSvdMax; it.Next())
    {
        ids[count] = it.Index();
        dopplers[count] = table.GetSvMeas(it.Index()).doppler;
        ++count;
    }
    return BuildSvdList(ids, dopplers, count, buffer, size);
}

u32 VnPeNmeaGen::BuildSta(const VN_FIX_STATUS& fix, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    const VnPeNmeaClock c(fix);
    t.Add("$PVNOR,STA,%02hd%02hd%02hd.%02hd,", c.hh, c.mm, c.ss, c.cs);
    // The time offset is printed in seconds from ms and its uncertainty in seconds from µs. The
    // HDOP is printed in tenths, truncated, so 1.27 prints 12. Only the low two bits of the fix
    // flags are shown.
    t.Add("%4.3f,%4.3f,%d,%d,%d,%d,PWR,%c", fix.timeOffsetMs * 0.001, fix.timeOffsetUncUs * 1e-6,
          static_cast<int>(fix.oscOffsetPpb), static_cast<int>(fix.oscUncPpb),
          static_cast<int>(VnTruncI32(fix.hdop * 10.0)), static_cast<int>(fix.fixFlags & 3u),
          PowerLetter(fix.powerMode));
    return t.Finish("STA");
}

u32 VnPeNmeaGen::BuildSat(const VN_FIX_STATUS& fix, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    t.Add("$PVNOR,SAT");
    const u32 n = fix.svCount < kSatMax ? fix.svCount : static_cast<u32>(kSatMax);
    for (u32 i = 0; i < n; ++i)
    {
        const VnFixSvEntry& e = fix.svTable[i];
        const int cno = e.measuredLevelDbm + VNPE_NMEA_CNO_OFFSET_DB;
        // Only known satellites with a positive carrier-to-noise figure are listed. A level of
        // -173 dBm or lower gives 0 or less and is skipped without leaving empty fields.
        if (VnPeSatIsKnown(e.prn) && cno > 0)
        {
            t.Add(",%02d,%03d,%X", e.prn, cno, SatFlags(fix, static_cast<u32>(e.prn)));
        }
    }
    return t.Finish("SAT");
}
