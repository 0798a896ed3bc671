// Ephemeris records of the position engine: the packed broadcast record kept per PRN, its
// engineering-unit form, and the satellite state computed from it.
#ifndef VNPE_EPH_H
#define VNPE_EPH_H

#include "vntypes.h"

constexpr u32 VNPE_MAX_GPS_PRN = 32;
// Earth rotation rate of the broadcast orbit model.
constexpr f64 VNPE_EARTH_RATE = 7.2921151467e-5; // rad/s; IS-GPS-200, table 20-IV (WGS-84)

// Orbit sources of a stored ephemeris (3 is the almanac's, in satellite states only).
enum VnPeOrbitSource
{
    VNPE_SRC_DECODED = 0,
    VNPE_SRC_HOST = 1,
    VNPE_SRC_PREDICTED = 2,
    VNPE_SRC_ALMANAC = 3,
};

// 576 bits, most significant bit of word 0 first; layout in vnpe_ephpack.cpp.
struct VnPePackedEph
{
    enum
    {
        kWords = 18,
    };
    u32 words[kWords];
};

// Fields of the packed record, in bit order.
enum VnPeEphField
{
    VNPE_EF_PRN,
    VNPE_EF_L2_CODES,
    VNPE_EF_URA,
    VNPE_EF_HEALTH,
    VNPE_EF_IODC,
    VNPE_EF_TGD,
    VNPE_EF_TOC,
    VNPE_EF_AF2,
    VNPE_EF_AF1,
    VNPE_EF_AF0,
    VNPE_EF_CRS,
    VNPE_EF_DELTA_N,
    VNPE_EF_M0,
    VNPE_EF_CUC,
    VNPE_EF_E,
    VNPE_EF_CUS,
    VNPE_EF_SQRT_A,
    VNPE_EF_TOE,
    VNPE_EF_FIT,
    VNPE_EF_CIC,
    VNPE_EF_OMEGA0,
    VNPE_EF_CIS,
    VNPE_EF_I0,
    VNPE_EF_CRC,
    VNPE_EF_OMEGA,
    VNPE_EF_OMEGA_DOT,
    VNPE_EF_IDOT,
    VNPE_EF_WEEK_KNOWN,
    VNPE_EF_WEEK,
    VNPE_EF_SOURCE,
    VNPE_EF_AODO,
    VNPE_EF_L2P,
    VNPE_EF_RSV4,
    VNPE_EF_RSV5,
    VNPE_EF_RSV6,
    VNPE_EF_RSV7,
    VNPE_EF_COUNT,
};

// The ephemeris in engineering units (seconds, metres, radians).
struct VnPeEph
{
    i32 prn;
    u32 fitInterval;
    u32 uraIndex;
    i32 health;
    f64 tgd;
    u32 iodc;
    i32 toc;
    f64 af2;
    f64 af1;
    f64 af0;
    u32 iode;
    f64 crs;
    f64 deltaN;
    f64 m0;
    f64 cuc;
    f64 e;
    f64 cus;
    f64 sqrtA;
    i32 toe;
    f64 cic;
    f64 omega0;
    f64 cis;
    f64 i0;
    f64 crc;
    f64 omega;
    f64 omegaDot;
    f64 idot;
    f64 codesOnL2;
    bool weekKnown;
    u32 week;
    u32 source;
};

// Satellite state in ECEF.
struct VnPeSvState
{
    f64 pos[3];      // m
    f64 vel[3];      // m/s
    f64 clockCorr;   // s
    f64 clockDrift;  // s/s; written only by the almanac computation
    u32 orbitSource; // VnPeOrbitSource
};

#endif // VNPE_EPH_H
