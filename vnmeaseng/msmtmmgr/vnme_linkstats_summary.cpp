// Link statistics: navigation parity, strongest signal, heartbeat drift and the summary.
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

#include <cmath>

#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kSummaryLog = LOG_RAWDATA + LOG_INFO;
const VnLogLevel kParityLog = LOG_RAWDATA + LOG_DEBUG;
const VnLogLevel kDriftLog = LOG_DEV07 + LOG_DEBUG;
const f64 kWholeSecond = 0.0001; // heartbeats are whole seconds apart to this, s
const f64 kMinDriftSpan = 10.0;  // s from the reference before the drift is estimated
const f32 kKeep = 0.9f;          // weight of the estimate so far
const f32 kTake = 0.1f;          // weight of the new drift
const f64 kPpm = 1e6;

// A rate over the run time; nothing ran yet is a rate of 0.
f64 PerSecond(u32 count, f64 seconds)
{
    return seconds > 0.0 ? count / seconds : 0.0;
}

// One format per round-trip bin, matching the 250 ms bins of StopRoundTrip; the last one covers
// everything from 2000 ms on.
const char* const kBinTexts[VnMeLinkStats::kRoundTripBins] = {
    "    0ms<=x< 250ms:  %.1f%%\n", "  250ms<=x< 500ms:  %.1f%%\n", "  500ms<=x< 750ms:  %.1f%%\n",
    "  750ms<=x<1000ms:  %.1f%%\n", " 1000ms<=x<1250ms:  %.1f%%\n", " 1250ms<=x<1500ms:  %.1f%%\n",
    " 1500ms<=x<1750ms:  %.1f%%\n", " 1750ms<=x<2000ms:  %.1f%%\n", " 2000ms<=x:         %.1f%%\n",
};
} // namespace

// The counts add up over the whole run, so each call logs the cumulative fail rate, not this
// batch's.
void VnMeLinkStats::CountParity(u8 passed, u8 checked)
{
    m_pfm.parityChecked += checked;
    m_pfm.parityPassed += passed;
    LogParity(kParityLog);
}

void VnMeLinkStats::LogParity(VnLogLevel level) const
{
    VnLog* log = VnMeLogAt(level);
    if (!log)
    {
        return;
    }
    const u32 checked = m_pfm.parityChecked;
    // With 200 checked and 190 passed, (1 - 0.95) * 100 = 5.0%, printed as 10 out of 200. Nothing
    // checked prints 0.0%.
    const f64 failRate =
        checked ? (1.0 - static_cast<f64>(m_pfm.parityPassed) / checked) * 100.0 : 0.0;
    log->Printf(level, "Parity Fail Rate=%.1f%% (%d out of %d)\n", failRate,
                static_cast<int>(checked - m_pfm.parityPassed), static_cast<int>(checked));
}

void VnMeLinkStats::AddSignalStrength(f32 dbm, u8 /*channel*/, u8 svId)
{
    // Only a strictly stronger signal replaces the kept one, so on a tie the earlier satellite
    // stays.
    if (dbm > m_pfm.strongestDbm)
    {
        m_pfm.strongestDbm = dbm;
        m_pfm.strongestSv = svId;
    }
}

// The drift reference (m_h0, m_r0) holds while the heartbeat stays a whole number of seconds from
// it and neither time runs back from it; any other heartbeat becomes the new reference. Past 10 s
// the relative drift (dr - dh) / dh is blended in at one tenth: dh = 20 and dr = 20.0001 give
// 5e-6, which moves a zero estimate to 0.5 ppm.
void VnMeLinkStats::UpdateHeartbeat(f64 h, f64 r)
{
    // A heartbeat earlier than the last is only logged here; it still becomes the last heartbeat
    // below.
    if (m_lastHeartbeat > h)
    {
        if (VnLog* log = VnMeLogAt(kDriftLog))
        {
            log->Printf(kDriftLog, "Warning: Heartbeat Time less than last time, got %f was %f\n",
                        h, m_lastHeartbeat);
        }
    }
    const f64 dh = h - m_h0;
    const f64 dr = r - m_r0;
    // dh = 12.00005 passes the whole-second test and dh = 12.3 fails it, which resets the
    // reference to this heartbeat.
    if (m_h0Valid && dh >= 0.0 && dr >= 0.0 && std::fabs(dh - std::floor(dh + 0.5)) < kWholeSecond)
    {
        if (dh > kMinDriftSpan)
        {
            const f32 drift = static_cast<f32>((dr - dh) / dh);
            m_pfm.oscDrift = m_pfm.oscDrift * kKeep + static_cast<f64>(kTake * drift);
            if (VnLog* log = VnMeLogAt(kDriftLog))
            {
                log->Printf(kDriftLog, "IAATEST %fppm h=%f r=%f hd=%f rd=%f\n",
                            m_pfm.oscDrift * kPpm, h, r, dh, dr);
            }
        }
    }
    else
    {
        m_h0 = h;
        m_r0 = r;
        m_h0Valid = 1;
    }
    m_lastHeartbeat = h;
}

void VnMeLinkStats::PrintSummary() const
{
    VnLog* log = VnMeLogAt(kSummaryLog);
    if (!log)
    {
        return;
    }
    // The run time is the last heartbeat's time, so the byte rates are per heartbeat second and
    // print 0 before any heartbeat.
    const f64 ran = m_lastHeartbeat;
    log->Printf(kSummaryLog, "Vnl Ran for %.1f Secs\n", ran);
    log->Printf(
        kSummaryLog,
        "Serial Tx:  %d packets Tx'd, %d Seq errors, %d CRC errors, Avg Rate=%.1f bytes/sec\n",
        static_cast<int>(m_pfm.packetsSent), static_cast<int>(m_pfm.txSeqErrors),
        static_cast<int>(m_pfm.txCrcErrors), PerSecond(m_pfm.bytesSent, ran));
    log->Printf(
        kSummaryLog,
        "Serial Rx:  %d packets Rx'd, %d Seq errors, %d CRC errors, %d Malformed Pckts, Avg "
        "Rate=%.1f bytes/sec\n",
        static_cast<int>(m_pfm.packetsReceived), static_cast<int>(m_pfm.rxSeqErrors),
        static_cast<int>(m_pfm.rxCrcErrors), static_cast<int>(m_pfm.malformed),
        PerSecond(m_pfm.bytesReceived, ran));
    log->Printf(kSummaryLog, "Serial Roundtrip Latency Statistics:\n");
    u32 total = 0;
    for (u32 n : m_pfm.roundTrip)
    {
        total += n;
    }
    // Percent per round trip: with 4 round trips the share is 25. An empty histogram divides by 1,
    // so every bin prints 0.0%.
    const f64 share = 100.0 / (total ? total : 1u);
    for (u32 bin = 0; bin < kRoundTripBins; ++bin)
    {
        log->Printf(kSummaryLog, kBinTexts[bin], m_pfm.roundTrip[bin] * share);
    }
    LogParity(kSummaryLog);
}
