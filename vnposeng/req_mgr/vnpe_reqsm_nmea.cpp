// Request state machine: the NMEA sentences of one fix status, in their fixed order, each logged
// and handed to every request handler.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const u32 kSentenceBytes = 200;                      // room for the longest sentence
const VnLogLevel kNmeaLevel = LOG_NMEA + LOG_ERR;    // the sentences of the standard sequence
const VnLogLevel kStatusLevel = LOG_NMEA + LOG_INFO; // STA, SAT and SIO
const u32 kAllGpsFeature = 1; // feature bit: every GPS satellite searched, SVD sent
} // namespace

void VnReqSm::EmitNmea(const VN_FIX_STATUS& fix, bool pfm)
{
    char text[kSentenceBytes];
    u32 length = 0;
    m_nmea.Begin();
    u32 kind = m_nmea.Next(fix, text, sizeof text, &length);
    HandSentence(kind, fix, text, length, kNmeaLevel);
    const VnPePfmReport& report = m_pfm.Report();
    HandSentence(VNPE_NMEA_OTHER, fix, text, VnPeNmeaGen::BuildSta(fix, text, sizeof text),
                 kStatusLevel);
    HandSentence(VNPE_NMEA_OTHER, fix, text, VnPeNmeaGen::BuildSat(fix, text, sizeof text),
                 kStatusLevel);
    HandSentence(VNPE_NMEA_OTHER, fix, text, VnPeNmeaGen::BuildSio(report, text, sizeof text),
                 kStatusLevel);
    if (pfm)
    {
        HandSentence(VNPE_NMEA_OTHER, fix, text, VnPeNmeaGen::BuildPfm(report, text, sizeof text),
                     kNmeaLevel);
    }
    // A host fix may come before any measurement set: then there is nothing to list.
    if (m_l.settings->m_features.IsMember(kAllGpsFeature) && m_l.msmt->HasMeas())
    {
        HandSentence(VNPE_NMEA_OTHER, fix, text,
                     VnPeNmeaGen::BuildSvd(*m_l.msmt, text, sizeof text), kNmeaLevel);
    }
    while (!m_nmea.IsDone())
    {
        kind = m_nmea.Next(fix, text, sizeof text, &length);
        HandSentence(kind, fix, text, length, kNmeaLevel);
    }
}

// An empty sentence (nothing to send, or it did not fit) is neither logged nor handed on.
void VnReqSm::HandSentence(u32 kind, const VN_FIX_STATUS& fix, const char* text, u32 length,
                           VnLogLevel level)
{
    if (length == 0)
    {
        return;
    }
    VNPE_LOG(level, "VN_NMEA[%s", text);
    m_fan->OnNmea(kind, fix, text, static_cast<i16>(length));
}
