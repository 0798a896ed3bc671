// DES (FIPS 46-3) in CBC mode (FIPS 81), deciphering only: the predicted-orbit file's enciphered
// records and the engine's enciphered public key.
#ifndef VNPE_XEODES_H
#define VNPE_XEODES_H

#include "vntypes.h"

class VnPeDes
{
public:
    enum
    {
        kBlockSize = 8,
    };

    explicit VnPeDes(const u8 key[kBlockSize]);
    ~VnPeDes();

    void DecryptBlock(const u8 in[kBlockSize], u8 out[kBlockSize]) const;
    void EncryptBlock(const u8 in[kBlockSize], u8 out[kBlockSize]) const;
    // Deciphers in place; count a multiple of 8 (false, nothing changed, otherwise).
    bool DecryptCbc(u8* data, u32 count, const u8 iv[kBlockSize]) const;

private:
    u64 Crypt(u64 block, bool decrypt) const;

    u64 m_subkeys[16]; // 48 bits each
};

#endif // VNPE_XEODES_H
