// The chip's side of the serial link framing: what the chip reads from the host and how it frames
// what it sends back. Written from the wire format alone; it shares no code with the engine's
// sender or parser.
//
//  frame        FE, L, FD, channel byte, id, sequence, (L + 1) little-endian words, CRC-8, FC
//  short frame  FF, L, FD, channel byte, id, sequence, CRC-8, FC      (a register read: no words)
//  query        FF, 00, FD, C0, 00, FC                                (which chip is this?)
//  sync run     sixteen 0x80 bytes; right after it the link marker FE 00 FD 00 00 55 AA 00 FF FC
//
// The CRC-8 covers the start byte through the last payload byte (the sequence for a short frame).
// Bytes 0x00 and 0x80 between frames are line fill; any other stray byte is noise.
#pragma once

#include <cstddef>
#include <vector>

#include "vntypes.h"

namespace VnChipSim
{

namespace Wire
{
const u8 kStart = 0xFE;          // a frame with payload
const u8 kShortStart = 0xFF;     // a header-only frame (register read) or the identification query
const u8 kHeaderMark = 0xFD;     // third byte of every frame
const u8 kEnd = 0xFC;            // last byte of every frame
const u8 kSyncByte = 0x80;       // the sync run's byte
const u8 kFillByte = 0x00;       // idle line fill after the link marker
const u8 kQueryChannel = 0xC0;   // channel byte of the identification query: no frame uses it
const std::size_t kSyncRun = 16; // 0x80 bytes that make a sync run
const std::size_t kHeaderBytes = 6;      // start byte through sequence
const std::size_t kMaxHostWords = 123;   // the largest payload the host sends
const std::size_t kMaxChipWords = 40;    // the largest payload the chip sends (160 bytes)
const std::size_t kQueryBytes = 6;       // FF 00 FD C0 00 FC
const std::size_t kIdAnswerBytes = 10;   // FE 00 FD C0 00, the id (4 bytes), FC
const std::size_t kIdAnswerIdOffset = 5; // the chip id's first byte in the answer
} // namespace Wire

// The sequence index that numbers a channel byte's frames, in either direction.
u8 sequenceIndex(u8 channelByte);

// One thing the chip read off the line.
struct Inbound
{
    enum Kind
    {
        kFrame,
        kShortFrame,
        kIdQuery,
        kSyncRun,
        kLinkMarker,
    };
    Kind kind;
    u8 channelByte;
    u8 id;
    u8 sequence;
    u8 lengthByte; // a short frame's L: the words the reader asks for, minus 1
    std::vector<u32> words;
};

// Receives what the reader finds, in line order.
class InboundSink
{
public:
    virtual ~InboundSink() = default;
    virtual void onInbound(const Inbound& in) = 0;
    // A frame that ended in FC but whose CRC-8 did not match.
    virtual void onBadCrc(u8 channelByte, u8 id) = 0;
    // A frame that broke off (bad header mark, length, end byte); its start byte is dropped and
    // the bytes after it are read again.
    virtual void onMalformed() = 0;
    // One stray byte between frames.
    virtual void onNoise() = 0;
};

// Byte-wise reader of the host's side of the link; frames may arrive split anywhere.
class FrameReader
{
public:
    explicit FrameReader(InboundSink& sink) : sink_(sink) {}

    void feed(const u8* bytes, std::size_t count);
    // Drops a partly read frame and the sync-run count (a controller reset).
    void reset();

private:
    void step(u8 byte);
    void stepBetweenFrames(u8 byte);
    void stepInFrame(u8 byte);
    void finishFrame();
    void finishShort();
    void fail();
    bool matchesMarker() const;
    std::size_t expectedLength() const;

    InboundSink& sink_;
    std::vector<u8> held_; // the frame read so far, from its start byte
    std::size_t syncBytes_ = 0;
    bool afterSync_ = false; // the link marker may follow
};

// Appends one frame as the chip sends it (1..40 words).
void appendFrame(std::vector<u8>& out, u8 channelByte, u8 id, u8 sequence,
                 const std::vector<u32>& words);
// Appends the 10-byte answer to the identification query.
void appendIdAnswer(std::vector<u8>& out, u32 chipId);

} // namespace VnChipSim
