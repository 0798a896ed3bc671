// The measurement engine's performance record: the chip link's counters, the navigation parity
// counts, the strongest signal and the oscillator drift, handed to the position engine's
// performance monitor with every epoch.
#ifndef VNMEPFMDATA_H
#define VNMEPFMDATA_H

#include "vntypes.h"

struct VnMePfmData
{
    enum
    {
        kLatencyBins = 9,
    };

    u32 reportTime; // ms, the last epoch's target time
    u32 parityChecked;
    u32 parityPassed;
    u32 malformed;
    u32 packetsSent;
    u32 packetsReceived;
    u32 txCrcErrors; // sent packets the chip reported with a bad CRC
    u32 rxCrcErrors;
    u32 txSeqErrors; // reported by the chip
    u32 rxSeqErrors;
    u32 bytesSent;
    u32 bytesReceived;
    u32 roundTrip[kLatencyBins]; // 250-ms bins below 2 s, then 2 s and more
    f64 oscDrift;
    u8 chipStatus;
    f32 strongestDbm;
    u8 strongestSv;
};

#endif // VNMEPFMDATA_H
