// What the filter keeps between epochs to prepare and pack its measurements, and the altitude
// assistance it draws on: the pseudorange continuity and multipath tables, the epoch's altitude
// measurement, the city-altitude table with its lookup state, and the altitude assistance record.
#ifndef VNPE_KFPREP_H
#define VNPE_KFPREP_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"

// The city-altitude table: encoded entries of six little-endian words, sorted by latitude, and
// for each integer latitude -39..62 the 1-based (first, last) entries to test (first 0: none).
struct VnPeCityTable
{
    enum
    {
        kEntries = 224,
        kWords = 6,
        kIndexPairs = 102,
        kFirstLat = -39, // latitude of pair 0
    };
    const u16 (*entries)[kWords];
    u32 count; // entries present; at most kEntries
    const u8 (*index)[2];
};

// The table shipped with the engine.
const VnPeCityTable& VnPeBuiltInCityTable();

// One decoded entry: degrees, and whole metres.
struct VnPeCityBox
{
    f32 latMin;
    f32 latMax;
    f32 lonMin;
    f32 lonMax;
    i32 altitude; // WGS-84 height
    i32 sigma;
};

// A city-altitude answer; the containment lookup leaves the position 0.
struct VnPeCityAlt
{
    f64 lat;
    f64 lon;
    f64 altitude; // m
    f32 sigma;    // m
};

// An altitude assistance record: where it holds and how well.
struct VnPeAltAsst
{
    f64 lla[3];
    f32 sigma; // m
};

// Per-satellite continuity of the received time while bit lock is lost.
struct VnPePrContEntry
{
    f64 rxTime; // s, of the last bit-locked measurement
    u32 time;   // chip ms of it
    u8 svId;    // 0 empty
};

// Where a satellite was last seen with multipath.
struct VnPeMpEntry
{
    u8 svId;
    u32 time;   // chip ms
    i32 lat1e6; // track latitude x 1e6
    i32 lon1e6; // track longitude x 1e6
    i32 residM; // raw minus smoothed range, m
};

// A satellite on multipath probation.
struct VnPeMpProbation
{
    u16 svId;
    u32 time; // chip ms it was last seen with multipath
    i32 residM;
};

// What the position manager decides and the preparation reads.
struct VnPePrepInputs
{
    u32 initMode;    // 0 or 4 automatic, 1 estimated, 3 stored, 2 none
    f32 initAltUnc;  // m, of the initial position
    u8 initRejected; // the integrity check rejected the initial position
    u8 firstUpdatePending;
    u8 bitSyncRestriction; // only satellites with a known bit edge as pseudoranges
    u8 flying;
    u8 timeStale; // the update's time is stale: fewer pseudoranges call for altitude
};

// Counts for the position manager's gates.
struct VnPeMeasCounts
{
    u32 pr;       // usable pseudoranges
    u32 prDetail; // of them, with a detail word of 2 or more
    u32 rr;       // usable range rates
    u32 frameLockedGps;
    u32 timeOk; // 1 when the time uncertainty is below 20 ms
    u32 alt;    // 1 when an altitude measurement exists
};

struct VnPeKfPrep
{
    enum
    {
        kPrContEntries = 12,
        kMpEntries = 12,
        kMaxProbation = 12,
    };

    VnPePrContEntry prCont[kPrContEntries];
    VnPeMpEntry mp[kMpEntries];
    u8 mpCount;
    u8 probationRemoved; // satellites removed by probation in the last packing
    VnSet bitsNeeded;
    u32 savedTimeUncUs;
    i32 savedTimeOffsetMs;
    u8 frameLockSeen;
    f64 clockTimeSigma; // s, of the last time-offset record
    SkfMeas altMeas;    // present while the filter's m_ucAltMeasPresent is set
    u8 altUsed;
    VnPeMeasCounts counts;
    VnPePrepInputs in;
    // This epoch's changes to the measurements: marked as multipath (detail 3), and with a weak
    // Doppler (received-time uncertainty raised).
    VnSet mpMarked;
    VnSet weakDoppler;

    // City lookup and altitude assistance.
    const VnPeCityTable* cityTable;
    u16 cityBox; // entry holding the position; kNoCityBox none
    u32 cityNextSearch;
    VnPeAltAsst altAsst;
    VnPeAltAsst altAsstNv; // last written for storage

    void Reset();
};

const u16 kNoCityBox = 0xFFFF;

// epoch time - received time x 1000 (ms), reduced modulo 1000 ms: the whole and fractional
// parts are taken apart so that chip times near the 32-bit wrap keep sub-millimetre precision.
f64 VnPeRangeMsMod1000(u32 epochTime, f64 rxTimeS);

// The whole milliseconds of a pseudorange carried from the satellite's previous entry (whole
// ms, sub-ms value and time) to a new sub-ms value, after the receiver clock's predicted change
// over the gap (ms, with its sigma); -1 when unknown: the previous ones unknown or too old
// (maxAgeMs), or the sub-ms jump ambiguous (logged).
i32 VnPeContinueWholeMs(i32 prevWhole, f64 prevSub, u32 prevTime, f64 newSub, u32 newTime,
                        u32 maxAgeMs, u16 svId, f64 clockMs = 0.0, f64 clockSigmaMs = 0.0);

#endif // VNPE_KFPREP_H
