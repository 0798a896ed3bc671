// GPS time manager: relates the chip's millisecond count ("lms", a u32 that wraps) to GPS time
// through one reference point, converts between GPS and UTC calendar time, feeds the chip's
// real-time clock and keeps the time record of the NV storage.
#ifndef VNPE_TIMEMGR_H
#define VNPE_TIMEMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timeif.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"

class VnSlogRecord;
class VnPeOscMgr;

// The time record as stored (NV record 19) and handed to RecoverFromSleep.
struct VnPeSavedTime
{
    u32 unc;
    u32 refLms;
    u32 refMs;
    u16 refWeek;
    u32 counterLow;
    u16 counterHigh;
};

class VnPeTimeManager : public VnPeTimeIf
{
public:
    // Time-source bits.
    enum
    {
        kSrcRtc = 0,        // chip real-time clock or NV recovery
        kSrcHost = 1,       // host assistance time
        kSrcAcqAsst = 2,    // host acquisition-assistance time
        kSrcSubframe1 = 3,  // first subframe timing
        kSrcSubframe2 = 4,  // second subframe timing
        kTransitUncMs = 12, // assumed uncertainty of a signal transit time
    };

    VnPeTimeManager(VnPeTimeMeasSource* meas, VnPeTransitSource* rangeAid, VnPeOscMgr* osc);

    // Set when the measurement engine is created.
    void SetMeIf(VnPeRtcSink* me) { m_me = me; }

    void Reset();
    void ResetAndInvalidateRtc();
    bool IsTimeValid() const override { return m_unc != VNPE_TIME_UNKNOWN; }
    u32 GetUncertainty() const { return m_unc; }
    u32 GetCurrentLms() const override { return m_currentLms; }
    u32 GetSourceBits() const { return m_sources; }
    bool NeedsReset() const override { return m_needReset != 0; }
    void SetRtcByte(u8 rtc) override { m_rtcByte = rtc; }
    u8 GetRtcByte() const { return m_rtcByte; }
    // The RTC byte the chip's time image holds as far as this engine knows: the one it reported
    // with its clock running at start, or the one the last valid update sent it. False when
    // unknown (its clock did not run, or the last update marked it invalid).
    bool GetChipByte(u8* byte) const;

    // GPS time at a chip ms; returns the uncertainty (VNPE_TIME_UNKNOWN: a placeholder).
    u32 GetGpsTime(u32 lms, VnGpsTime* out) const override;
    // Refined by the filter's clock correction and the oscillator offset.
    u32 GetPreciseGpsTime(f64 lms, VnGpsTime* out, f64* correction) const;
    u32 GetPreciseGpsTime(u32 lms, VnGpsTime* out, f64* correction) const override;
    void SetTimeCorrection(f64 correctionMs, u32 uncUs);

    // The chip ms of a GPS time with truncated week, in the week nearest to now; returns the
    // uncertainty and writes nothing while time is unknown.
    u32 ResolveWeek(u32* lms, const VnPeTruncTime& time) const;
    // Seconds from the GPS time to the time at lms (positive when it lies before); returns the
    // uncertainty and writes nothing while time is unknown.
    u32 TimeSince(i32* seconds, u32 lms, const VnPeTruncTime& time) const;
    static void SubtractSeconds(u32 seconds, VnPeTruncTime* time);

    void SetCurentAsicLms(u32 lms) override;
    void SetCurentAsicLms(u32 lms, u16 week, u32 ms, u32 unc);
    // The next anchor is taken whatever its uncertainty.
    void ForgetAnchor() { m_unc = VNPE_TIME_UNKNOWN; }
    void SetStartingAsicLms(u32 lms, u32 counterLow, u16 counterHigh, u8 rtcValid) override;
    bool SetAsstTime(const VnPeWeekMs& time, u32 sourceBit);
    void SetDataSubFrmMeas(const VnNavSubFrame& subframe) override;
    void RecoverFromSleep(const VnPeSavedTime& saved);
    void PushRtc(u8 rtcByte, u8 force);
    void AddRtcError(i32 ms);

    // Signal transit time assumed for a satellite (ms) and its uncertainty.
    u32 TransitMs(u16 prn, u32 lms, u32* uncMs) const;

    // Calendar conversions. The calendar forms refuse (false, output untouched) dates that are
    // not dates from 1980 on.
    static void SetUtcOffset(i32 seconds);
    static i32 GetUtcOffsetMs() { return s_utcOffsetMs; }
    static void GpsToCalendar(const VnGpsTime& gps, VnUtcTime* utc);
    static void GpsToUtcCalendar(const VnGpsTime& gps, VnUtcTime* utc);
    static bool CalendarToGps(const VnUtcTime& utc, VnGpsTime* gps);
    static bool UtcToGpsTime(const VnUtcTime& utc, VnGpsTime* gps);

    // NV record 19: to the sink, or to the log without one.
    void WriteTime(VnCallBacks* sink) const;
    static bool ReadTime(VnSlogRecord& record, VnPeSavedTime* saved);
    // The RTC byte the chip held as the record was written, which a version-3 record carries
    // after its fields when it was known (readers of that layout before it stop short of it);
    // false for a record without it. Reads the record from its start.
    static bool ReadChipByte(VnSlogRecord& record, u8* byte);

private:
    void UpdateIniInfo(u32 lms, u32 ms, u16 week);
    void SendRtc(u8 invalid);
    void LogSetTime(const char* what, u32 a, u32 b, const char* verdict) const;

    static i32 s_utcOffsetMs;

    VnPeTimeMeasSource* m_meas;
    VnPeTransitSource* m_rangeAid;
    VnPeOscMgr* m_osc;
    VnPeRtcSink* m_me;

    u8 m_rtcByte;
    u8 m_chipByteKnown;
    u8 m_chipByte;
    u32 m_currentLms;
    f64 m_correction;
    u32 m_correctionUnc;
    u32 m_correctionLms;
    u32 m_unc;
    u32 m_refLms;
    u32 m_refMs;
    u16 m_refWeek;
    u32 m_lastLms;
    u32 m_counterLow;
    u16 m_counterHigh;
    u8 m_startingCounter;
    u32 m_sf1Lms;
    u32 m_sf1Word3;
    u32 m_sources;
    u8 m_needReset;
};

#endif // VNPE_TIMEMGR_H
