// RSA public-key operation for the predicted-orbit file's key records: numbers of up to 17 32-bit
// words, Montgomery multiplication, then the removal of the block padding.
#ifndef VNPE_XEORSA_H
#define VNPE_XEORSA_H

#include "vntypes.h"

class VnPeRsa
{
public:
    enum
    {
        kMaxWords = 17,
        kMaxBytes = 4 * kMaxWords,
    };

    VnPeRsa();
    ~VnPeRsa();

    // Modulus and exponent, most significant byte first. False (no key) when either is longer
    // than 68 bytes or zero, or the modulus is even or below 3.
    bool SetKey(const u8* modulus, u32 modulusBytes, const u8* exponent, u32 exponentBytes);
    // out (ModulusBytes() bytes, most significant first) = in ^ exponent mod modulus. False when
    // in is longer than 68 bytes or not below the modulus.
    bool Public(const u8* in, u32 count, u8* out) const;
    u32 ModulusBytes() const { return m_bytes; }

private:
    void MontMul(const u32* a, const u32* b, u32* out) const;
    void ToMont(const u32* a, u32* out) const;

    u32 m_n[kMaxWords];
    u32 m_e[kMaxWords];
    u32 m_r2[kMaxWords]; // R^2 mod n, R = 2^(32 words)
    u32 m_words;
    u32 m_bytes;
    u32 m_eWords;
    u32 m_n0; // -n^-1 mod 2^32
};

// A padding block (leading zero byte, block type, padding, zero byte, data): the data's offset.
// False when the block has no leading zero or no zero byte after the block type.
bool VnPeRsaUnpad(const u8* block, u32 count, u32* dataAt);

// Clears key material so that the compiler keeps the stores.
void VnPeWipe(void* data, u32 count);

#endif // VNPE_XEORSA_H
