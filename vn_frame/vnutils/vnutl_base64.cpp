/*
 * Converts between bytes and Base64 text with the standard 64-letter alphabet and "=" padding.
 * Encoding first computes the exact text length, so a caller can pass no output to size its
 * buffer. It then writes four letters per three input bytes, breaking lines with CR LF when a line
 * length is set. Decoding packs 6-bit values from VnBase64Value four at a time into three bytes
 * and skips CR and LF. Other unknown characters are skipped or end decoding, depending on the
 * strict flags. VnBase64EncodeEx and VnBase64DecodeSimple only choose arguments for these two.
 */
#include "vn_frame/vnutils/vnutl_base64.h"

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Error reports are optional: a null error pointer is ignored.
void SetError(int* error, int value)
{
    if (error)
    {
        *error = value;
    }
}

bool IsBlank(char c)
{
    // These are the characters the VN_B64_STRICT_BLANK flag governs; CR and LF are handled before
    // this test is reached.
    return c == '\b' || c == '\t' || c == '\v' || c == ' ';
}

u32 EncodedLength(u32 count, int lineLength)
{
    // Each started group of three bytes gives four letters: 4 bytes make 2 groups, so 8 letters.
    u32 length = 4 * ((count + 2) / 3);
    if (lineLength > 0 && length > 0)
    {
        // A CR LF pair goes between lines only, so one fewer than the line count is added: 111
        // bytes give 148 letters, 3 lines at 64, so 152 characters.
        u32 lines = (length + static_cast<u32>(lineLength) - 1) / static_cast<u32>(lineLength);
        length += 2 * (lines - 1);
    }
    return length;
}
} // namespace

char VnBase64Letter(u32 value)
{
    // Only the low six bits choose the letter, so callers may pass a shifted group without masking
    // it.
    return kAlphabet[value & 63];
}

int VnBase64Value(char letter)
{
    if (letter >= 'A' && letter <= 'Z')
    {
        return letter - 'A';
    }
    if (letter >= 'a' && letter <= 'z')
    {
        return letter - 'a' + 26;
    }
    if (letter >= '0' && letter <= '9')
    {
        return letter - '0' + 52;
    }
    if (letter == '+')
    {
        return 62;
    }
    if (letter == '/')
    {
        return 63;
    }
    return -1;
}

u32 VnBase64Encode(const u8* data, u32 count, char* output, u32 outputSize, int lineLength,
                   int* error)
{
    SetError(error, VN_B64_ERR_NONE);
    u32 length = EncodedLength(count, lineLength);
    if (!output)
    {
        return length;
    }
    if (outputSize < length)
    {
        SetError(error, VN_B64_ERR_OUTPUT);
        return 0;
    }
    u32 out = 0;
    u32 onLine = 0;
    for (u32 i = 0; i < count; i += 3)
    {
        // left decides the padding: with one byte left the last two letters are "=", with two left
        // only the last one is.
        u32 left = count - i;
        u32 group = static_cast<u32>(data[i]) << 16;
        if (left > 1)
        {
            group |= static_cast<u32>(data[i + 1]) << 8;
        }
        if (left > 2)
        {
            group |= data[i + 2];
        }
        char letters[4] = {VnBase64Letter(group >> 18), VnBase64Letter(group >> 12),
                           left > 1 ? VnBase64Letter(group >> 6) : '=',
                           left > 2 ? VnBase64Letter(group) : '='};
        for (int k = 0; k < 4; ++k)
        {
            // The break is written before a letter that would start a new line, so no CR LF trails
            // the text.
            if (lineLength > 0 && onLine == static_cast<u32>(lineLength))
            {
                output[out++] = '\r';
                output[out++] = '\n';
                onLine = 0;
            }
            output[out++] = letters[k];
            ++onLine;
        }
    }
    return out;
}

u32 VnBase64EncodeEx(const u8* data, u32 count, char* output, u32 outputSize, u32 mode,
                     int lineLength, int* error)
{
    int line = 0;
    // VN_B64_LINES_NONE and any unknown mode fall to the default and give unbroken text.
    switch (mode & 15)
    {
    case VN_B64_LINES_GIVEN:
        // A negative given length means 64.
        line = lineLength < 0 ? 64 : lineLength;
        break;
    case VN_B64_LINES_64:
        line = 64;
        break;
    case VN_B64_LINES_76:
        line = 76;
        break;
    default:
        line = 0;
        break;
    }
    return VnBase64Encode(data, count, output, outputSize, line, error);
}

u32 VnBase64Decode(const char* text, u32 count, u8* output, u32 outputSize, u32 flags, int* error,
                   u32* position)
{
    SetError(error, VN_B64_ERR_NONE);
    // The room is checked before any character is read, against the worst case where every
    // character is a letter.
    if (outputSize < 3 * ((count + 3) / 4))
    {
        SetError(error, VN_B64_ERR_OUTPUT);
        return 0;
    }
    u32 out = 0;
    u32 group = 0;
    int held = 0; // letters in the group
    u32 i = 0;
    for (; i < count; ++i)
    {
        char c = text[i];
        // Padding ends decoding; the letters after it are not looked at, and position reports the
        // index of the "=".
        if (c == '=')
        {
            break;
        }
        int value = VnBase64Value(c);
        if (value < 0)
        {
            if (c == '\r' || c == '\n')
            {
                continue;
            }
            u32 strict = IsBlank(c) ? VN_B64_STRICT_BLANK : VN_B64_STRICT_OTHER;
            if (flags & strict)
            {
                SetError(error, VN_B64_ERR_INVALID);
                break;
            }
            continue;
        }
        // Example: letters with values 1, 2, 3, 4 pack into 0x0420C4, giving the bytes 0x04, 0x20,
        // 0xC4.
        group = (group << 6) | static_cast<u32>(value);
        if (++held == 4)
        {
            output[out++] = static_cast<u8>(group >> 16);
            output[out++] = static_cast<u8>(group >> 8);
            output[out++] = static_cast<u8>(group);
            group = 0;
            held = 0;
        }
    }
    // A partial group (after "=", at an invalid character or at the end of the text) still
    // yields its whole bytes; one letter alone holds none.
    if (held >= 2)
    {
        // Shifting in zeros for the missing letters aligns the group: two letters hold one byte,
        // three hold two.
        group <<= 6 * (4 - held);
        output[out++] = static_cast<u8>(group >> 16);
        if (held == 3)
        {
            output[out++] = static_cast<u8>(group >> 8);
        }
    }
    if (position)
    {
        *position = i;
    }
    return out;
}

u32 VnBase64DecodeSimple(const char* text, u32 count, u8* output, u32 outputSize)
{
    // An empty text returns 0 here, before the buffer check.
    if (count == 0)
    {
        return 0;
    }
    return VnBase64Decode(text, count, output, outputSize, 0, nullptr, nullptr);
}
