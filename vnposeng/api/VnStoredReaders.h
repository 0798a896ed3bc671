// The readers the engine hands to the host's NV and predicted-orbit callbacks: the host feeds each
// the stored file's bytes, in order and in chunks of any size, before the callback returns.
#ifndef VNSTOREDREADERS_H
#define VNSTOREDREADERS_H

#include "vntypes.h"

// What the host's NV read callback feeds; the settings come before the first byte.
class VnNvStorageReader
{
public:
    virtual void SetDataToIgnore(u32 mask) = 0; // NV record kinds to skip
    virtual void SetRtcError(u32 ms) = 0;
    virtual void SetPosError(u8 error) = 0;
    virtual void FeedNvData(const u8* data, i32 count) = 0;

protected:
    virtual ~VnNvStorageReader() {}
};

// What the host's predicted-orbit callback feeds.
class VnXEOFileReader
{
public:
    virtual void FeedXeoData(const u8* data, u32 count) = 0;
    virtual ~VnXEOFileReader() {}
};

#endif // VNSTOREDREADERS_H
