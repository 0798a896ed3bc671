/*
 * Core of the simulated chip. The line's bytes go to the frame reader, which calls back this chip
 * as its InboundSink. Each inbound item is journalled first, then has its sequence checked per
 * index, then is dispatched to register, global or chip-channel handlers. Each chip channel is a
 * Slot that serves as its model's ChannelPort. Scheduled events carry an owner, so a reset or a
 * model change can cancel just that owner's events. advanceTo moves chip time from one due event
 * to the next, converting between true and chip time through the clock.
 */
#include "tools/chipsim/chipsim_chip.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "tools/chipsim/chipsim_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
// onDownload drops bytes that fall past this size.
const std::size_t kMemoryBytes = 0x10000; // a download target is 16 bits
const std::size_t kRegisterIds = 256;
// After 255 the expected receive sequence wraps to 0.
const u8 kLastSequence = 255;
// Chip seed s gives channel c the seed s*16+c; for example, seed 1 and channel 3 give 19.
const u32 kChipChannelSeeds = 16; // each channel's noise has its own seed from the chip's
} // namespace

// ---- Chip channels ---------------------------------------------------------------------------

class Chip::Slot : public ChannelPort
{
public:
    // Each slot starts idle; with a sky, the constructor swaps in a SatChannelModel.
    Slot(Chip& chip, u8 channel) : chip_(chip), channel_(channel), model_(new IdleChannelModel) {}

    u8 channel() const override { return channel_; }
    void report(u8 id, const std::vector<u32>& words) override
    {
        chip_.tx_.send(static_cast<u8>(ChannelByte::kChannel + channel_), id, words);
    }
    void reportPacket(u8 id, const std::vector<u32>& words) override
    {
        chip_.tx_.send(static_cast<u8>(ChannelByte::kChannelPacket + channel_), id, words);
    }
    void restartNumbering() override { chip_.tx_.restart(sequenceIndex()); }
    u64 nowChipNs() const override { return chip_.nowChip_; }
    const ChipClock& clock() const override { return chip_.clock_; }
    Scheduler::Handle at(u64 chipNs, Scheduler::Action action) override
    {
        // Tagging the event with this slot's owner lets setModel and reset drop it.
        return chip_.scheduler_.at(chipNs, owner(), std::move(action));
    }
    void cancel(Scheduler::Handle& handle) override { chip_.scheduler_.cancel(handle); }
    u32 ifCarrierWord() const override { return chip_.ifCarrierWord_; }
    SearchEngineSetup searchEngine(u8 engine) const override
    {
        // Engine ids wrap modulo 4, so engine 5 reads engine 1.
        return chip_.searchEngines_[engine % kSearchEngines];
    }

    // Owner and transmit sequence index are both 1 + channel, so channel 0 uses 1.
    u8 owner() const { return static_cast<u8>(1 + channel_); }
    u8 sequenceIndex() const { return static_cast<u8>(1 + channel_); }
    ChannelModel& model() { return *model_; }
    void setModel(std::unique_ptr<ChannelModel> model)
    {
        // The old model's pending events are cancelled before it is destroyed, so none of its
        // actions run afterwards.
        chip_.scheduler_.cancelOwner(owner());
        model_ = std::move(model);
    }
    void reset()
    {
        // Events are dropped first, then the model is told, so its onReset can schedule anew.
        chip_.scheduler_.cancelOwner(owner());
        model_->onReset(*this);
    }

private:
    Chip& chip_;
    u8 channel_;
    std::unique_ptr<ChannelModel> model_;
};

// ---- Global commands, by id; a handler of null is taken and only kept in the journal ---------

struct Chip::GlobalHandler
{
    u8 id;
    // A null pointer means the command is accepted and recorded in the journal only.
    void (Chip::*handle)(const std::vector<u32>&);
};

// onGlobal scans this table in order; an id that is absent counts as unknown.
const Chip::GlobalHandler Chip::kGlobalHandlers[] = {
    {Cmd::kInitDone, nullptr},
    {Cmd::kHeartbeat, &Chip::onHeartbeatCmd},
    {Cmd::kSearchEngine, &Chip::onSearchEngine},
    {Cmd::kClockConfig, &Chip::onClockConfig},
    {Cmd::kSys09, nullptr},
    {Cmd::kEcpuParam, nullptr},
    {Cmd::kGroups, nullptr},
    {Cmd::kPatchGuard, &Chip::onPatchGuard},
    {Cmd::kDownload, &Chip::onDownload},
    {Cmd::kChecksum, &Chip::onChecksum},
    {Cmd::kEcpuClock, nullptr},
    {Cmd::kStandby, &Chip::onStandby},
    {Cmd::kEcpuReset, &Chip::onEcpuReset},
    {Cmd::kSys42, nullptr},
    {Cmd::kCapture, &Chip::onCapture},
    {Cmd::kCntin, &Chip::onCntin},
    {Cmd::kRfMode, nullptr},
};

// ---- Construction and time -------------------------------------------------------------------

Chip::Chip(const ChipConfig& config, u32 seed)
    : config_(config), clock_(config.clock), tx_(seed), reader_(*this), registers_(kRegisterIds),
      memory_(kMemoryBytes, 0), rtcBase_(config.rtcStartCounts),
      heartbeatPhase_(config.heartbeatPhaseMs % std::max<u32>(config.heartbeatPeriodMs, 1))
{
    // The initializer already divided by at least 1 (for example, phase 1500 with period 1000
    // gives 500), so a zero period reaches this throw rather than a division by zero.
    if (config.heartbeatPeriodMs == 0)
    {
        throw std::invalid_argument("chip without a heartbeat period");
    }
    // Slot index equals channel number; onChannel and setChannelModel rely on this.
    for (u8 ch = 0; ch < ChannelByte::kChipChannels; ++ch)
    {
        slots_.emplace_back(new Slot(*this, ch));
    }
    if (config.sky)
    {
        // All channel models share truth_; the header declares it before slots_, so the models are
        // destroyed first.
        truth_.reset(new ReceiverTruth(*config.sky, clock_, config.receiver));
        for (u8 ch = 0; ch < ChannelByte::kChipChannels; ++ch)
        {
            setChannelModel(ch, std::unique_ptr<ChannelModel>(new SatChannelModel(
                                    *truth_, config.chipId, seed * kChipChannelSeeds + ch)));
        }
    }
}

// Defined here, where Slot is complete, as the unique_ptr members need.
Chip::~Chip() = default;

void Chip::advanceTo(u64 trueNs)
{
    // Earlier times are ignored, so time never goes back.
    if (trueNs < nowTrue_)
    {
        return;
    }
    const u64 target = clock_.chipNs(trueNs);
    // Each due event runs at its own chip time, with nowTrue_ set to match, so handlers see the
    // event's time; events they schedule before target also run in this loop.
    while (!scheduler_.empty() && scheduler_.nextDue() <= target)
    {
        nowChip_ = std::max(nowChip_, scheduler_.nextDue());
        nowTrue_ = std::max(nowTrue_, clock_.trueNs(nowChip_));
        scheduler_.runDue(nowChip_);
    }
    // Chip time then rests at target even if no event fell there.
    nowChip_ = std::max(nowChip_, target);
    nowTrue_ = trueNs;
}

u64 Chip::nextEventTrueNs() const
{
    // Clamped so an overdue event never reports a time before now.
    return std::max(nowTrue_, clock_.trueNs(scheduler_.nextDue()));
}

u64 Chip::rtcCounts() const
{
    // RTC reading: the base plus counts for the true time since the last restart.
    return rtcBase_ + clock_.rtcCounts(nowTrue_ - rtcSinceTrueNs_);
}

void Chip::restartRtc()
{
    rtcBase_ = 0;
    rtcSinceTrueNs_ = nowTrue_;
    // Restarting the RTC loses the battery-kept time image too.
    timeImage_ = {};
}

void Chip::setChannelModel(u8 channel, std::unique_ptr<ChannelModel> model)
{
    // at() throws std::out_of_range for a channel the chip lacks.
    slots_.at(channel)->setModel(std::move(model));
}

const Received* Chip::lastReceived(u8 channelByte, u8 id) const
{
    // Searching from the end finds the newest match.
    const auto found =
        std::find_if(journal_.rbegin(), journal_.rend(),
                     [&](const Received& r) { return r.channelByte == channelByte && r.id == id; });
    return found == journal_.rend() ? nullptr : &*found;
}

// Everything the controller ran stops; its numbering starts over. Memory, registers, the RTC
// and the time image stay.
void Chip::resetController()
{
    ++stats_.controllerResets;
    // standby_ is left as it is; onStandby sets it after this call.
    controllerHalted_ = false;
    patchActive_ = false;
    heartbeatOn_ = false;
    ppsOn_ = false;
    // Only chip-owned events go here; each slot then cancels its own.
    scheduler_.cancelOwner(Scheduler::kChipOwner);
    for (auto& slot : slots_)
    {
        slot->reset();
    }
    // Every transmit index restarts, and receive numbering is forgotten, so the host's next frame
    // on any index is accepted.
    tx_.restartAll();
    std::fill(std::begin(rxKnown_), std::end(rxKnown_), false);
}

// ---- Reading the line ------------------------------------------------------------------------

void Chip::receive(const u8* bytes, std::size_t count)
{
    reader_.feed(bytes, count);
}

void Chip::onBadCrc(u8 channelByte, u8 id)
{
    ++stats_.crcErrors;
    // The damaged frame's channel byte and id go back on the link-error channel.
    tx_.send(ChannelByte::kLinkError, Rpt::kRxCrcErrorId,
             Words(1).put(Rpt::kBadChannelByte, channelByte).put(Rpt::kBadId, id).words());
}

void Chip::onInbound(const Inbound& in)
{
    // Every item is journalled with the chip time at receipt, including sync runs, markers and
    // queries.
    journal_.push_back(Received{in.kind, in.channelByte, in.id, in.sequence, in.words, nowChip_});
    switch (in.kind)
    {
    case Inbound::kSyncRun:
        ++stats_.syncRuns;
        // After a sync run, any sequence is accepted on each index.
        std::fill(std::begin(rxKnown_), std::end(rxKnown_), false);
        return;
    case Inbound::kLinkMarker:
        ++stats_.linkMarkers;
        return;
    case Inbound::kIdQuery:
        ++stats_.queries;
        if (!knobs_.silentQuery)
        {
            std::vector<u8> answer;
            // A reportedId of 0 means the chip answers with its own id.
            appendIdAnswer(answer, knobs_.reportedId ? knobs_.reportedId : config_.chipId);
            tx_.sendRaw(answer);
        }
        return;
    case Inbound::kShortFrame:
    case Inbound::kFrame:
        break;
    }
    // The host's next frame wakes the controller (on the board the standby pin does it too).
    standby_ = false;
    // Sequence is checked for frames only, and before dispatch, so a sequence notice goes out
    // ahead of any answer.
    checkSequence(in);
    if (in.kind == Inbound::kShortFrame)
    {
        ++stats_.shortFrames;
        onRegisterRead(in);
    }
    else
    {
        ++stats_.frames;
        onFrame(in);
    }
}

// Sequence 0 restarts an index; the host's counter wraps from 255 to 0.
void Chip::checkSequence(const Inbound& in)
{
    const u8 index = sequenceIndex(in.channelByte);
    // Sequence 0, or the first frame on an index since the sync, is always accepted. Otherwise a
    // mismatch is reported; for example, expecting 7 and getting 9 sends a notice.
    if (in.sequence != 0 && rxKnown_[index] && in.sequence != rxExpected_[index])
    {
        ++stats_.sequenceErrors;
        sendGlobal(Rpt::kNoticeId, Words(1)
                                       .put(Rpt::kNotice, Rpt::kSeqErrorNotice)
                                       .put(Rpt::kSeqExpected, rxExpected_[index])
                                       .put(Rpt::kSeqGot, in.sequence)
                                       .words());
    }
    // The expected value follows what arrived even after a mismatch, so 9 sets the next expected
    // to 10.
    rxKnown_[index] = true;
    rxExpected_[index] = in.sequence == kLastSequence ? 0 : static_cast<u8>(in.sequence + 1);
}

void Chip::onFrame(const Inbound& in)
{
    // Channel bytes are matched in ranges of kChipChannels starting at each base; anything else
    // counts as unknown.
    const u8 b = in.channelByte;
    const u8 n = ChannelByte::kChipChannels;
    if (b == ChannelByte::kRegister)
    {
        onRegisterWrite(in.id, in.words);
    }
    else if (b == ChannelByte::kGlobal)
    {
        onGlobal(in.id, in.words);
    }
    else if (b >= ChannelByte::kChannel && b < ChannelByte::kChannel + n)
    {
        onChannel(static_cast<u8>(b - ChannelByte::kChannel), ChannelInput{false, in.id, in.words});
    }
    else if (b >= ChannelByte::kChannelPacket && b < ChannelByte::kChannelPacket + n)
    {
        onChannel(static_cast<u8>(b - ChannelByte::kChannelPacket),
                  ChannelInput{true, in.id, in.words});
    }
    else if (b >= ChannelByte::kChannelPacketNoFlag && b < ChannelByte::kChannelPacketNoFlag + n)
    {
        onChannel(static_cast<u8>(b - ChannelByte::kChannelPacketNoFlag),
                  ChannelInput{true, in.id, in.words});
    }
    else
    {
        ++stats_.unknown;
    }
}

// ---- Registers -------------------------------------------------------------------------------

void Chip::onRegisterWrite(u8 id, const std::vector<u32>& words)
{
    // A write replaces the whole block, whatever its length.
    registers_[id] = words;
    if (id == Cmd::kRegPps)
    {
        onPpsRegister(words);
    }
}

// A header-only frame reads a register block: the answer has the same channel byte and id and
// the number of words the frame asked for.
void Chip::onRegisterRead(const Inbound& in)
{
    // The answer has lengthByte + 1 words; stored words beyond that are left out.
    Words answer(in.lengthByte + 1u);
    const std::vector<u32>& stored = registers_[in.id];
    for (std::size_t i = 0; i < stored.size() && i < answer.words().size(); ++i)
    {
        answer.put(Field{static_cast<u8>(i), 0, 32}, stored[i]);
    }
    // For these ids, live fields are written over the stored words.
    switch (in.id)
    {
    case Cmd::kRegIdentity:
        answer.put(Rpt::kIdentity, knobs_.reportedId ? knobs_.reportedId : config_.chipId);
        break;
    case Cmd::kRegStatus:
        answer.put(Rpt::kStatus, config_.status);
        break;
    case Cmd::kRegRtc:
        answer.put(Rpt::kRtcOff, knobs_.rtcOff);
        break;
    default:
        break;
    }
    tx_.send(in.channelByte, in.id, answer.words());
    // The RTC's status read is followed by what the RTC's battery kept: the time image.
    if (in.id == Cmd::kRegRtc && !knobs_.rtcOff)
    {
        sendTimeImage();
    }
}

// ---- Commands --------------------------------------------------------------------------------

void Chip::onGlobal(u8 id, const std::vector<u32>& words)
{
    // Time-set ids form a range, so they are checked before the table lookup.
    if (id >= Cmd::kTimeSetFirst && id <= Cmd::kTimeSetLast)
    {
        onTimeSet(id, words);
        return;
    }
    for (const GlobalHandler& h : kGlobalHandlers)
    {
        if (h.id == id)
        {
            if (h.handle)
            {
                (this->*h.handle)(words);
            }
            return;
        }
    }
    // Only ids outside both the range and the table count as unknown.
    ++stats_.unknown;
}

void Chip::onChannel(u8 channel, const ChannelInput& in)
{
    Slot& slot = *slots_[channel];
    if (!in.channelPacket)
    {
        switch (in.id)
        {
        // The PPS period is handled by the chip, and the model never sees it.
        case Cmd::kPpsPeriod:
            onPpsPeriod(in.words);
            return;
        case Cmd::kChanFlag28:
        case Cmd::kDataBurst:
            // These ids never reach the model.
            return; // chip-wide switches: kept in the journal
        default:
            break;
        }
        if (std::find(std::begin(Cmd::kSetupIds), std::end(Cmd::kSetupIds), in.id) !=
            std::end(Cmd::kSetupIds))
        {
            // A setup command restarts the channel's transmit numbering before the model answers,
            // so its first report carries sequence 0.
            tx_.restart(slot.sequenceIndex());
        }
    }
    // Channel packets, and commands not returned above, always reach the model.
    slot.model().onInput(slot, in);
}

// Word 0 is the IF carrier NCO word the satellite channels count their phase against.
void Chip::onClockConfig(const std::vector<u32>& words)
{
    ifCarrierWord_ = Cmd::kWord0.get(words);
}

void Chip::onSearchEngine(const std::vector<u32>& words)
{
    // The fields carry counts less one; for example, a coherent field of 0 gives 1 ms.
    SearchEngineSetup& e = searchEngines_[Cmd::kSeEngine.get(words) % kSearchEngines];
    e.bins = static_cast<u8>(Cmd::kSeBins.get(words));
    e.cohMs = static_cast<u8>(Cmd::kSeCohLess1.get(words) + 1);
    e.sums = static_cast<u16>(Cmd::kSeSumsLess1.get(words) + 1);
    e.binStep = Cmd::kSeBinStep.get(words);
}

bool Chip::sendGlobal(u8 id, const std::vector<u32>& words)
{
    // Returns whatever the transmitter's send returns.
    return tx_.send(ChannelByte::kGlobal, id, words);
}

bool Chip::sendRegister(u8 id, const std::vector<u32>& words)
{
    return tx_.send(ChannelByte::kRegister, id, words);
}

} // namespace VnChipSim
