// Non-volatile storage: what each record kind of the file does when it is applied, and when it is
// skipped.
#include "vnposeng/asstmgr/vnpe_nvmem.h"

#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const VnLogLevel kInfo = LOG_VNLAPI + LOG_INFO;
// Layouts the managers read: time 1..3, reference position 0..3, oscillator from 3 on.
const u8 kTimeMinVersion = 1;
const u8 kTimeMaxVersion = 3;
const u8 kRefPosMaxVersion = 3;
const u8 kOscMinVersion = 3;
const u8 kAnyVersion = 255;
// The oscillator's uncertainties are compared in ppb, with one ppb of slack.
const f64 kPpb = 1e9;
} // namespace

// In the order of the file.
const VnNvMemImpl::KindRule VnNvMemImpl::kRules[] = {
    {VN_SLOG_TR, 0, 0, kTimeMinVersion, kTimeMaxVersion, nullptr, &VnNvMemImpl::ApplyTime},
    {VN_SLOG_EF, kIgnoreEph, 1, VnPeEphMgr::kEphVersion, VnPeEphMgr::kEphVersion,
     " Skip reading eph\n", &VnNvMemImpl::ApplyEph},
    {VN_SLOG_PS, kIgnoreRefPos, 1, 0, kRefPosMaxVersion, " Skip reading ref pos\n",
     &VnNvMemImpl::ApplyRefPos},
    {VN_SLOG_OO, kIgnoreOsc, 0, kOscMinVersion, kAnyVersion, " Skip reading oscillator\n",
     &VnNvMemImpl::ApplyOsc},
    {VN_SLOG_AM, kIgnoreAlm, 0, VnPeAlmMgr::kRecordVersion, VnPeAlmMgr::kRecordVersion,
     " Skip reading alm\n", &VnNvMemImpl::ApplyAlm},
    {VN_SLOG_XE, kIgnoreXeo, 1, VnPeXeoMgr::kRecordVersion, VnPeXeoMgr::kRecordVersion,
     " Skip reading xeo\n", &VnNvMemImpl::ApplyXeo},
    {VN_SLOG_IO, kIgnoreIono, 1, VnPeIonoMgr::kRecordVersion, VnPeIonoMgr::kRecordVersion,
     " Skip reading iono\n", &VnNvMemImpl::ApplyIono},
    {VN_SLOG_UT, kIgnoreUtc, 1, VnPeUtcMgr::kRecordVersion, VnPeUtcMgr::kRecordVersion,
     " Skip reading utc\n", &VnNvMemImpl::ApplyUtc},
};

void VnNvMemImpl::ApplyRecord(VnSlogRecord& record)
{
    const KindRule* rule = nullptr;
    for (const KindRule& r : kRules)
    {
        if (r.kind == record.Type())
        {
            rule = &r;
            break;
        }
    }
    // Stored text is outside input: whatever it holds is skipped, never asserted.
    if (!rule)
    {
        VNPE_LOG(kInfo, " Skip NV record %s\n", VnSlogTag(record.Type()));
        return;
    }
    if (record.Version() < rule->minVersion || record.Version() > rule->maxVersion)
    {
        VNPE_LOG(kInfo, " Skip NV record %s version %u\n", VnSlogTag(record.Type()),
                 static_cast<unsigned>(record.Version()));
        return;
    }
    const bool timeUnknown = !m_writing && !m_l.time->IsTimeValid();
    if ((rule->needsTime && timeUnknown) || (m_mask & rule->ignoreBit))
    {
        VNPE_LOG(kInfo, "%s", rule->skipText);
        return;
    }
    (this->*rule->apply)(record);
}

void VnNvMemImpl::ApplyTime(VnSlogRecord& record)
{
    VnPeSavedTime saved;
    if (VnPeTimeManager::ReadTime(record, &saved))
    {
        m_l.time->RecoverFromSleep(saved);
        m_l.time->WriteTime(nullptr);
    }
}

void VnNvMemImpl::ApplyEph(VnSlogRecord& record)
{
    m_l.eph->ReadNvRecord(record, false);
}

void VnNvMemImpl::ApplyRefPos(VnSlogRecord& record)
{
    if (!m_l.refPos->Deserialize(record, m_posError != 0))
    {
        return;
    }
    m_l.refPos->Serialize(nullptr);
    f64 lla[3];
    if (m_l.refPos->GetLla(lla))
    {
        VNPE_LOG(kInfo, "Read NVRAM REFPOS: (%3.6f, %3.6f, %3.6f)\n", lla[0], lla[1], lla[2]);
    }
}

void VnNvMemImpl::ApplyOsc(VnSlogRecord& record)
{
    // A write's read-back keeps the oscillator as it is now; a read takes the stored one only
    // while the current one is no better than the settings' default.
    if (m_writing)
    {
        return;
    }
    f64 offset = 0.0;
    f64 unc = 0.0;
    m_l.osc->GetOscOff(&offset, &unc);
    if (!(unc * kPpb > m_settings->m_oscUnc * kPpb - 1.0))
    {
        return;
    }
    if (m_l.osc->ReadOsc(record))
    {
        m_l.osc->AgeUncertainty();
        m_l.osc->WriteOsc(nullptr);
    }
}

void VnNvMemImpl::ApplyAlm(VnSlogRecord& record)
{
    m_l.alm->ReadNvRecord(record, !m_writing);
}

void VnNvMemImpl::ApplyXeo(VnSlogRecord& record)
{
    m_l.xeo->ReadRecord(record);
    m_l.xeo->WriteRecord(nullptr);
}

void VnNvMemImpl::ApplyIono(VnSlogRecord& record)
{
    m_l.iono->ReadIono(record);
    m_l.iono->WriteIono(nullptr);
}

void VnNvMemImpl::ApplyUtc(VnSlogRecord& record)
{
    m_l.utc->ReadUtc(record);
    m_l.utc->WriteUtc(nullptr);
}
