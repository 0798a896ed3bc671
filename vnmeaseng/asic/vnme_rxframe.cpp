// The rule of each byte of a received frame.
#include "vnmeaseng/asic/vnme_rxframe.h"

namespace
{
const u8 kStartByte = 0xFE;
const u8 kMarkerByte = 0xFD;
const u8 kEndByte = 0xFC;
const u8 kWordBytes = 4;

// The code is written only here, so OK and BAD_CRC leave *code untouched.
VnMeRxVerdict Malformed(VnMeMalformedCode which, VnMeMalformedCode* code)
{
    *code = which;
    return VN_ME_RX_MALFORMED;
}
} // namespace

u16 VnMeRxFrame::PayloadBytes(u8 lengthByte)
{
    // Length 39 announces 160 bytes, the limit; 40 announces 164 and fails; 255 gives 1024, within
    // u16.
    return static_cast<u16>(kWordBytes * (lengthByte + 1));
}

VnMeRxVerdict VnMeRxFrame::Check(VnMeRxField field, u8 byte, u8 crc, VnMeMalformedCode* code)
{
    switch (field)
    {
    case VN_ME_RX_START:
        return byte == kStartByte ? VN_ME_RX_OK : Malformed(VN_ME_MALFORMED_START, code);
    case VN_ME_RX_LENGTH:
        return PayloadBytes(byte) <= kMaxPayload ? VN_ME_RX_OK
                                                 : Malformed(VN_ME_MALFORMED_LENGTH, code);
    case VN_ME_RX_MARKER:
        return byte == kMarkerByte ? VN_ME_RX_OK : Malformed(VN_ME_MALFORMED_MARKER, code);
    case VN_ME_RX_CHANNEL:
        // Low nibbles 13 and 14 name no channel and no engine-side index.
        return (byte & 15) == 13 || (byte & 15) == 14 ? Malformed(VN_ME_MALFORMED_CHANNEL, code)
                                                      : VN_ME_RX_OK;
    case VN_ME_RX_CRC:
        // A mismatch is its own verdict with no malformed code; crc is read only in this case.
        return byte == crc ? VN_ME_RX_OK : VN_ME_RX_BAD_CRC;
    case VN_ME_RX_END:
        return byte == kEndByte ? VN_ME_RX_OK : Malformed(VN_ME_MALFORMED_END, code);
    default:
        // Id, sequence, payload and complete accept any byte.
        return VN_ME_RX_OK;
    }
}
