// The predicted-orbit file's key record: opened with the public key that the engine carries
// enciphered; the installation's key and vector (an engine setting) decipher that public key.
#ifndef VNPE_XEOKEY_H
#define VNPE_XEOKEY_H

#include "vntypes.h"

enum
{
    kXeoBlobSize = 280,
    kXeoKeySize = 16, // 8-byte DES key, then 8-byte vector
};

// The engine's enciphered public key.
extern const u8 kXeoPublicKeyBlob[kXeoBlobSize];

// The file's DES key and vector from its key record; false when the blob does not decipher to a
// public key, or the record is over 68 bytes, not below the modulus, or not a padding block
// around 16 bytes. Work buffers are wiped.
bool VnPeXeoOpenKeyRecord(const u8 blobKey[kXeoKeySize], const u8* record, u32 length,
                          u8 fileKey[kXeoKeySize]);

// Deciphers a record in place and gives its plain length: false when the record is not a
// positive multiple of 8 bytes or its last byte gives more than 8 padding bytes.
bool VnPeXeoDecipherRecord(const u8 fileKey[kXeoKeySize], u8* data, u32 length, u32* plain);

#endif // VNPE_XEOKEY_H
