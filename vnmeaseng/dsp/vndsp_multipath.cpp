// Multipath detector: tight limits for clean, loose limits for mildly disturbed.
#include "vnmeaseng/dsp/vndsp_multipath.h"

#include "vn_frame/vnutils/vnutl_utils.h"

namespace
{
const VnLogLevel kFilterLog = LOG_DEV03 + LOG_DEBUG; // tracking-filter debug lines

const f32 kWeakDbm = -146.0f;   // weaker epochs are not evaluated
const f32 kStrongDbm = -126.0f; // stronger epochs pass the correlation test
const f32 kTightInnov = 4.0f;
const f32 kTightCorr = 2.0e9f;
const f32 kLooseInnov = 30.0f;
const f32 kLooseCorr = 6.0e9f;
} // namespace

void VnMeDetMultpth::Reset()
{
    // Stays 1 until an epoch is evaluated.
    m_ucFresh = 1;
    m_ulEpoch = 0;
    for (u32 i = 0; i < kEpochs; ++i)
    {
        m_afInnov[i] = 0.0f;
        m_afCorr[i] = 0.0f;
    }
}

u32 VnMeDetMultpth::CountPassing(f32 innovLimit, f32 corrLimit, bool strong, u32* corrPassing) const
{
    u32 innov = 0;
    u32 corr = 0;
    for (u32 i = 0; i < kEpochs; ++i)
    {
        innov += m_afInnov[i] <= innovLimit ? 1 : 0;
        corr += (strong || m_afCorr[i] <= corrLimit) ? 1 : 0;
    }
    *corrPassing = corr;
    return innov;
}

void VnMeDetMultpth::Detect(const VnMeMultpthIn& in, u32* result)
{
    // The epoch count advances on every call, evaluated or not, so each call overwrites the oldest
    // of the four slots.
    const u32 k = m_ulEpoch % kEpochs;
    if (!in.m_ucValid || in.m_fSsDbm < kWeakDbm)
    {
        // A zeroed slot is below every limit, so skipped epochs count as passing in later
        // classifications.
        m_afInnov[k] = 0.0f;
        m_afCorr[k] = 0.0f;
        *result = VN_MULTIPATH_NOT_EVALUATED;
        ++m_ulEpoch;
        return;
    }
    const bool strong = in.m_fSsDbm > kStrongDbm;
    m_afInnov[k] = in.m_fInnovStat;
    // Strong epochs store 0 and pass the correlation test whatever their statistic.
    m_afCorr[k] = strong ? 0.0f : in.m_fCorrStat;

    u32 corr = 0;
    const u32 innov = CountPassing(kTightInnov, kTightCorr, strong, &corr);
    // Clean needs all four slots within both tight limits.
    if (innov == kEpochs && corr == kEpochs)
    {
        *result = VN_MULTIPATH_CLEAN;
    }
    else
    {
        // corr is overwritten with the loose count. Mild needs all four slots within the loose
        // limits: a single innovation of 12 in an otherwise clean ring fails tight, passes loose,
        // and gives mild.
        const u32 looseInnov = CountPassing(kLooseInnov, kLooseCorr, strong, &corr);
        *result =
            (looseInnov < kEpochs || corr < kEpochs) ? VN_MULTIPATH_DISTURBED : VN_MULTIPATH_MILD;
    }
    m_ucFresh = 0;
    LogEpoch(*result);
    ++m_ulEpoch;
}

void VnMeDetMultpth::LogEpoch(u32 result) const
{
    VnLog* log = VnLog::Get();
    // Nothing is formatted unless the filter debug level is enabled.
    if (!log || !log->IsEnabled(kFilterLog))
    {
        return;
    }
    log->Printf(kFilterLog, "MultipathDetDbg(%i) ", static_cast<int>(m_ulEpoch));
    for (u32 i = 0; i < kEpochs; ++i)
    {
        log->Printf(kFilterLog, "<%6.2f,%6.2e>", m_afInnov[i], m_afCorr[i]);
    }
    log->Printf(kFilterLog, "<%i> \n", static_cast<int>(result));
}
