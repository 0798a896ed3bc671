// The filter's per-epoch preparation of the measurement table.
#include <cstring>

#include "vnposeng/poscomp/vnpe_kf.h"

void VnPeKfPrep::Reset()
{
    // Plain data throughout: zero bytes are the cleared form.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    altMeas.Reset();
    cityBox = kNoCityBox;
}
