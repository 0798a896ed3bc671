// Engine callbacks: calls into the host, each guarded against a function the host left out.
#include "vnposeng/instance/vnpe_callbacks.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_nvmem.h"

namespace
{
// Names for the frequency-update codes, in code order, so code 0 is "VN_STARTHOLD" and code 5 is
// "VN_FREQ_OFF". FreqUpdateName indexes this table directly.
const char* const kFreqUpdateNames[] = {"VN_STARTHOLD",  "VN_BREAKHOLD",  "VN_FREQ_REQUEST",
                                        "VN_FREQ_FORCE", "VN_FREQ_QUERY", "VN_FREQ_OFF"};
// CbOnFreqUpdate checks this level with IsEnabled before formatting its line, so a disabled level
// costs no formatting.
const VnLogLevel kFreqUpdateLevel = LOG_DEV01 + LOG_DEBUG;
// These are the phase values NvWrite tests. Open resets the digest, data feeds it and close
// finishes it and emits the digest record. Any other value skips the digest work but still reaches
// the host.
enum
{
    kNvOpen = 0,
    kNvData = 1,
    kNvClose = 2,
};
} // namespace

// The time-in-microseconds, wake-up, log, frequency-update and assistance-request functions start
// null and arrive later through their setters. m_nvDigest() zero-initialises the digest, so
// NvDigest answers zeros until the first close.
VnPeEngineCallBacks::VnPeEngineCallBacks(VnEngine* engine, VnConfigureFunc configure,
                                         VnEngineStoppedFunc stopped, VnTimeMsFunc timeMs,
                                         VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                                         VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead,
                                         VnMemAllocFunc memAlloc, VnMemFreeFunc memFree)
    : m_engine(engine), m_nvDigest(), m_configure(configure), m_stopped(stopped), m_timeMs(timeMs),
      m_chipWrite(chipWrite), m_timeUs(0), m_wakeup(0), m_logOutput(0), m_freqUpdate(0),
      m_asstRequest(0), m_nvRead(nvRead), m_nvWrite(nvWrite), m_xeoRead(xeoRead),
      m_memAlloc(memAlloc), m_memFree(memFree)
{
}

void VnPeEngineCallBacks::WriteAsic(const u8* bytes, u16 count)
{
    if (m_chipWrite)
    {
        m_chipWrite(m_engine, bytes, count);
    }
}

void VnPeEngineCallBacks::LogOutput(const char* text)
{
    if (m_logOutput)
    {
        m_logOutput(m_engine, text);
    }
}

void VnPeEngineCallBacks::SetWakeupTimer(u32 ms, u8 flag)
{
    if (m_wakeup)
    {
        m_wakeup(m_engine, ms, 0, flag);
    }
}

u32 VnPeEngineCallBacks::GetTimeMs()
{
    return m_timeMs ? m_timeMs(m_engine) : 0;
}

u32 VnPeEngineCallBacks::GetTimeUs()
{
    return m_timeUs ? m_timeUs(m_engine) : 0;
}

// The digest work for a phase runs before the host's write for that phase. On close, the digest
// record is therefore emitted before the host hears of the close.
void VnPeEngineCallBacks::NvWrite(u32 phase, const u8* bytes, i16 count)
{
    if (phase == kNvOpen)
    {
        m_nvMd5.Init();
    }
    else if (phase == kNvData)
    {
        // Each chunk is one line; its newline stays out of the digest.
        if (bytes && count > 1)
        {
            m_nvMd5.Update(bytes, static_cast<u32>(count - 1));
        }
    }
    else if (phase == kNvClose)
    {
        m_nvMd5.Final(m_nvDigest);
        // The digest is reset right after Final. Data that arrives without a new open is then
        // hashed from a fresh state, not onto the finished one.
        m_nvMd5.Init();
        // The record is tagged with the store's digest version and carries each digest byte in
        // order, one PutU8 per byte.
        VnSlogRecord record(VN_SLOG_MD, VnNvMemImpl::kDigestVersion);
        for (u32 i = 0; i < VnMd5::kDigestSize; ++i)
        {
            record.PutU8(m_nvDigest[i]);
        }
        record.Emit(this);
    }
    if (m_nvWrite)
    {
        m_nvWrite(m_engine, phase, bytes, count);
    }
}

void VnPeEngineCallBacks::EngineStopped(u32 reason)
{
    if (m_stopped)
    {
        m_stopped(m_engine, reason);
    }
}

u16 VnPeEngineCallBacks::ConfigureSettings(VnSettings* settings)
{
    return m_configure ? m_configure(m_engine, settings) : 0;
}

const char* VnPeEngineCallBacks::FreqUpdateName(u32 code)
{
    // The bounds check uses the table's element count. Any code of 6 or more answers "UNKNOWN"
    // instead of reading past the table.
    return code < sizeof(kFreqUpdateNames) / sizeof(kFreqUpdateNames[0]) ? kFreqUpdateNames[code]
                                                                         : "UNKNOWN";
}

bool VnPeEngineCallBacks::CbOnFreqUpdate(u32 code)
{
    // False with no log line tells the caller that the host gave no frequency-update function.
    if (!m_freqUpdate)
    {
        return false;
    }
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kFreqUpdateLevel))
    {
        log->Printf(kFreqUpdateLevel, "CNTIN:CbOnFreqUpdate(%s)\n", FreqUpdateName(code));
    }
    m_freqUpdate(m_engine, code);
    return true;
}

void VnPeEngineCallBacks::AsstRequest(const VnPeRqdAsstData* required)
{
    if (m_asstRequest)
    {
        m_asstRequest(m_engine, required);
    }
}

void VnPeEngineCallBacks::NvRead(VnNvStorageReader* reader)
{
    if (m_nvRead)
    {
        m_nvRead(m_engine, reader);
    }
}

void VnPeEngineCallBacks::XeoRead(VnXEOFileReader* reader)
{
    if (m_xeoRead)
    {
        m_xeoRead(m_engine, reader);
    }
}
