/*
 * Turns the host's byte stream into Inbound events and frames the chip's replies. Each byte goes
 * through step: between frames it counts sync bytes and skips fill until a start byte opens held_.
 * In a frame, held_ grows until its header, length and end byte make it a frame, short frame,
 * query or link marker, which is handed to the sink. A broken frame goes to fail, which drops the
 * start byte and reads the rest again, so a frame inside the damage is still found. afterSync_
 * lets the marker match only after a sync run, until a frame is completed.
 */
#include "tools/chipsim/chipsim_frame.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/chipsim/chipsim_crc8.h"

namespace VnChipSim
{

namespace
{
const u8 kLinkMarker[] = {0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC};
const u8 kQuery[] = {0xFF, 0x00, 0xFD, Wire::kQueryChannel, 0x00, Wire::kEnd};
const std::size_t kFrameOverhead = 8; // header, CRC and end byte around the payload
const std::size_t kShortBytes = 8;
const u8 kBothBankBits = 0x30; // channel bytes with both bits set share sequence index 0

void appendWord(std::vector<u8>& out, u32 word)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        out.push_back(static_cast<u8>(word >> shift));
    }
}

u32 readWord(const u8* bytes)
{
    // Little-endian; byte 3 is widened to u32 before its shift so its top bit never reaches an
    // int's sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
}
} // namespace

u8 sequenceIndex(u8 channelByte)
{
    // With both 0x30 bits set the index is 0; otherwise it is the low nibble, so 0x43 gives 3 and
    // 0x73 gives 0.
    return (channelByte & kBothBankBits) == kBothBankBits ? 0 : static_cast<u8>(channelByte & 15);
}

void FrameReader::feed(const u8* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        step(bytes[i]);
    }
}

void FrameReader::reset()
{
    held_.clear();
    syncBytes_ = 0;
    afterSync_ = false;
}

void FrameReader::step(u8 byte)
{
    if (held_.empty())
    {
        stepBetweenFrames(byte);
    }
    else
    {
        stepInFrame(byte);
    }
}

void FrameReader::stepBetweenFrames(u8 byte)
{
    if (byte == Wire::kSyncByte)
    {
        // Equality reports a run once; further 0x80 bytes keep counting without another report,
        // and any other byte restarts the count.
        if (++syncBytes_ == Wire::kSyncRun)
        {
            afterSync_ = true;
            sink_.onInbound(Inbound{Inbound::kSyncRun, 0, 0, 0, 0, {}});
        }
        return;
    }
    syncBytes_ = 0;
    if (byte == Wire::kStart || byte == Wire::kShortStart)
    {
        held_.push_back(byte);
    }
    else if (byte != Wire::kFillByte)
    {
        sink_.onNoise();
    }
}

std::size_t FrameReader::expectedLength() const
{
    if (held_[0] == Wire::kStart)
    {
        // With L = 0 this is 12 bytes: six header bytes, one word, the CRC and FC.
        return kFrameOverhead + 4 * (held_[1] + 1u);
    }
    // held_[3] exists here, since stepInFrame asks only once more than three bytes are held.
    return held_[3] == Wire::kQueryChannel ? Wire::kQueryBytes : kShortBytes;
}

bool FrameReader::matchesMarker() const
{
    return held_.size() == sizeof kLinkMarker &&
           std::equal(held_.begin(), held_.end(), std::begin(kLinkMarker));
}

void FrameReader::stepInFrame(u8 byte)
{
    held_.push_back(byte);
    const std::size_t n = held_.size();
    // The length byte is checked as soon as it arrives, so an impossible length fails at once
    // instead of waiting for up to 1032 bytes.
    if (n == 2 && held_[0] == Wire::kStart && byte + 1u > Wire::kMaxHostWords)
    {
        fail();
        return;
    }
    if (n == 3 && byte != Wire::kHeaderMark)
    {
        fail();
        return;
    }
    // Checked before the length: the marker reads as a one-word frame header and would otherwise
    // wait for 12 bytes.
    if (afterSync_ && matchesMarker())
    {
        held_.clear();
        afterSync_ = false;
        sink_.onInbound(Inbound{Inbound::kLinkMarker, 0, 0, 0, 0, {}});
        return;
    }
    if (n > 3 && n == expectedLength())
    {
        if (held_[0] == Wire::kStart)
        {
            finishFrame();
        }
        else
        {
            finishShort();
        }
    }
}

void FrameReader::finishFrame()
{
    const std::size_t n = held_.size();
    if (held_[n - 1] != Wire::kEnd)
    {
        fail();
        return;
    }
    Inbound in{Inbound::kFrame, held_[3], held_[4], held_[5], held_[1], {}};
    const bool crcOk = crc8(held_.data(), n - 2) == held_[n - 2];
    // Words start after the six header bytes and stop before the CRC and FC: 12 bytes give one
    // word at offset 6.
    for (std::size_t at = Wire::kHeaderBytes; at + 2 < n; at += 4)
    {
        in.words.push_back(readWord(&held_[at]));
    }
    held_.clear();
    afterSync_ = false;
    if (crcOk)
    {
        sink_.onInbound(in);
    }
    else
    {
        sink_.onBadCrc(in.channelByte, in.id);
    }
}

void FrameReader::finishShort()
{
    const std::size_t n = held_.size();
    if (n == Wire::kQueryBytes)
    {
        if (!std::equal(held_.begin(), held_.end(), std::begin(kQuery)))
        {
            fail();
            return;
        }
        held_.clear();
        afterSync_ = false;
        sink_.onInbound(Inbound{Inbound::kIdQuery, Wire::kQueryChannel, 0, 0, 0, {}});
        return;
    }
    if (held_[n - 1] != Wire::kEnd)
    {
        fail();
        return;
    }
    const Inbound in{Inbound::kShortFrame, held_[3], held_[4], held_[5], held_[1], {}};
    // A short frame's CRC covers its six header bytes and sits right after them.
    const bool crcOk = crc8(held_.data(), Wire::kHeaderBytes) == held_[Wire::kHeaderBytes];
    held_.clear();
    afterSync_ = false;
    if (crcOk)
    {
        sink_.onInbound(in);
    }
    else
    {
        sink_.onBadCrc(in.channelByte, in.id);
    }
}

void FrameReader::fail()
{
    sink_.onMalformed();
    // held_ is cleared before the replay so step reads the copied bytes as between frames; the
    // replay may fail again, each time one byte shorter.
    const std::vector<u8> rest(held_.begin() + 1, held_.end());
    held_.clear();
    for (u8 byte : rest)
    {
        step(byte);
    }
}

void appendFrame(std::vector<u8>& out, u8 channelByte, u8 id, u8 sequence,
                 const std::vector<u32>& words)
{
    // The length byte holds the word count minus 1, so an empty payload cannot be framed.
    if (words.empty() || words.size() > Wire::kMaxChipWords)
    {
        throw std::length_error("chip frame of " + std::to_string(words.size()) + " words");
    }
    const std::size_t begin = out.size();
    out.insert(out.end(), {Wire::kStart, static_cast<u8>(words.size() - 1), Wire::kHeaderMark,
                           channelByte, id, sequence});
    for (u32 w : words)
    {
        appendWord(out, w);
    }
    out.push_back(crc8(out.data() + begin, out.size() - begin));
    out.push_back(Wire::kEnd);
}

void appendIdAnswer(std::vector<u8>& out, u32 chipId)
{
    // The identification answer carries no CRC: header, id and FC, ten bytes.
    out.insert(out.end(), {Wire::kStart, 0x00, Wire::kHeaderMark, Wire::kQueryChannel, 0x00});
    appendWord(out, chipId);
    out.push_back(Wire::kEnd);
}

} // namespace VnChipSim
