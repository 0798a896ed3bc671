// Received chip bytes are outside input: whatever arrives, in whatever slices, the parser must
// neither crash nor fail an engine assertion. The first input byte seeds the slice sizes and
// chooses whether a poll follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace
{

class Host : public VnCallBacks
{
public:
    void WriteAsic(const u8*, u16) override {}
    bool HasLogOutput() override { return true; }
    // Only the first character is read, but that still touches every line the fully open logger
    // formats.
    void LogOutput(const char* text) override { sink_ += text[0]; }
    void SetWakeupTimer(u32, u8) override {}
    u32 GetTimeMs() override { return 0; }
    void NvWrite(u32, const u8*, i16) override {}
    // A failed engine assertion is a finding.
    void EngineStopped(u32 reason) override
    {
        // Only assertion stops abort; any other stop reason lets the run go on.
        if (reason == VN_STOP_ASSERTION)
        {
            std::abort();
        }
    }
    VnMemAllocFunc GetMemAlloc() override { return &alloc; }
    VnMemFreeFunc GetMemFree() override { return &std::free; }

private:
    // Adapts malloc to the u32 size signature the engine's allocator hook expects.
    static void* alloc(u32 size) { return std::malloc(size); }
    char sink_ = 0;
};

// Receives every packet event and reads the view as a handler would.
class Reader : public VnActive
{
public:
    // The packet interface goes into a static that every Reader shares, so the last construction
    // sets it for all; each machine starts with a four-event queue.
    Reader(VnMeAsicIf* asicIf, u8 priority) : VnActive(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL)
    {
        asicIf_ = asicIf;
        SetInitial(&Initial);
        Start(priority, storage_, 4, nullptr);
    }
    u32 sum = 0;

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Running);
        return 0;
    }
    static VnState Running(QHsm* me, const VnEvent* e)
    {
        // Signals below Q_USER_SIG are left to the top state; every user signal is handled as a
        // packet event.
        if (e->sig < Q_USER_SIG)
        {
            return &QHsm::Top;
        }
        Reader* self = static_cast<Reader*>(me);
        // Every word and the register named by the code are added into sum, so each part of the
        // view is actually read.
        VnMeRspPacket* p = asicIf_->GetRspPacket();
        for (u16 i = 0; i < p->GetWordCount(); ++i)
        {
            self->sum += p->GetWordPtr()[i];
        }
        u32 value = 0;
        if (p->GetRegister(static_cast<u8>(p->GetCode()), &value))
        {
            self->sum += value;
        }
        return 0;
    }
    static VnMeAsicIf* asicIf_;
    VnEvent storage_[4];
};
VnMeAsicIf* Reader::asicIf_ = nullptr;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Host host;
    static VnLog log(&host);
    // The logger and its masks are set again on every run, because a poll run zeroes the facility
    // mask and the previous run cleared the logger.
    VnLog::Set(&log);
    log.SetFacilityMask(0xFFFFFFFFu);
    log.SetPriorityMask(0xFF);

    VnEventPump pump;
    VnMeEventRouter events(&pump);
    VnMeLinkStats stats;
    VnMePcktSender sender(&host, &stats);
    VnMeAsicPcktRouter router(&events, &stats);
    VnMeAsicIf asicIf(&sender, &router, nullptr);
    // The acquisition manager runs at priority 48, and each channel machine takes its channel
    // number as its priority.
    Reader acqMgr(&asicIf, 48);
    events.RegisterAcqMgr(&acqMgr);
    Reader* channels[VnMeEventRouter::kChannels];
    for (u8 ch = 0; ch < VnMeEventRouter::kChannels; ++ch)
    {
        channels[ch] = new Reader(&asicIf, ch);
        if (ch % 2 == 0) // some channels without a machine
        {
            events.RegisterChannel(channels[ch], ch);
        }
    }
    router.Enable();
    router.MarkResponsePending(0x23);

    std::uint32_t seed = size ? data[0] : 0;
    std::size_t at = size ? 1 : 0;
    while (at < size)
    {
        seed = seed * 1103515245u + 12345u;
        // Slices run 1 to 160 bytes from a linear congruential sequence: with seed 0 the first
        // slice is 1 byte, and the next seed, 1103527590, gives (16838 % 160) + 1 = 39.
        std::size_t n = 1 + (seed >> 16) % 160;
        if (n > size - at)
        {
            n = size - at;
        }
        router.ParseChipData(data + at, static_cast<i16>(n));
        at += n;
    }
    router.LogSequences();
    // An odd first byte adds a poll after the parse.
    if (size && (data[0] & 1))
    {
        // Poll may push a held frame through with up to 8000 zero bytes: quietly.
        log.SetFacilityMask(0);
        router.Poll();
    }

    // Channels are unregistered before they are deleted, so the router holds no machine that has
    // been freed.
    for (u8 ch = 0; ch < VnMeEventRouter::kChannels; ++ch)
    {
        if (ch % 2 == 0)
        {
            events.UnRegisterChannel(channels[ch], ch);
        }
        delete channels[ch];
    }
    events.UnRegisterAcqMgr(&acqMgr);
    // The logger is cleared at the end, and the next run installs it again.
    VnLog::Set(nullptr);
    return 0;
}
