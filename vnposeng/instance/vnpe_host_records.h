// Records the host hands to the engine through VnEngine. Layouts are fixed: hosts fill them
// field by field from their own sources. Records owned by later managers are declared only.
#ifndef VNPE_HOST_RECORDS_H
#define VNPE_HOST_RECORDS_H

#include "vntypes.h"

// One navigation-bit aid inside the time assistance (8 bytes).
struct VnAsstBitAidItem
{
    u8 prnIndex; // PRN - 1
    u8 unused;
    u16 tlmMessage;
    u8 antiSpoof;
    u8 alert;
    u16 tlmReserved;
};

// Time assistance: GPS time and up to 16 bit aids (only the low byte of the count is read).
struct VnAsstTime
{
    enum
    {
        kMaxItems = 16
    };
    u32 msOfWeek;
    u16 week;
    u16 itemCount;
    VnAsstBitAidItem items[kMaxItems];
};

// Reference-frequency status (16 bytes).
struct VnRefFreqStatus
{
    enum
    {
        kStatusLoad = 4 // loads the engine and also reaches the request machine
    };
    i32 offsetPpb;
    u16 uncertaintyPpb;
    u16 reserved;
    u32 status;
    u32 flags;
};

// Reference position.
struct VnAsstPos
{
    f64 latitudeDeg;
    f64 longitudeDeg;
    f64 altitudeM;
    f64 horizontalUncM;
    f64 verticalUncM;
};

// Host ephemeris: 35 raw broadcast values, one 32-bit word each; no week number.
struct VnAsstEph
{
    u32 svIndex; // PRN - 1
    u32 predicted;
    u32 unused;
    u32 codesOnL2;
    u32 uraIndex;
    u32 svHealth;
    u32 iodc;
    u32 l2PData;
    u32 reserved[4];
    i32 tgd;
    u32 toc;
    i32 af2;
    i32 af1;
    i32 af0;
    i32 crs;
    i32 deltaN;
    i32 m0;
    i32 cuc;
    u32 e;
    i32 cus;
    u32 sqrtA;
    u32 toe;
    u32 fitInterval;
    u32 aodo;
    i32 cic;
    i32 omega0;
    i32 cis;
    i32 i0;
    i32 crc;
    i32 omega;
    i32 omegaDot;
    i32 idot;
};

// Host almanac, raw broadcast values.
struct VnAsstAlm
{
    u8 svIndex; // PRN - 1
    u16 e;
    u8 toa;
    i16 deltaI;
    i16 omegaDot;
    u32 sqrtA;
    i32 omega0;
    i32 omega;
    i32 m0;
    i16 af1;
    i16 af0;
    i16 week;
    i16 health;
};

// Broadcast ionosphere: alpha0..3 (2^-30, 2^-27, 2^-24, 2^-24), beta0..3 (2^11, 2^14, 2^16, 2^16).
struct VnAsstIono
{
    i8 alpha[4];
    i8 beta[4];
};

// GPS-UTC parameters, raw broadcast values.
struct VnAsstUtc
{
    i32 a1;  // 2^-50 s/s
    i32 a0;  // 2^-30 s
    u8 tot;  // 2^12 s
    u8 wnt;  // 8-bit week
    i8 dtls; // s
    u8 wnlsf;
    u8 dn; // low 3 bits
    i8 dtlsf;
};

// Owned by the time, acquisition-aiding, fix-status and dead-reckoning code.
struct VnGpsTime;
struct VnUtcTime;
struct VnAsstAcq;
struct VN_FIX_STATUS;
struct VnSensorData;

#endif // VNPE_HOST_RECORDS_H
