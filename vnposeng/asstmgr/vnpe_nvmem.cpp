// Non-volatile storage: the reader's passes, the end of a read and the write.
#include "vnposeng/asstmgr/vnpe_nvmem.h"

#include <cstring>

#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const VnLogLevel kInfo = LOG_VNLAPI + LOG_INFO;
// NV write phases of the host's callback.
const u32 kNvOpen = 0;
const u32 kNvClose = 2;
// Ephemeris sources written: decoded (bit 0) and host (bit 1), not predicted ones.
const u32 kEphWriteSources = 0x3;
// Time sources other than the chip's clock or the stored state.
const u32 kLiveTimeSources = ~(1u << VnPeTimeManager::kSrcRtc);
// The second pass's block, as its tag shows in the out-of-memory line: after the engine's pools.
const u32 kNvReadPool = VN_POOL_PE_INSTANCE + 1;
} // namespace

VnNvMemImpl::VnNvMemImpl(const VnNvMemLinks& links, VnPeEngineCallBacks* callbacks,
                         VnSettingsImpl* settings)
    : m_mask(0), m_writing(0), m_callbacks(callbacks), m_l(links), m_lineLength(0), m_bytesFed(0),
      m_line(), m_decoder(), m_md5(), m_digest(), m_integrityOk(0), m_unitOk(0), m_posError(0),
      m_rtcError(0), m_settings(settings), m_pass(kIdle), m_digestSeen(0), m_fileUnitByte(0),
      m_fileChipKnown(0), m_fileChipByte(0), m_lineIndex(0), m_digestLine(0), m_keptSize(0),
      m_kept(nullptr), m_keptFill(0), m_keptOverflow(0)
{
}

void VnNvMemImpl::SetDataToIgnore(u32 mask)
{
    if (m_pass == kApply)
    {
        return;
    }
    m_mask |= (mask & kIgnoreRefPos) ? (mask | kIgnoreTime) : mask;
    VNPE_LOG(kInfo, "VnNvMem::SetDataToIgnore(0x%x[0x%x])\n", static_cast<unsigned>(mask),
             static_cast<unsigned>(m_mask));
    // Forgetting the stored time must not throw away time the engine has from elsewhere, nor
    // the time of a write's read-back: the next chip start would otherwise loop on it.
    if ((m_mask & kIgnoreTime) && !m_writing && TimeOnlyFromStore())
    {
        ResetTime();
    }
    if (m_mask & kIgnoreDefaults)
    {
        m_settings->m_sbasMode = VN_SBAS_DISABLED;
    }
}

void VnNvMemImpl::SetRtcError(u32 ms)
{
    if (m_pass != kApply)
    {
        m_rtcError = ms;
    }
}

void VnNvMemImpl::SetPosError(u8 error)
{
    if (m_pass != kApply)
    {
        m_posError = error;
    }
}

void VnNvMemImpl::FeedNvData(const u8* data, i32 count)
{
    if (!data || count <= 0 || m_pass == kIdle)
    {
        return;
    }
    for (i32 k = 0; k < count; ++k)
    {
        const char c = static_cast<char>(data[k]);
        if (c == '\r' || c == '\n')
        {
            m_line[m_lineLength] = 0;
            TakeLine();
            m_lineLength = 0;
            continue;
        }
        m_line[m_lineLength++] = c;
        if (m_lineLength >= kLineMax)
        {
            m_lineLength = 0; // an over-long line loses what it held so far
        }
    }
    if (m_pass == kCheck)
    {
        m_bytesFed += static_cast<u32>(count);
    }
}

VnNvStorageReader* VnNvMemImpl::BeginRead()
{
    m_bytesFed = 0;
    m_rtcError = 0;
    m_integrityOk = 0;
    m_unitOk = 0;
    m_digestSeen = 0;
    m_fileChipKnown = 0;
    m_digestLine = 0;
    m_keptSize = 0;
    m_md5.Init();
    LogHeader();
    StartPass(kCheck);
    return this;
}

void VnNvMemImpl::StartPass(Pass pass)
{
    m_pass = static_cast<u8>(pass);
    m_lineLength = 0;
    m_lineIndex = 0;
    m_decoder.Reset();
}

void VnNvMemImpl::TakeLine()
{
    if (m_pass == kCheck)
    {
        CheckLine();
    }
    else
    {
        KeepLine();
    }
    ++m_lineIndex;
}

void VnNvMemImpl::CheckLine()
{
    if (m_digestSeen)
    {
        return; // nothing after the digest line counts
    }
    // Only the digest and the time record matter here, each one line: each line is decoded
    // alone. The time record names the chip's unit byte at the write, the digest verifies it.
    m_decoder.Reset();
    VnSlogRecord* record = m_decoder.FeedLine(m_line);
    if (record && record->Type() == VN_SLOG_MD)
    {
        m_digestSeen = 1;
        m_digestLine = m_lineIndex;
        CheckDigest(*record);
        return;
    }
    if (record && record->Type() == VN_SLOG_TR)
    {
        m_fileChipKnown = VnPeTimeManager::ReadChipByte(*record, &m_fileChipByte) ? 1 : 0;
    }
    m_md5.Update(reinterpret_cast<const u8*>(m_line), static_cast<u32>(m_lineLength));
    m_keptSize += static_cast<u32>(m_lineLength) + 1;
}

void VnNvMemImpl::CheckDigest(VnSlogRecord& record)
{
    m_md5.Final(m_digest);
    u8 stored[VnMd5::kDigestSize];
    bool read = record.Version() == kDigestVersion;
    for (u32 k = 0; k < VnMd5::kDigestSize; ++k)
    {
        stored[k] = record.GetU8();
    }
    if (!read || record.HasReadError() || std::memcmp(stored, m_digest, sizeof(stored)) != 0)
    {
        return;
    }
    m_integrityOk = 1;
    m_fileUnitByte = m_digest[0];
    const u8 rtc = m_l.time->GetRtcByte();
    m_unitOk = rtc == m_fileUnitByte;
    if (!m_unitOk && ChipKeptFilesUnit())
    {
        VNPE_LOG(kInfo, " Unit ID %u kept since the write (file %u)\n",
                 static_cast<unsigned>(m_fileChipByte), static_cast<unsigned>(m_fileUnitByte));
        m_unitOk = 1;
    }
    if (!m_unitOk)
    {
        VNPE_LOG(kInfo, " Unit ID mismatch detected (%u != %u)\n", static_cast<unsigned>(rtc),
                 static_cast<unsigned>(m_fileUnitByte));
    }
}

bool VnNvMemImpl::ChipKeptFilesUnit() const
{
    // Only a chip whose time image lasted (its clock ran at start, no reset since) holds a byte
    // of an earlier write: a chip that lost it, or another one, is told apart as before.
    u8 chip = 0;
    return m_fileChipKnown && m_l.time->GetChipByte(&chip) && chip == m_fileChipByte;
}

void VnNvMemImpl::KeepLine()
{
    if (m_lineIndex >= m_digestLine)
    {
        return;
    }
    m_md5.Update(reinterpret_cast<const u8*>(m_line), static_cast<u32>(m_lineLength));
    // The text as the decoder reads it: up to its first zero, which ends it.
    const u32 need = static_cast<u32>(std::strlen(m_line)) + 1;
    if (m_keptOverflow || m_keptSize - m_keptFill < need)
    {
        m_keptOverflow = 1; // more than the first pass verified: the file changed
        return;
    }
    std::memcpy(m_kept + m_keptFill, m_line, need);
    m_keptFill += need;
}

VnNvMemImpl::Second VnNvMemImpl::ReadAgainAndApply()
{
    char* kept = nullptr;
    if (m_keptSize != 0)
    {
        kept = static_cast<char*>(VnMemAlloc(kNvReadPool, m_keptSize, m_callbacks->GetMemAlloc()));
        if (!kept)
        {
            return kNoMemory;
        }
    }
    m_kept = kept;
    m_keptFill = 0;
    m_keptOverflow = 0;
    m_md5.Init();
    StartPass(kApply);
    m_callbacks->NvRead(this);
    u8 digest[VnMd5::kDigestSize];
    m_md5.Final(digest);
    const bool same = !m_keptOverflow && m_lineIndex > m_digestLine &&
                      std::memcmp(digest, m_digest, sizeof(digest)) == 0;
    if (same)
    {
        ApplyKeptLines(kept, m_keptFill);
    }
    m_kept = nullptr;
    if (kept)
    {
        VnMemFree(kNvReadPool, kept, m_callbacks->GetMemFree());
    }
    return same ? kApplied : kChanged;
}

void VnNvMemImpl::ApplyKeptLines(const char* lines, u32 size)
{
    m_decoder.Reset();
    for (u32 at = 0; at < size; at += static_cast<u32>(std::strlen(lines + at)) + 1)
    {
        if (VnSlogRecord* record = m_decoder.FeedLine(lines + at))
        {
            ApplyRecord(*record);
            m_decoder.Reset();
        }
    }
}

u32 VnNvMemImpl::EndRead()
{
    bool keepFile = false;
    if (m_pass == kCheck && m_integrityOk && m_callbacks)
    {
        switch (ReadAgainAndApply())
        {
        case kApplied:
            m_l.time->SetRtcByte(m_fileUnitByte);
            break;
        case kChanged:
            // Taken as a bad file, but left for the next read: someone else is writing it.
            VNPE_LOG(kInfo, " NVMEM changed between its reads\n");
            m_integrityOk = 0;
            m_unitOk = 0;
            keepFile = true;
            break;
        case kNoMemory:
            VNPE_LOG(kInfo, " NVMEM not read: no memory\n");
            break;
        }
    }
    m_pass = kIdle;
    if (!m_writing)
    {
        // A configured test error: it shifts the time once per real read, never per write.
        m_l.time->AddRtcError(static_cast<i32>(m_rtcError));
        if (!m_unitOk)
        {
            HandleUnitMismatch();
        }
        if (!m_integrityOk && !keepFile)
        {
            // Nothing of the file was taken: the managers keep what they hold, and the file is
            // written anew from it, without reading the bad one back.
            VNPE_LOG(kInfo, " Bad NVMEM integrity detected\n");
            Write(false);
        }
    }
    if (!(m_mask & kIgnoreDefaults))
    {
        m_l.alm->LoadDefault();
    }
    TakeLeapSeconds();
    return m_bytesFed;
}

void VnNvMemImpl::HandleUnitMismatch()
{
    if (!(m_mask & (kKeepOsc | kIgnoreOsc)))
    {
        VNPE_LOG(kInfo, " OSC cleared \n");
        m_l.osc->Clear();
    }
    if (TimeOnlyFromStore())
    {
        ResetTime();
    }
}

void VnNvMemImpl::TakeLeapSeconds()
{
    if ((m_mask & kIgnoreUtc) || !m_l.time->IsTimeValid())
    {
        return;
    }
    VnGpsTime now = VnGpsTime();
    m_l.time->GetGpsTime(m_l.time->GetCurrentLms(), &now);
    i32 leap = 0;
    if (m_l.utc->GetLeapSeconds(now, &leap))
    {
        VnPeTimeManager::SetUtcOffset(leap);
    }
}

void VnNvMemImpl::ResetTime()
{
    const u8 rtc = m_l.time->GetRtcByte();
    m_l.time->ResetAndInvalidateRtc();
    m_l.time->SetRtcByte(rtc);
}

bool VnNvMemImpl::TimeOnlyFromStore() const
{
    return (m_l.time->GetSourceBits() & kLiveTimeSources) == 0;
}

void VnNvMemImpl::LogHeader() const
{
    if (VnSlogRecord::IsOutputEnabled(nullptr))
    {
        VnSlogRecord record(VN_SLOG_NV, kHeaderVersion);
        record.PutU32(m_mask);
        record.Emit(nullptr);
    }
}

void VnNvMemImpl::Write(bool readBack)
{
    // One write at a time, never inside a read: the host sees one open-lines-close sequence.
    if (!m_callbacks || m_writing || m_pass != kIdle)
    {
        return;
    }
    m_writing = 1;
    VNPE_LOG(kInfo, " Start writing to NVSTORAGE ...\n");
    if (readBack)
    {
        BeginRead();
        m_callbacks->NvRead(this);
        EndRead();
    }
    else
    {
        LogHeader();
    }
    m_callbacks->NvWrite(kNvOpen, nullptr, 0);
    WriteRecords();
    m_callbacks->NvWrite(kNvClose, nullptr, 0); // the digest line goes first
    m_l.time->PushRtc(m_callbacks->NvDigest()[0], 0);
    VNPE_LOG(kInfo, " NVSTORAGE writing complete.\n");
    m_writing = 0;
}

void VnNvMemImpl::WriteRecords()
{
    VnCallBacks* sink = m_callbacks;
    m_l.time->WriteTime(sink);
    m_l.eph->WriteAll(false, kEphWriteSources, sink);
    m_l.refPos->Serialize(sink);
    m_l.osc->WriteOsc(sink);
    m_l.alm->WriteAll(sink);
    m_l.xeo->WriteRecord(sink);
    m_l.iono->WriteIono(sink);
    m_l.utc->WriteUtc(sink);
}
