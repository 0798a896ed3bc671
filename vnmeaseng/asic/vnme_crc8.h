// CRC-8 of the chip link: polynomial 0x4D, initial 0, most significant bit first, no reflection,
// no final XOR. Frames are checked from the start byte through the last payload byte.
#ifndef VNME_CRC8_H
#define VNME_CRC8_H

#include "vntypes.h"

class VnMeCrc8
{
public:
    VnMeCrc8() : m_crc(0) {}

    void Init() { m_crc = 0; }
    void Reset() { m_crc = 0; }
    void Update(u8 byte) { m_crc = kTable[m_crc ^ byte]; }
    // Returns the state; count 0 leaves it.
    u8 UpdateBytes(const u8* bytes, u32 count);
    // Each word in its wire order: low byte first.
    u8 UpdateWords(const u32* words, u32 count);
    u8 Get() const { return m_crc; }

private:
    static const u8 kTable[256];
    u8 m_crc;
};

#endif // VNME_CRC8_H
