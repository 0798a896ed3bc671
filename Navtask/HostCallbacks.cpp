/*
 * Implements the engine's host callbacks around the single HostContext that each callback recovers
 * from the engine's host data. GpsHalConfigure copies the parsed job configuration into the
 * engine's settings and then starts the HAL; GpsHalEngineStopped logs the stop, sets the loop's
 * flags and result, and stops the HAL. The NV and XEO callbacks move stored data between HAL
 * streams and the engine's readers in chunks, and an NV write stays open in the context across its
 * open, data and close phases. The rest queue chip bytes, give time, allocate on the process heap,
 * keep engine log lines and turn wake-up and assistance calls into context state or component
 * events.
 */
#include "Navtask/HostCallbacks.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/EngineLines.h"
#include "Navtask/HalControl.h"
#include "Navtask/HalStreams.h"
#include "Navtask/MainLoop.h"
#include "Navtask/VnlException.h"
#include "Navtask/XeoKeySetting.h"

#include <windows.h>

#include <cstdio>
#include <deque>
#include <string>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// The "features" values that go to the settings' feature bits, in bit order.
struct FeatureBit
{
    // Tri-state byte in JobConfig: only FEATURE_NOT_GIVEN skips the row, and only FEATURE_TRUE
    // turns the bit on.
    std::uint8_t JobConfig::*value;
    // Receives 1 for a given true and 0 for a given false.
    void (VnSettings::*set)(u8 on);
};

// Row order fixes the bit: stitching goes to bit 1, false alarms to 2, quarn mode to 4 and
// propagate-1s to 8.
const FeatureBit kFeatureBits[] = {
    {&JobConfig::enableStitching, &VnSettings::SetFeature1},
    {&JobConfig::enableFalseAlarms, &VnSettings::SetFeature2},
    {&JobConfig::enableQuarnMode, &VnSettings::SetFeature4},
    {&JobConfig::enablePropagate1s, &VnSettings::SetFeature8},
};

// RF type, frequency plan and both log masks are always written, so a job without "vnl" still
// passes JobConfig's defaults to the engine.
void configureRf(const JobConfig& job, VnSettings& settings)
{
    settings.SetRfType(job.rfType);
    settings.SetFreqPlan(job.frqPlan);
    // 0 keeps the engine's defaults.
    if (job.rfAtt != 0)
    {
        settings.SetRfAtt(job.rfAtt);
    }
    if (job.padNum != 0)
    {
        settings.SetPadNum(job.padNum);
    }
    settings.SetLogPriMask(job.logPriMask);
    settings.SetLogFacMask(job.logFacMask);
    // The three clock values go in one call, so the engine gets them only when none of them is 0.
    if (job.hlvnRFwildBase != 0 && job.hlvnRFclkDiv != 0 && job.hlvnRFclkRefHz != 0)
    {
        settings.SetHlvnRFSettings(job.hlvnRFwildBase, job.hlvnRFclkDiv, job.hlvnRFclkRefHz);
    }
}

void configureFeatures(const JobConfig& job, VnEngine& engine, VnSettings& settings)
{
    // Power save goes to the engine rather than the settings, so it stays out of kFeatureBits.
    if (job.enableLowPower != FEATURE_NOT_GIVEN)
    {
        engine.EnablePowerSave(job.enableLowPower == FEATURE_TRUE);
    }
    for (const FeatureBit& bit : kFeatureBits)
    {
        if (job.*bit.value != FEATURE_NOT_GIVEN)
        {
            (settings.*bit.set)(job.*bit.value == FEATURE_TRUE);
        }
    }
}

// The engine writes the whole NV file (read back first) at every period: a job's period below
// this would rewrite it many times a second while positioning.
constexpr std::uint32_t kNvWritePeriodMinMs = 10000;

// Example: a job period of 2000 is logged as too short and 10000 is used; 15000 is returned as it
// stands.
std::uint32_t boundedNvWritePeriod(std::uint32_t periodMs)
{
    if (periodMs >= kNvWritePeriodMinMs)
    {
        return periodMs;
    }
    logLine(navtaskLog(), LogLevel::warning,
            [&](std::wostream& line)
            {
                line << L"nvmem-write-period-ms " << periodMs << L" is too short, "
                     << kNvWritePeriodMinMs << L" is used";
            });
    return kNvWritePeriodMinMs;
}

void configureTiming(const JobConfig& job, VnEngine& engine, VnSettings& settings)
{
    if (job.nvmemWritePeriodMs != 0)
    { // 0: no periodic write
        settings.SetNvWritePeriod(boundedNvWritePeriod(job.nvmemWritePeriodMs));
    }
    if (job.ppsEnable)
    {
        engine.SetPpsSettings(1, job.ppsOffsetMs, static_cast<u32>(job.ppsWidthNs));
    }
    // FEATURE_TRUE and FEATURE_NOT_GIVEN both enable far start; only an explicit FEATURE_FALSE
    // disables it. The timing values always go through, defaults included.
    settings.SetFarStartSettings(job.farStartEnabled != FEATURE_FALSE, job.trustPosForSec,
                                 job.clearPosAfterSec, job.periodInSec, job.durationInSec);
}

// The engine-stopped reasons in the syslog's words; reason 1 says whether the HAL had started.
const wchar_t* stopReasonText(u32 reason, bool halStarted)
{
    switch (reason)
    {
    case VN_STOP_NORMAL:
        return L"normal stop";
    case VN_STOP_ABNORMAL:
        return halStarted ? L"abnormal stop, the chip did not come up or stopped answering"
                          : L"abnormal stop, the HAL did not start";
    case VN_STOP_ASSERTION:
        return L"engine assertion";
    default:
        return L"unknown reason";
    }
}

// The engine's lines reach the syslog when the job turned its log on and the channel is on.
bool engineLinesWritten(const HostContext& context)
{
    // True only when the HAL settings exist, the job set cLogEnabled and the vnl channel logs at
    // info; a null halSettings counts as off.
    return context.halSettings && context.halSettings->cLogEnabled &&
           vnlLog().isEnabled(LogLevel::info);
}

void logEngineStop(const HostContext& context, u32 reason)
{
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line)
            {
                line << L"Engine stopped, reason " << reason << L": "
                     << stopReasonText(reason, context.halStarted != 0);
            });
    // A normal stop needs no history, and when the lines were already written live, repeating them
    // would duplicate them in the syslog.
    if (reason == VN_STOP_NORMAL || engineLinesWritten(context))
    {
        return;
    }
    const std::deque<std::string>& kept = context.engineLines.lines();
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line)
            { line << L"The engine's last " << kept.size() << L" log lines before the stop:"; });
    for (const std::string& text : kept)
    {
        logLine(navtaskLog(), LogLevel::info,
                [&](std::wostream& line) { line << L"  " << widened(text); });
    }
}

} // namespace

HostContext& contextOf(VnEngine* engine)
{
    // Precondition: the engine's host data was set to this HostContext's address; the cast is not
    // checked.
    return *static_cast<HostContext*>(engine->GetHostData());
}

void GpsHalAssert(HostContext& context)
{
    // Set before the throw so the code that catches it knows the engine's last call was cut short.
    context.engineAsserted = true;
    logLine(navtaskLog(), LogLevel::info, [](std::wostream& line) { line << L"GpsHalAssert"; });
    throw VnlException("VnlException");
}

u16 GpsHalConfigure(VnEngine* engine, VnSettings* settings)
{
    HostContext& context = contextOf(engine);
    configureRf(context.jobConfig, *settings);
    configureFeatures(context.jobConfig, *engine, *settings);
    configureTiming(context.jobConfig, *engine, *settings);
    // The XEO key is set after the job's values, and startHal runs only once every setting is in
    // place.
    configureXeoKey(*settings);
    u16 started = startHal(context);
    // halStarted records only the HAL_STARTED outcome; the raw code still goes back to the engine.
    context.halStarted = started == HAL_STARTED;
    return started;
}

void GpsHalEngineStopped(VnEngine* engine, u32 reason)
{
    HostContext& context = contextOf(engine);
    context.stopReason = reason;
    logEngineStop(context, reason);
    // These flags end the main loop with LOOP_ENGINE_ABORT after the HAL is stopped below.
    if (reason == 1) // the chip died
    {
        context.keepRunning = false;
        context.stopping = true;
        context.result = LOOP_ENGINE_ABORT;
    }
    else if (reason == 2) // an engine assertion: nothing below runs
    {
        context.result = LOOP_NO_CONTEXT;
        // GpsHalAssert throws, so the quit check, stopHal and the halStarted reset are skipped on
        // this path.
        GpsHalAssert(context);
    }
    // A quit asked while the HAL ran takes effect here, once the engine has stopped.
    if (context.quitPending)
    {
        context.keepRunning = false;
    }
    stopHal(context);
    context.halStarted = 0;
}

u32 GpsHalGetTimeMs(VnEngine*)
{
    return timeGetTime();
}

u32 GpsHalGetTimeUs(VnEngine*)
{
    // Example: at 5,000,000 ms the product 5,000,000,000 wraps to 705,032,704 microseconds.
    return microsecondsFromMs(timeGetTime());
}

void GpsHalAsicWrite(VnEngine* engine, const u8* bytes, u16 count)
{
    std::vector<std::uint8_t>& queue = contextOf(engine).asicTransmitBuffer;
    // Bytes are appended in call order and stay queued until the buffer is flushed outside this
    // callback.
    queue.insert(queue.end(), bytes, bytes + count);
}

void GpsHalNvRead(VnEngine* engine, VnNvStorageReader* reader)
{
    HostContext& context = contextOf(engine);
    // Each pending NV setting is consumed by the first read that sees it and cleared, so later
    // reads do not apply it again; this happens even when the stream below cannot be opened.
    if (context.nvIgnoreMask != 0)
    {
        reader->SetDataToIgnore(context.nvIgnoreMask);
        context.nvIgnoreMask = 0;
    }
    if (context.nvIgnoreMask2 != 0)
    {
        reader->SetRtcError(context.nvIgnoreMask2);
        context.nvIgnoreMask2 = 0;
    }
    if (context.nvIgnoreFlag)
    {
        reader->SetPosError(1);
        context.nvIgnoreFlag = false;
    }
    IHalManager& hal = halOf(context);
    IHalManager::InputStream stream = openNvRead(hal);
    if (!stream)
    {
        return;
    }
    // The reader gets the file in pieces of at most kStreamChunk bytes, in file order.
    feedChunks(*stream, [reader](const std::uint8_t* bytes, int count)
               { reader->FeedNvData(bytes, count); });
    releaseNv(hal);
}

void dropNvWrite(HostContext& context)
{
    // The pointer is cleared before the discard so no later phase writes to a stream the HAL has
    // dropped.
    context.nvWriter = nullptr;
    context.nvWriteOpen = false;
    discardNv(halOf(context));
}

void GpsHalNvWrite(VnEngine* engine, u32 phase, const u8* bytes, i16 count)
{
    HostContext& context = contextOf(engine);
    IHalManager& hal = halOf(context);
    if (phase == NV_WRITE_OPEN)
    {
        // A second open discards the unfinished write before a new stream is taken.
        if (context.nvWriteOpen)
        { // an earlier write never closed: its file is not taken
            dropNvWrite(context);
        }
        context.nvWriter = openNvWrite(hal).get();
        context.nvWriteOpen = context.nvWriter != nullptr;
    }
    // Data and close phases after a failed open or a dropped write are ignored until the next
    // open.
    if (!context.nvWriteOpen)
    {
        return;
    }
    // A zero or negative count writes nothing, so an open or close phase may carry no data.
    if (count > 0 && writeChunk(*context.nvWriter, bytes, count) < 0)
    {
        // A failed write must not replace the stored file: drop the whole write.
        dropNvWrite(context);
        return;
    }
    if (phase == NV_WRITE_CLOSE)
    {
        // Only a close that follows a successful write sequence releases the stream, which lets
        // the HAL keep the new file.
        context.nvWriter = nullptr;
        context.nvWriteOpen = false;
        releaseNv(hal);
    }
}

void GpsHalXeoRead(VnEngine* engine, VnXEOFileReader* reader)
{
    IHalManager& hal = halOf(contextOf(engine));
    IHalManager::InputStream stream = openXeo(hal);
    if (!stream)
    {
        return;
    }
    // XEO data goes to the reader in the same chunking as NV data; nothing is applied to the
    // reader beforehand.
    feedChunks(*stream, [reader](const std::uint8_t* bytes, int count)
               { reader->FeedXeoData(bytes, static_cast<u32>(count)); });
    releaseXeoStream(hal);
}

void* GpsHalMemAlloc(u32 size)
{
    // On failure nullptr goes back to the engine after the failure line.
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block)
    {
        logLine(navtaskLog(), LogLevel::failure,
                [&](std::wostream& line)
                { line << L"GpsHalMemAlloc: no memory for " << size << L" bytes"; });
        return nullptr;
    }
    logLine(navtaskLog(), LogLevel::detail,
            [&](std::wostream& line)
            {
                // Formatted into a narrow buffer because %p has no wide-stream form here; the size
                // is printed as int.
                char text[64];
                std::snprintf(text, sizeof text, "GpsHalMemAlloc: %d bytes at 0x%p",
                              static_cast<int>(size), block);
                line << text;
            });
    return block;
}

void GpsHalMemFree(void* block)
{
    logLine(navtaskLog(), LogLevel::detail,
            [&](std::wostream& line)
            {
                char text[48];
                std::snprintf(text, sizeof text, "GpsHalMemFree: 0x%p", block);
                line << text;
            });
    HeapFree(GetProcessHeap(), 0, block);
}

void GpsHalLogOutput(VnEngine* engine, const char* text)
{
    HostContext& context = contextOf(engine);
    // Every line is kept for logEngineStop, whether or not it is also written now.
    context.engineLines.add(text);
    if (engineLinesWritten(context))
    {
        vnlLog().write(LogLevel::info, widened(text)); // unchanged, its line end included
    }
}

i16 GpsHalFreqUpdate(VnEngine* engine, u32 code)
{
    // Any code other than the three known ones ends in GpsHalAssert, which throws; the known ones
    // are acknowledged with 0.
    if (code != VN_FREQ_REQUEST && code != VN_FREQ_QUERY && code != VN_FREQ_OFF)
    {
        GpsHalAssert(contextOf(engine));
    }
    return 0;
}

void GpsHalAsstRequest(VnEngine* engine, const VnPeRqdAsstData* required)
{
    // The event carries the engine's record with kAsstRecordSize bytes, which the static_assert
    // keeps equal to the record's size.
    NAVTASKRL_EVENT event = {VNCTEV_ENGINE_EVENT, required, kAsstRecordSize};
    dispatchComponentEvent(engine, event);
}

void GpsHalSetTimer(VnEngine* engine, u32 ms, u32, u8)
{
    // Only the milliseconds are kept; they become the main loop's next wait time-out.
    contextOf(engine).timeoutMs = ms;
}

} // namespace Navtask
} // namespace Vantrel
