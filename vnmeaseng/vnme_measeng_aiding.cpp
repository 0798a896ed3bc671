// Measurement engine: aiding, clock, PPS and real-time-clock operations, and the signal-aiding
// record.
#include <cfloat>
#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/vnme_measeng.h"

namespace
{
const VnLogLevel kIfLevel = LOG_DEV01 + LOG_DEBUG;   // 63: interface calls
const VnLogLevel kListLevel = LOG_DEV07 + LOG_DEBUG; // 111: aiding lists
const VnLogLevel kRtcLevel = LOG_VNLAPI + LOG_INFO;  // 6

const f64 kPpb = 1e9;
const f64 kMsPerS = 1000.0;
const u16 kFirstSvId = 1;
const u16 kLastSvId = 51;
const f64 kTakeAlwaysUnc = 9.99999993922529e-09; // 1e-8 as a float: aiding this good is taken
const f64 kDriftOverrideStep = 1e-6;             // the filter's drift is overridden beyond it
const f64 kBitPeriodS = 0.02;
const u32 kBitLockUncUs = 1000;       // below: the bias is known within the bit
const u32 kSubEpochUncUs = 107;       // below: within the code epoch
const f64 kCorrOffsetUnc = 5e-6;      // the oscillator is not aided by a correlator offset
const u8 kDeferredCorrAid = 3;        // deferred clock-model events after a correlator offset
const f64 kRtcCountsPerS = 4096.0;    // the chip's real-time clock
const f64 kRtcHighScale = 0.00390625; // 1/256: the image's high word
const f64 kTwo32 = 4294967296.0;

// Signal-aiding flag letters, by bit.
const struct
{
    u16 bit;
    char letter;
} kSigFlags[] = {{0x0001, 'R'}, {0x0002, 'F'}, {0x0004, 'B'}, {0x1000, 'P'}};

// Satellite-aiding flag letters, bits 0..6.
const char kSatFlags[] = "CBTDRAE";

// Lowercases an uppercase letter by offset when its flag is clear; for example 'R' with the bit
// clear gives 'r'. This holds only for 'A' to 'Z'.
char Letter(char upper, bool set)
{
    return set ? upper : static_cast<char>(upper - 'A' + 'a');
}
} // namespace

// ---- Signal, satellite and bit aiding --------------------------------------------------------

bool VnMeasEng::SetSignalAiding(const VnMeSigAid& list)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetSignalAiding(%d SVs)\n", list.count);
    // A copy: the caller's list does not outlive the call (one read from a record does not).
    m_sigAid.count = 0;
    // Entries beyond kMaxEntries are dropped, and the number dropped is logged.
    const u16 n = list.count < VnMeSigAid::kMaxEntries ? list.count
                                                       : static_cast<u16>(VnMeSigAid::kMaxEntries);
    if (n < list.count)
    {
        VnMeLog(kIfLevel, "VnMeasEng::SetSignalAiding: %u entries beyond %u dropped\n",
                static_cast<unsigned>(list.count - n), static_cast<unsigned>(n));
    }
    for (u16 i = 0; i < n; ++i)
    {
        const VnMeSigAidEntry& e = list.sv[i];
        // Ids outside 1..51 are skipped, so the stored count can end below n. For example, three
        // entries with ids 5, 0 and 52 leave a count of 1.
        if (e.svId < kFirstSvId || e.svId > kLastSvId)
        {
            VnMeLog(kIfLevel, "VnMeasEng::SetSignalAiding: satellite id %u dropped\n", e.svId);
            continue;
        }
        // The count is bounded by n, which is at most kMaxEntries, so this write stays inside sv.
        m_sigAid.sv[m_sigAid.count++] = e;
    }
    // The acquisition manager is pointed at the engine's own filtered copy before the event is
    // posted, so that copy is what it reads when it handles the event.
    m_otAcqMgr.SetSignalAidList(&m_sigAid);
    const bool posted = Post(ME2AM_NEW_SIG_AID, 0);
    if (VnSlogRecord::IsOutputEnabled(0))
    {
        // Layout 2 writes a count byte, then for each entry a u16 of flags and a u8 id.
        // VnMeReadSigAidRecord reads this layout back.
        VnSlogRecord record(VN_SLOG_SA, kSigAidVersion);
        record.PutU8(static_cast<u8>(m_sigAid.count));
        for (u16 i = 0; i < m_sigAid.count; ++i)
        {
            record.PutU16(m_sigAid.sv[i].flags);
            record.PutU8(static_cast<u8>(m_sigAid.sv[i].svId));
        }
        record.Emit(0);
    }
    // Logging comes last and has no effect on the returned post result.
    LogSignalAiding();
    return posted;
}

void VnMeasEng::LogSignalAiding() const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kListLevel))
    {
        return;
    }
    // Writes two lines: the ids first, then one four-letter word per entry in kSigFlags order,
    // uppercase where the bit is set. For example, flags 0x1001 give RfbP.
    log->Printf(kListLevel, "SIGAID:");
    for (u16 i = 0; i < m_sigAid.count; ++i)
    {
        log->Printf(kListLevel, "%02d ", m_sigAid.sv[i].svId);
    }
    log->Printf(kListLevel, "\nSIGAID:");
    for (u16 i = 0; i < m_sigAid.count; ++i)
    {
        const u16 flags = m_sigAid.sv[i].flags;
        char text[5];
        for (int k = 0; k < 4; ++k)
        {
            text[k] = Letter(kSigFlags[k].letter, (flags & kSigFlags[k].bit) != 0);
        }
        text[4] = 0;
        log->Printf(kListLevel, "%s", text);
    }
    log->Printf(kListLevel, "\n");
}

bool VnMeReadSigAidRecord(VnSlogRecord* record, VnMeIf* me)
{
    // Anything other than a VN_SLOG_SA record in version 2 or 1 returns false before any field is
    // read.
    if (record->Type() != VN_SLOG_SA || (record->Version() != VnMeasEng::kSigAidVersion &&
                                         record->Version() != VnMeasEng::kSigAidOldVersion))
    {
        return false;
    }
    // Version 1 stored the count and each id as u16, version 2 as u8; the flags are u16 in both.
    const bool old = record->Version() == VnMeasEng::kSigAidOldVersion;
    record->SkipVersion();
    VnMeSigAid list;
    const u16 count = old ? record->GetU16() : record->GetU8();
    // The loop reads at most kMaxEntries entries. A larger stored count is still rejected after
    // the loop.
    list.count =
        count < VnMeSigAid::kMaxEntries ? count : static_cast<u16>(VnMeSigAid::kMaxEntries);
    for (u16 i = 0; i < list.count; ++i)
    {
        list.sv[i].flags = record->GetU16();
        list.sv[i].svId = old ? record->GetU16() : record->GetU8();
    }
    // Checked after reading, so a short record or a count above kMaxEntries fails without calling
    // SetSignalAiding. A count of exactly kMaxEntries passes.
    if (record->HasReadError() || count > VnMeSigAid::kMaxEntries)
    {
        return false;
    }
    // The post result of SetSignalAiding is discarded; true here means only that the record was
    // read.
    me->SetSignalAiding(list);
    return true;
}

bool VnMeasEng::SetSatAiding(const VnMeSatAiding* aiding)
{
    if (!aiding)
    {
        VnMeLog(kIfLevel, "VnMeasEng::SetSatAiding(): no record\n");
        return false;
    }
    LogSatAiding(*aiding);
    // The clock-model aiding store receives the record before the event is posted, so it already
    // holds the record when the acquisition manager handles the event.
    m_otAidTm.SetAiding(aiding);
    return Post(ME2AM_NEW_SAT_AID, 0);
}

void VnMeasEng::LogSatAiding(const VnMeSatAiding& a) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kIfLevel))
    {
        return;
    }
    // Times are stored in seconds and printed in milliseconds. Doppler values are multiplied by
    // kPpb for printing.
    log->Printf(kIfLevel, "VnMeasEng::SetSatAiding(), %lu Lms, %fTmMs , %f TmUncMs\n",
                static_cast<unsigned long>(a.timeStamp), a.sysTime * kMsPerS,
                a.sysTimeUnc * kMsPerS);
    for (const VnMeAidSv& sv : a.sv)
    {
        if (sv.svId == VnMeAidSv::kUnused)
        {
            continue;
        }
        char f[8];
        for (int k = 0; k < 7; ++k)
        {
            // Bit k of flags sets the case of the k-th letter of CBTDRAE; for example, flags 0x05
            // give CbTdrae.
            f[k] = Letter(kSatFlags[k], (sv.flags >> k) & 1u);
        }
        f[7] = 0;
        log->Printf(kIfLevel, "SATAID: <%02d[%f %f|%f %f|%s]>\n", sv.svId, sv.codeOffset * kMsPerS,
                    sv.codeOffsetUnc * kMsPerS, sv.doppler * kPpb, sv.dopplerUnc * kPpb, f);
    }
}

void VnMeasEng::SetBitAiding(const VnMeBitAid& aid)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetBitAiding(%d words)\n", aid.count);
    m_otAcqMgr.SetBitAiding(aid);
}

// ---- PPS and epoch phase ---------------------------------------------------------------------

f64 VnMeasEng::OscScaled(f64 interval, f64 timeMs)
{
    // For example, an interval of 1000 with an offset of 1e-6 becomes 1000.001. Without
    // OSCOFFSET_VALID the interval is returned unchanged.
    const VnMeClkInput& state = m_oteClkModMgr.GetState(VnMeTime::CounterMs(timeMs));
    return state.Has(OSCOFFSET_VALID) ? interval * (state.offset + 1.0) : interval;
}

void VnMeasEng::SetPpsAiding(u8 on, f64 timeMs, f64 delay, f64 period)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetPpsAiding(%c, %f, %f, %f)\n", on ? 'T' : 'F', timeMs, delay,
            period);
    // The delay is scaled by the oscillator state at timeMs and added to timeMs. SetPps then
    // scales the period.
    SetPps(on, timeMs + OscScaled(delay, timeMs), period);
}

void VnMeasEng::SetPps(u8 on, f64 timeMs, f64 periodMs)
{
    const f64 period = OscScaled(periodMs, timeMs);
    m_otAcqMgr.SetPpsAiding(on, timeMs, period);
    if (on)
    {
        VnMeLog(kIfLevel, "VnMeasEng::Setting Pps @%f ASIC ms every %f ASIC ms\n", timeMs, period);
    }
    else
    {
        VnMeLog(kIfLevel, "VnMeasEng::Disabling Pps\n");
    }
}

void VnMeasEng::Set1HzPhaseMs(f64 ms)
{
    VnMeLog(kIfLevel, "VnMeasEng::Set1HzPhaseMs(%f ms)\n", ms);
    m_otGroupMgr.Set1HzPhaseMs(ms);
    m_otGroupMgr.SetOscOffset(
        static_cast<f32>(m_oteClkModMgr.GetState(VnMeTime::CounterMs(ms)).offset));
    // Setting the phase also enables data bursts. DataBurstCtrl sends its command only if bursts
    // were off.
    DataBurstCtrl(1);
}

// ---- Clock aiding ----------------------------------------------------------------------------

void VnMeasEng::SetOscOffsAiding(u32 timeMs, f64 offset, f64 uncertainty)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetOscOffsAiding(%lu ms, %f PPB, %f PPB)\n",
            static_cast<unsigned long>(timeMs), offset * kPpb, uncertainty * kPpb);
    // Only OSCOFFSET_VALID is set. The last field is DBL_MAX, in the slot where the
    // correlator-offset record puts its bias uncertainty.
    VnMeClkInput record = {OSCOFFSET_VALID, 0, timeMs, offset, uncertainty, 0.0, DBL_MAX};
    f64 x = 0.0;
    f64 u = 0.0;
    m_otMiniKF.GetDrift(timeMs, &x, &u);
    // The aid is taken when its uncertainty is at or below about 1e-8, when it is no worse than
    // the filter's drift uncertainty u, or when it is non-zero and the filter's drift is zero. For
    // example, unc 5e-8 against u 2e-8 with x 3e-7 is dropped.
    const bool take =
        uncertainty <= kTakeAlwaysUnc || u >= uncertainty || (offset != 0.0 && x == 0.0);
    if (!take)
    {
        return;
    }
    m_oteClkModMgr.InputPe(timeMs, &record);
    // The filter's drift is overwritten only when the two uncertainties differ by more than 1e-6,
    // or when the drift was zero. The squared uncertainty is passed as the variance.
    if (std::fabs(uncertainty - u) > kDriftOverrideStep || x == 0.0)
    {
        m_otMiniKF.OverrideDrift(timeMs, offset, uncertainty * uncertainty);
    }
}

void VnMeasEng::SetCorrOffsAiding(u32 timeMs, const VnMeStartTime& start, const VnMeCorrTime& corr)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetCorrOffsAiding()\n");
    // Seconds from the start time to the correlator time; the start's subMs is scaled by 0.001,
    // just like its ms field.
    const f64 s = corr.ms * 0.001 + corr.us * 1e-6 - start.ms * 0.001 - start.subMs * 0.001;
    // Reduces s to a phase within one 20 ms bit. For example, s = 0.045 gives 0.005, and s =
    // -0.005 stays -0.005 here and becomes 0.015 below.
    f64 offset = s - std::trunc(s / kBitPeriodS) * kBitPeriodS;
    if (offset < 0.0)
    {
        offset += kBitPeriodS;
    }
    u32 flags = 0;
    // Under 1000 us sets SUBBIT_VALID; under 107 us also sets SUBEPOCH_VALID. For example, 500 us
    // gives SUBBIT_VALID only.
    if (corr.uncUs < kBitLockUncUs)
    {
        flags |= SUBBIT_VALID;
    }
    if (corr.uncUs < kSubEpochUncUs)
    {
        flags |= SUBEPOCH_VALID;
    }
    const f64 biasUnc = corr.uncUs * 1e-6;
    VnMeClkInput record = {flags, 0, timeMs, 0.0, kCorrOffsetUnc, offset, biasUnc};
    m_oteClkModMgr.InputPe(timeMs, &record);
    // The clock model manager is asked for kDeferredCorrAid deferred events after this record.
    m_oteClkModMgr.SendDeferredEvent(kDeferredCorrAid);
    // The filter's bias is overwritten with the phase; the squared uncertainty is passed as the
    // variance.
    m_otMiniKF.OverrideBias(timeMs, offset, biasUnc * biasUnc);
}

// ---- Real-time clock -------------------------------------------------------------------------

void VnMeasEng::SetRtc(u32 ms, u32 a, u16 b, u8 c, u8 invalid)
{
    VnMeLog(kRtcLevel, "VnMeasEng::SetRtc(%lu %lu %u %u, %s)\n", static_cast<unsigned long>(ms),
            static_cast<unsigned long>(a), b, c, invalid ? "Invalid" : "Valid");
    VnMeTimeRef ref;
    m_otMsmtMgr.GetTimeRef(&ref);
    // The given local time on the chip's real-time-clock scale.
    f64 x = (ms * 0.001 - ref.heartbeatS + ref.referenceS) * kRtcCountsPerS + 0.5;
    f64 high = std::trunc(x * kRtcHighScale);
    // The negated comparisons also reject NaN. A negative time, or one whose high word does not
    // fit in 32 bits, is refused unless the call marks the clock invalid.
    if (!(x >= 0.0) || !(high < kTwo32))
    {
        if (!invalid)
        {
            VnMeLog(kRtcLevel,
                    "VnMeasEng::SetRtc: time outside the real-time clock's range, refused\n");
            return;
        }
        // Marking the clock invalid must still reach the chip (a reset sends it with no time
        // yet): the time it carries is never read.
        x = 0.0;
        high = 0.0;
    }
    u32 w[4];
    w[0] = a;
    w[1] = b;
    w[3] = static_cast<u32>(high);
    // Continuing the example: high = trunc(43008.5 / 256) = 168, and 43008.5 − 168 × 256 = 0.5
    // truncates to low 0.
    const u32 low = static_cast<u32>(std::trunc(x - high * 256.0)) & 255u;
    // Puts low in bits 24–31 and c in bits 16–23. Bits 8–15 stay zero until the CRC byte is placed
    // there.
    w[2] = ((low << 8) | c) << 16;
    // The CRC covers all four words while that byte is zero; its complement is then written into
    // the byte.
    const u8 crc = VnMeCrc8().UpdateWords(w, 4);
    w[2] |= static_cast<u32>(static_cast<u8>(~crc)) << 8;
    if (invalid)
    {
        // Flips all eight bits of the stored byte, so it no longer equals the complemented CRC.
        w[2] ^= 0xFF00u;
    }
    TimeSetCmd cmd(0, 4, w, &m_otAsicIf);
    // The same four words are kept in the chip configuration as well as being sent.
    m_otAsicCfg.StoreTimeWords(0, 4, w);
    cmd.SendOnChan0();
}
