// The frame the chip sends and the rule each of its bytes keeps: 0xFE, length, 0xFD, channel, id,
// sequence, 4 x (length + 1) payload bytes, the CRC-8 of every byte before it, 0xFC. No state:
// the packet router holds the frame being received and asks these what a byte means.
#ifndef VNME_RXFRAME_H
#define VNME_RXFRAME_H

#include "vntypes.h"

// Malformed-packet codes given to the link statistics.
enum VnMeMalformedCode
{
    VN_ME_MALFORMED_START = 0,   // a byte other than 0xFE while waiting for a start byte
    VN_ME_MALFORMED_LENGTH = 1,  // more than 160 payload bytes
    VN_ME_MALFORMED_MARKER = 2,  // third byte not 0xFD
    VN_ME_MALFORMED_CHANNEL = 3, // channel byte's low nibble 13 or 14
    VN_ME_MALFORMED_END = 4,     // byte after the CRC not 0xFC
    VN_ME_MALFORMED_DEBUG = 5,   // a debug report the engine does not know (word 0 not 1)
    VN_ME_MALFORMED_NO_CHAN = 6, // a channel packet of no chip channel (low nibble 0)
};

// The field a received byte belongs to, in frame order; complete once the end byte is in.
enum VnMeRxField
{
    VN_ME_RX_START = 0,
    VN_ME_RX_LENGTH = 1,
    VN_ME_RX_MARKER = 2,
    VN_ME_RX_CHANNEL = 3,
    VN_ME_RX_ID = 4,
    VN_ME_RX_SEQUENCE = 5,
    VN_ME_RX_PAYLOAD = 6,
    VN_ME_RX_CRC = 7,
    VN_ME_RX_END = 8,
    VN_ME_RX_COMPLETE = 9,
};

// What one byte does to its frame.
enum VnMeRxVerdict
{
    VN_ME_RX_OK = 0,
    VN_ME_RX_MALFORMED = 1, // a framing rule failed: its malformed code says which
    VN_ME_RX_BAD_CRC = 2,   // the CRC byte is not the CRC of the bytes before it
};

class VnMeRxFrame
{
public:
    enum
    {
        kMaxPayload = 160, // bytes per frame
    };

    // Payload bytes a length byte announces: length + 1 words of 4 bytes.
    static u16 PayloadBytes(u8 lengthByte);
    // The rule of one byte of the field; crc is the CRC-8 of the frame's bytes before it (read at
    // the CRC byte only). Id, sequence and payload bytes take any value. On VN_ME_RX_MALFORMED
    // *code names the rule.
    static VnMeRxVerdict Check(VnMeRxField field, u8 byte, u8 crc, VnMeMalformedCode* code);
};

#endif // VNME_RXFRAME_H
