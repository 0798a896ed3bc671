// The measurement engine as the position engine drives it: configuration pushes, received chip
// bytes, chip on and standby, aiding, clock and PPS settings, power state. Results come back
// through the position engine's VnPeIf. Most operations set a member's field or post one event to
// the acquisition manager; the work runs in the next event-pump pass. An operation that posts
// returns whether the event was queued (false: the queue was full and the event is lost).
#ifndef VNME_IF_H
#define VNME_IF_H

#include "vntypes.h"
#include "vnrftype.h"

class VnCallBacks;
class VnEventPump;
class VnPeIf;

// Power states of SetPowerState.
enum VnMePowerState
{
    VNMEIF_PWR_FULL = 0,
    VNMEIF_PWR_SAVE = 1,
};

// The satellites the position engine wants searched, with their flags.
struct VnMeSigAidEntry
{
    u16 svId;
    u16 flags;
};

struct VnMeSigAid
{
    enum
    {
        kMaxEntries = 64,
        kFlagReacquire = 0x0001, // printed R
        kFlagNoPmm1 = 0x0002,    // printed F
        kFlagNoPmm2 = 0x0004,    // printed B
        kFlagNavBits = 0x1000,   // printed P
    };
    u16 count;
    VnMeSigAidEntry sv[kMaxEntries];
};

// The correlator-offset aiding's two times.
struct VnMeStartTime
{
    u32 ms;
    u16 subMs; // thousandths of a ms
};

struct VnMeCorrTime
{
    u32 ms;
    u16 us;
    u32 uncUs; // uncertainty, microseconds
};

// One satellite's acquisition aiding. Flags, the millisecond count and the carried-along word
// come from the position engine; the measurement engine copies them without reading them.
struct VnMeAidSv
{
    enum
    {
        kUnused = 4095, // satellite id of an unused entry
    };

    u16 svId;
    u32 msCount;
    u32 flags;
    u32 reserved;
    f64 codeOffset;    // s
    f64 codeOffsetUnc; // s
    f64 doppler;       // fractional
    f64 dopplerUnc;    // fractional
    f64 dopplerRate;   // per second
    u16 azimuth;       // whole degrees
    i16 elevation;     // whole degrees
    u32 carried;
};

// The acquisition-aiding record of VnMeIf::SetSatAiding.
struct VnMeSatAiding
{
    enum
    {
        kEntries = 16,
    };

    f64 sysTime;    // s
    f64 sysTimeUnc; // s
    u32 timeStamp;  // local ms at which the system time holds
    VnMeAidSv sv[kEntries];
};

// Predicted navigation words of one satellite (bit aiding from the position engine).
struct VnMeBitAid
{
    enum
    {
        kMaxWords = 20,
    };
    u8 count; // words in the record
    u8 unused;
    u16 svId;
    u32 reserved[2];
    u32 startMs;          // local ms of the first word
    u32 words[kMaxWords]; // 30-bit words; bit 30 or 31 set: not predicted reliably
};

class VnMeIf
{
public:
    virtual ~VnMeIf() {}

    virtual void SetRfDb(u32 db) = 0;
    virtual void SetPadNum(u8 pad) = 0;
    virtual void SetHlvnRFSettings(u32 synthMult, u8 sampleDiv, u32 refClockHz) = 0;
    virtual void SetEcpuRefClockParams(u32 hz) = 0;
    virtual void SetCntInClockParams(u32 hz, u16 ppb, u16 measureMs) = 0;
    virtual void SetRefClockParams(u32 hz, u16 rangePpb, u16 calPpb) = 0;
    virtual void SetRfType(u32 type) = 0;
    // count 0..160 per call.
    virtual void ProcessAsicData(const u8* bytes, i16 count) = 0;
    virtual bool TurnAsicOn() = 0;
    virtual void AsicToStandby() = 0;
    // The list is copied; the caller keeps its own.
    virtual bool SetSignalAiding(const VnMeSigAid& list) = 0;
    // The record is kept by pointer until the next one replaces it.
    virtual bool SetSatAiding(const VnMeSatAiding* aiding) = 0;
    virtual void SetBitAiding(const VnMeBitAid& aid) = 0;
    virtual void SetPpsAiding(u8 on, f64 timeMs, f64 delay, f64 period) = 0;
    virtual void SetPps(u8 on, f64 timeMs, f64 periodMs) = 0;
    virtual void DataBurstCtrl(u8 on) = 0;
    virtual void Set1HzPhaseMs(f64 ms) = 0;
    virtual void SetUserDynamics(u16 maxVelocity, f32 maxAcceleration) = 0;
    virtual void SetOscOffsAiding(u32 timeMs, f64 offset, f64 uncertainty) = 0;
    virtual void SetCorrOffsAiding(u32 timeMs, const VnMeStartTime& start,
                                   const VnMeCorrTime& corr) = 0;
    virtual void SetRtc(u32 ms, u32 a, u16 b, u8 c, u8 invalid) = 0;
    virtual bool MeasureCNTIN(u8 on) = 0;
    virtual bool armSYNCIN(u8 on) = 0;
    virtual bool MeasureRefTime() = 0;
    virtual bool SetPowerState(u32 state) = 0;
    virtual void EnableQuarnMode(u8 on) = 0;
};

// The position engine's instance creates and destroys the measurement engine through these two;
// null when the host's allocator fails.
VnMeIf* CreateMeasEng(VnEventPump* pump, VnPeIf* pe, VnCallBacks* callbacks);
void DestroyMeasEng(VnMeIf* me, VnCallBacks* callbacks);

#endif // VNME_IF_H
