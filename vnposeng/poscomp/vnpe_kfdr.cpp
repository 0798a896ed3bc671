// Dead reckoning as the filter reads it. Without a dead-reckoning store it is inactive: no
// heading, no hold, the neutral horizontal acceleration.
#include "vnposeng/poscomp/vnpe_kf.h"

namespace
{
// What an inactive store answers for the horizontal acceleration, m/s^2.
const f64 kNoDrAccel = 1.0;
} // namespace

bool VnPeKf::DrActive() const
{
    return false;
}

bool VnPeKf::DrHasHeading() const
{
    return false;
}

f64 VnPeKf::DrHeadingDeg() const
{
    return 0.0;
}

f64 VnPeKf::DrHeadingVar() const
{
    return 0.0;
}

bool VnPeKf::DrHoldSpeed() const
{
    return false;
}

f64 VnPeKf::DrHorizAccel() const
{
    return kNoDrAccel;
}
