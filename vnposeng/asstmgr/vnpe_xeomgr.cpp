// The predicted-orbit manager: the file in use, the satellites whose predicted orbits were
// rejected, and the hand-over of orbits and the SBAS list to their stores.
#include "vnposeng/asstmgr/vnpe_xeomgr.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const char kModule[] = "vnpe_xeomgr";
// The host's ephemerides come with this source too.
const u32 kSourceHost = 1;
const u32 kFirstSbasNumber = 120;
const u32 kLastSbasNumber = 138;
// SBAS numbers 120..138 are engine ids 33..51.
const u32 kFirstSbasId = 33;
const u32 kMaxGpsPrn = 32;
// The SBAS entry's value is in tenths.
const f32 kValueScale = 10.0f;

// Numbers 120..138 map onto ids 33..51, so 120 gives 120 - 120 + 33 = 33 and 138 gives 51. GPS
// PRNs 1..32 keep their own number. Anything else, such as 0 or 139, gives 0.
u16 SbasId(u32 number)
{
    if (number >= kFirstSbasNumber && number <= kLastSbasNumber)
    {
        return static_cast<u16>(number - kFirstSbasNumber + kFirstSbasId);
    }
    return number >= 1 && number <= kMaxGpsPrn ? static_cast<u16>(number) : 0;
}

// Only GPS PRNs are ever marked bad; a stored set is cut to them.
VnSet GpsOnly(const VnSet& set)
{
    VnSet out;
    // Ids above 32 in a stored record are dropped here, so a restored bad set can only hold GPS
    // PRNs.
    for (u32 prn = 1; prn <= kMaxGpsPrn; ++prn)
    {
        if (set.IsMember(prn))
        {
            out.Add(prn);
        }
    }
    return out;
}
} // namespace

VnPeXeoMgr::VnPeXeoMgr(VnPeEphMgr* eph, VnPeWaasMgr* waas, const VnSettingsImpl* settings)
    : m_idValid(0), m_eph(eph), m_waas(waas), m_settings(settings)
{
    std::memset(m_id, 0, sizeof(m_id));
}

void VnPeXeoMgr::SetFileId(const u8 id[kIdSize])
{
    // The same file fed again keeps its rejected satellites. A different id starts a new file with
    // none rejected.
    if (m_idValid && std::memcmp(id, m_id, kIdSize) == 0)
    {
        return;
    }
    m_bad.Clear();
    std::memcpy(m_id, id, kIdSize);
    m_idValid = 1;
}

void VnPeXeoMgr::TakeEph(const VnAsstEph& eph)
{
    // svIndex is zero-based, so index 0 is PRN 1. Only PRNs 1..32 are looked up in the bad set;
    // higher ids always reach the store.
    u32 prn = eph.svIndex + 1;
    if (prn <= kMaxGpsPrn && m_bad.IsMember(prn))
    {
        return;
    }
    m_eph->SetAsstEph(eph, kSourceHost);
}

void VnPeXeoMgr::MarkBadSat(u32 prn)
{
    VN_ASSERT(kModule, prn < VnSet::kMaxIds);
    // The mark lasts until a new file id or Clear, so TakeEph keeps refusing this PRN's orbits.
    // The predicted orbit already stored is removed at once.
    m_bad.Add(prn);
    m_eph->DeletePredicted(prn);
}

u32 VnPeXeoMgr::GetFileId(u8* buffer, u32 size) const
{
    if (!m_idValid || size < 1)
    {
        return 0;
    }
    // Copies at most kIdSize bytes: a 10-byte buffer gets the first 10 id bytes and the result 10.
    u32 count = size < kIdSize ? size : static_cast<u32>(kIdSize);
    std::memcpy(buffer, m_id, count);
    return count;
}

void VnPeXeoMgr::SetSbasList(const u32* entries, u32 count)
{
    // An empty list or one over 19 entries is dropped whole, and SetSatTable is not called.
    if (count == 0 || count > kMaxSbas)
    {
        return;
    }
    VnPeWaasMgr::TableEntry table[kMaxSbas];
    for (u32 i = 0; i < count; ++i)
    {
        table[i].satellite = SbasId(entries[i] & 0xFFFFu);
        // The high half is read as signed. Entry 0xFF9C0078 gives satellite 120, which becomes id
        // 33, and (i16)0xFF9C = -100, which becomes -10.0.
        table[i].longitude = static_cast<f32>(static_cast<i16>(entries[i] >> 16)) / kValueScale;
    }
    m_waas->SetSatTable(table, count);
}

void VnPeXeoMgr::WriteRecord(VnCallBacks* sink) const
{
    if (!m_idValid || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    // The layout is version, bad set, then the 16 id bytes; ReadRecord reads them back in that
    // order.
    VnSlogRecord record(VN_SLOG_XE, kRecordVersion);
    record.PutSet(m_bad);
    record.PutBytes(m_id, kIdSize);
    record.Emit(sink);
}

void VnPeXeoMgr::ReadRecord(VnSlogRecord& record)
{
    // A stored record only fills a manager with no file id, so an id already set by a read file
    // wins. A record of another version is ignored.
    if (m_idValid || record.Version() != kRecordVersion)
    {
        return;
    }
    record.SkipVersion();
    VnSet bad = record.GetSet();
    u8 id[kIdSize];
    u16 count = record.GetBytes(id, kIdSize);
    // On a read error or a short id nothing is changed, and the manager stays without an id.
    if (record.HasReadError() || count != kIdSize)
    {
        return;
    }
    m_bad = GpsOnly(bad);
    std::memcpy(m_id, id, kIdSize);
    m_idValid = 1;
}

void VnPeXeoMgr::Clear()
{
    m_bad.Clear();
    // The id bytes stay in m_id, but with m_idValid at 0 no id is reported or written. The next
    // SetFileId takes the new-file path even for the same bytes.
    m_idValid = 0;
}

const u8* VnPeXeoMgr::BlobKey() const
{
    return m_settings ? m_settings->XeoKey() : nullptr;
}
