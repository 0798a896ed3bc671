#pragma once

// NMEA sentences as a reader sees them: the checksum recomputed here, independently of the
// engine's, and the handed-on length checked against the text.
//
//     char buf[200];
//     u32 n = VnPeNmeaGen::BuildFix(12345, buf, sizeof(buf));
//     EXPECT_EQ(VnTest::nmeaBody(buf, n), "$PVNOR,FIX,12.3");

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vntypes.h"

namespace VnTest
{

// The sentence without "*hh" CR LF, after checking them; "" (and a failure) when malformed.
inline std::string nmeaBody(const char* text, u32 length)
{
    const std::string s(text);
    if (s.size() != length)
    {
        ADD_FAILURE() << "length " << length << " for " << s.size() << " bytes: " << s;
        return "";
    }
    if (s.size() < 6 || s[0] != '$' || s.compare(s.size() - 2, 2, "\r\n") != 0 ||
        s[s.size() - 5] != '*')
    {
        ADD_FAILURE() << "no checksum tail: " << s;
        return "";
    }
    unsigned x = 0;
    for (std::size_t i = 1; i + 5 < s.size(); ++i)
    {
        x ^= static_cast<unsigned char>(s[i]);
    }
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", x);
    EXPECT_EQ(s.substr(s.size() - 4, 2), hex) << s;
    const std::string body = s.substr(0, s.size() - 5);
    EXPECT_EQ(body.find_first_of("*\r\n"), std::string::npos) << s;
    return body;
}

// A buffer with a guard band after the part handed to a builder: nothing may land there.
template <u32 Size> struct GuardedBuffer
{
    static const u32 kGuard = 64;
    static const char kFill = '\x5A';
    char bytes[Size + kGuard];

    GuardedBuffer() { std::memset(bytes, kFill, sizeof(bytes)); }
    char* data() { return bytes; }
    static constexpr u32 size() { return Size; }
    bool guardIntact() const
    {
        for (u32 i = Size; i < Size + kGuard; ++i)
        {
            if (bytes[i] != kFill)
            {
                return false;
            }
        }
        return true;
    }
};

} // namespace VnTest
