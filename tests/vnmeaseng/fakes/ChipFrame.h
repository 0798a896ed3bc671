#pragma once

// Frames as the chip sends them, for feeding the packet router.
//
//     std::vector<u8> f = VnMeTest::chipFrame(0x2F, 0x0B, 3, {0x11223344u});
//     f[f.size() - 2] ^= 1;                      // break the CRC
//     router.ParseChipData(f.data(), static_cast<i16>(f.size()));

#include <initializer_list>
#include <vector>

#include "vntypes.h"
#include "vnmeaseng/asic/vnme_crc8.h"

namespace VnMeTest
{

inline std::vector<u8> chipFrame(u8 channelByte, u8 id, u8 sequence, std::vector<u32> words)
{
    std::vector<u8> f = {0xFE, static_cast<u8>(words.size() - 1), 0xFD, channelByte, id, sequence};
    for (u32 w : words)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            f.push_back(static_cast<u8>(w >> shift));
        }
    }
    VnMeCrc8 crc;
    f.push_back(crc.UpdateBytes(f.data(), static_cast<u32>(f.size())));
    f.push_back(0xFC);
    return f;
}

inline std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts)
{
    std::vector<u8> all;
    for (const auto& p : parts)
    {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The identification packet that makes the link ready: code 0x4100.
inline std::vector<u8> linkReadyFrame(u8 sequence = 0)
{
    return chipFrame(0x00, 0x00, sequence, {0x0});
}

} // namespace VnMeTest
