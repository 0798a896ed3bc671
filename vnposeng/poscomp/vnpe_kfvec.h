// A vector of at most 8 values: the filter's state, measurement and residual vectors.
#ifndef VNPE_KFVEC_H
#define VNPE_KFVEC_H

#include "vntypes.h"

// Room for 8 doubles and a 16-bit length: the filter's state, measurement and residual vectors.
struct VnPeVec8
{
    enum
    {
        kRoom = 8,
    };
    f64 v[kRoom];
    u16 len;

    void SetLen(u16 n) { len = n <= kRoom ? n : static_cast<u16>(kRoom); }
    // Grows by one while below the room; returns the resulting length.
    u16 Grow()
    {
        if (len < kRoom)
        {
            ++len;
        }
        return len;
    }
    void Zero(u16 n)
    {
        SetLen(n);
        for (u16 i = 0; i < kRoom; ++i)
        {
            v[i] = 0.0;
        }
    }
};

#endif // VNPE_KFVEC_H
