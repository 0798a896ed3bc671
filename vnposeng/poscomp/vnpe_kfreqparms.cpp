// The leading request's parameters as binary log record 18: accuracy mask, response time and
// single shot, each a u16 after the version byte.
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace
{
// Layout 2 adds the single-shot value; 0 and 1 hold the first two only.
const u8 kRecordVersion = 2;
const u8 kFirstSingleShotVersion = 2;
const VnLogLevel kRecordLog = LOG_DEV07 + LOG_WARNING;
} // namespace

void VnPeCommonReqParms::Serialize() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_RP, kRecordVersion);
    record.PutU16(m_sAccuracyMaskM);
    record.PutU16(static_cast<u16>(m_sRespTimeSec));
    record.PutU16(m_singleShot ? 1 : 0);
    record.Emit(0);
}

bool VnPeCommonReqParms::Deserialize(VnSlogRecord& record)
{
    // A log record read back is outside input: an unknown layout is dropped, not asserted on.
    if (record.Type() != VN_SLOG_RP || record.Version() > kRecordVersion)
    {
        VNPE_LOG(kRecordLog, "VnPeCommonReqParms: record %lu version %u not read\n",
                 VnLu(record.Type()), static_cast<unsigned>(record.Version()));
        return false;
    }
    record.SkipVersion();
    const u16 mask = record.GetU16();
    const u16 resp = record.GetU16();
    const u16 single = record.Version() >= kFirstSingleShotVersion ? record.GetU16() : 0;
    if (record.HasReadError())
    {
        VNPE_LOG(kRecordLog, "VnPeCommonReqParms: record too short\n");
        return false;
    }
    m_sAccuracyMaskM = mask;
    m_sRespTimeSec = resp;
    m_singleShot = single != 0 ? 1 : 0;
    return true;
}

void VnPeCommonReqParms::Dump(u8 level) const
{
    VNPE_LOG(level, "VnPeCommonReqParms::m_sAccuracyMaskM = %d\n", m_sAccuracyMaskM);
    VNPE_LOG(level, "VnPeCommonReqParms::m_sRespTimeSec = %d\n", m_sRespTimeSec);
}
