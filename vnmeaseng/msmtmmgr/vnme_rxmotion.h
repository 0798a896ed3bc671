// What the receiver can do to a satellite's line-of-sight speed and range over a time in which
// the measurement engine does not see it move: a measurement that old covers that much more.
#ifndef VNME_RXMOTION_H
#define VNME_RXMOTION_H

#include <cmath>

#include "vnconst.h"
#include "vntypes.h"

// The accelerations the navigation filter bounds the receiver with: a braking or turning car in
// high dynamics, else a walker (m/s^2).
inline f64 VnMeRxAccel(bool highDynamics)
{
    return highDynamics ? VN_DRIVING_ACCEL : VN_WALKING_ACCEL;
}

// Fractional Doppler the receiver's motion can add over ageS (a negative age adds nothing).
inline f64 VnMeRxMotionDoppler(f64 ageS, bool highDynamics)
{
    return std::fmax(ageS, 0.0) * VnMeRxAccel(highDynamics) / VN_PE_SPEED_OF_LIGHT;
}

// Received time (s) the receiver's motion can add over ageS against a range carried forward at a
// constant rate.
inline f64 VnMeRxMotionTime(f64 ageS, bool highDynamics)
{
    const f64 t = std::fmax(ageS, 0.0);
    return 0.5 * VnMeRxAccel(highDynamics) * t * t / VN_PE_SPEED_OF_LIGHT;
}

#endif // VNME_RXMOTION_H
