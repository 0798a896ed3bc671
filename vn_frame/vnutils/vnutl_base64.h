// Base64 (RFC 4648 alphabet, "=" padding) for the text form of log records.
#ifndef VNUTL_BASE64_H
#define VNUTL_BASE64_H

#include "vntypes.h"

enum
{
    VN_B64_ERR_NONE = 0,
    VN_B64_ERR_OUTPUT = 1,  // output buffer too small
    VN_B64_ERR_INVALID = 3, // invalid character met under a strict flag
};

// Decode flags: make an invalid character end decoding with VN_B64_ERR_INVALID instead of
// being skipped. CR and LF are always skipped.
enum
{
    VN_B64_STRICT_OTHER = 0x100, // characters outside the alphabet and the blanks below
    VN_B64_STRICT_BLANK = 0x200, // backspace, tab, vertical tab, space
};

// Encode modes (mode & 15) of VnBase64EncodeEx.
enum
{
    VN_B64_LINES_GIVEN = 0,
    VN_B64_LINES_NONE = 1,
    VN_B64_LINES_64 = 2,
    VN_B64_LINES_76 = 3,
};

// Letter of a 6-bit value (0..63), and value of a letter (-1 when not in the alphabet).
char VnBase64Letter(u32 value);
int VnBase64Value(char letter);

// Encodes count bytes. The text is 4 * ceil(count / 3) characters, plus CR LF after every full
// line of lineLength characters except the last when lineLength > 0. No terminator is written.
// Without an output only the length is returned; a too small output gives error 1 and 0.
u32 VnBase64Encode(const u8* data, u32 count, char* output, u32 outputSize, int lineLength,
                   int* error);
u32 VnBase64EncodeEx(const u8* data, u32 count, char* output, u32 outputSize, u32 mode,
                     int lineLength, int* error);

// Decodes count characters into at most outputSize bytes, which must hold 3 * ceil(count / 4)
// (error 1 otherwise). "=" ends decoding after its group. With a strict flag an invalid
// character ends decoding with error 3 and its index in position.
u32 VnBase64Decode(const char* text, u32 count, u8* output, u32 outputSize, u32 flags, int* error,
                   u32* position);
// As VnBase64Decode without flags; 0 when the text is empty or the output too small.
u32 VnBase64DecodeSimple(const char* text, u32 count, u8* output, u32 outputSize);

#endif // VNUTL_BASE64_H
