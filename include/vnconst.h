// Physical and GPS constants shared by both engines: each has one home, here.
#ifndef VNCONST_H
#define VNCONST_H

#include "vntypes.h"

// The GPS week and its half, where a time of week wraps.
constexpr u32 VNPE_S_PER_WEEK = 604800u;      // s; IS-GPS-200
constexpr u32 VNPE_MS_PER_WEEK = 604800000u;  // ms; IS-GPS-200
constexpr u32 VNPE_HALF_WEEK_MS = 302400000u; // ms
// Seconds of a day, for times of day folded out of a time of week.
constexpr f64 VNPE_S_PER_DAY = 86400.0; // s

// The value of pi that the broadcast semicircle scale is defined with.
constexpr f64 VNPE_GPS_PI = 3.1415926535898; // rad per semicircle; IS-GPS-200, table 20-IV
// Earth's gravitational constant of the broadcast orbit model.
constexpr f64 VNPE_GPS_MU = 3.986005e14; // m^3/s^2; IS-GPS-200, table 20-IV (WGS-84)

// Speed of light in vacuum.
constexpr f64 VN_PE_SPEED_OF_LIGHT = 299792458.0; // m/s; IS-GPS-200 (the SI value)
// Fractional frequency offsets are shown in parts per billion.
constexpr f64 VN_PPB_PER_UNIT = 1e9; // ppb per unit of a ratio
// GPS L1 carrier frequency and wavelength.
constexpr f64 VN_L1_HZ = 1.57542e9;                               // Hz; IS-GPS-200, 3.3.1.1
constexpr f64 VN_L1_WAVELENGTH = VN_PE_SPEED_OF_LIGHT / VN_L1_HZ; // m

// The receiver's possible acceleration: a walker's, and a road vehicle's braking or turning. The
// navigation filter's dynamics models and the tracker's stale-Doppler uncertainty share them.
constexpr f64 VN_WALKING_ACCEL = 0.3; // m/s^2
constexpr f64 VN_DRIVING_ACCEL = 3.0; // m/s^2

// Payload words of one chip command packet: the length byte carries count - 1 and the chip's
// command buffer holds 123 words.
constexpr u16 VN_ME_CMD_MAX_WORDS = 123; // 32-bit words

// Received chip bytes the measurement engine's parser takes in one call.
constexpr u16 VN_ME_MAX_RX_BYTES = 160; // bytes

#endif // VNCONST_H
