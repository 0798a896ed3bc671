// MD5 message digest (RFC 1321): the digest of the non-volatile storage lines and of the
// predicted-orbit file body. A plain value with no allocation, kept inside its user.
#ifndef VNUTL_MD5_H
#define VNUTL_MD5_H

#include "vntypes.h"

class VnMd5
{
public:
    enum
    {
        kDigestSize = 16,
    };

    VnMd5() { Init(); }

    // Starts a new computation.
    void Init();
    void Update(const u8* data, u32 count);
    // Writes the 16 digest bytes; the computation must be started again before further use.
    void Final(u8 digest[kDigestSize]);

private:
    void Transform(const u8 block[64]);

    u32 m_auState[4];
    u64 m_uBitCount;
    u8 m_auBuffer[64];
};

#endif // VNUTL_MD5_H
