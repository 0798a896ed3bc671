// The host's functions behind the engine's callback interface. Embedded in the engine object;
// a function the host did not give makes its call do nothing and answer 0, false or null.
#ifndef VNPE_CALLBACKS_H
#define VNPE_CALLBACKS_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vn_frame/vnutils/vnutl_md5.h"
#include "vnposeng/api/VnEngine.h"

class VnPeEngineCallBacks : public VnCallBacks
{
public:
    VnPeEngineCallBacks(VnEngine* engine, VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                        VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                        VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                        VnMemFreeFunc memFree);

    // VnCallBacks
    void WriteAsic(const u8* bytes, u16 count) override;
    bool HasLogOutput() override { return m_logOutput != 0; }
    void LogOutput(const char* text) override;
    void SetWakeupTimer(u32 ms, u8 flag) override;
    u32 GetTimeMs() override;
    u32 GetTimeUs() override;
    // Keeps an MD5 of the data lines (without their newlines) and ends the stored text with
    // a digest record before the close.
    void NvWrite(u32 phase, const u8* bytes, i16 count) override;
    // The digest of the last closed write (zeros before the first).
    const u8* NvDigest() const { return m_nvDigest; }
    void EngineStopped(u32 reason) override;
    VnMemAllocFunc GetMemAlloc() override { return m_memAlloc; }
    VnMemFreeFunc GetMemFree() override { return m_memFree; }

    u16 ConfigureSettings(VnSettings* settings);
    bool CbOnFreqUpdate(u32 code);
    void AsstRequest(const VnPeRqdAsstData* required);
    bool HasAsstRequest() const { return m_asstRequest != 0; }
    void NvRead(VnNvStorageReader* reader);
    void XeoRead(VnXEOFileReader* reader);

    void SetTimeUsFunc(VnTimeUsFunc func) { m_timeUs = func; }
    void SetWakeupFunc(VnWakeupFunc func) { m_wakeup = func; }
    void SetLogOutputFunc(VnLogOutputFunc func) { m_logOutput = func; }
    void SetFreqUpdateFunc(VnFreqUpdateFunc func) { m_freqUpdate = func; }
    void SetAsstRequestFunc(VnAsstRequestFunc func) { m_asstRequest = func; }

    static const char* FreqUpdateName(u32 code);

private:
    VnEngine* m_engine;
    VnMd5 m_nvMd5;
    u8 m_nvDigest[VnMd5::kDigestSize];
    VnConfigureFunc m_configure;
    VnEngineStoppedFunc m_stopped;
    VnTimeMsFunc m_timeMs;
    VnChipWriteFunc m_chipWrite;
    VnTimeUsFunc m_timeUs;
    VnWakeupFunc m_wakeup;
    VnLogOutputFunc m_logOutput;
    VnFreqUpdateFunc m_freqUpdate;
    VnAsstRequestFunc m_asstRequest;
    VnNvReadFunc m_nvRead;
    VnNvWriteFunc m_nvWrite;
    VnXeoReadFunc m_xeoRead;
    VnMemAllocFunc m_memAlloc;
    VnMemFreeFunc m_memFree;
};

#endif // VNPE_CALLBACKS_H
