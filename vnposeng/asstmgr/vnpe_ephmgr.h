// Ephemeris manager: one broadcast ephemeris per GPS PRN 1..32, from decoded subframes, host
// assistance, predicted orbits or the NV storage; validity, usability, satellite state, the
// broadcast words for bit aiding, and NV records 20 (ephemeris) and 21 (deletion).
#ifndef VNPE_EPHMGR_H
#define VNPE_EPHMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnset.h"
#include "vninc_array.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/asstmgr/vnpe_ephstitchmgr.h"

struct VnAsstEph;
struct VnNavSubFrame;
class VnSlogRecord;
class VnSettingsImpl;
class VnPeTimeManager;
class VnPeAsstPosMgr;

// The range-aid generator's part in a deletion: forget the satellite's aiding.
class VnPeSatDropper
{
public:
    virtual ~VnPeSatDropper() {}
    virtual void DropSat(u16 sat) = 0;
};

class VnPeEphMgr
{
public:
    enum
    {
        kCollectSlots = 16,
        kStitchSlots = 16,
        kStateConfirmed = 0,
        kStateFilled = 1,
        kStateEmpty = 2,
        kEphVersion = 5,
        kDeleteVersion = 1,
        kDefaultSourceMask = 7,
        kUnhealthyKeepMs = 3600000,
        kCurrentAheadMs = 7200000,
    };

    // Subframes 1-3 of one PRN being collected: words 3..10 as 24 data bits.
    struct Collect
    {
        u32 state[3];
        u32 stamp;
        u32 words[3][8];
    };

    VnPeEphMgr(VnPeTimeManager* time, const VnSettingsImpl* settings, VnPeAsstPosMgr* refPos,
               VnPeSatDropper* rangeAid);

    void Reset();

    void SetSubframe(const VnNavSubFrame& subframe);
    bool SetAsstEph(const VnAsstEph& eph, u32 source);
    bool GetAsstEph(u32 index, VnAsstEph* eph);

    bool IsEphValid(u32 prn, u32 t);
    static bool IsWithinFitInterval(const VnPeEph& eph, i32 dtMs);
    static u32 FitIntervalMs(u32 source, u32 fitFlag, u32 iodc);
    bool IsEphCurrent(u32 prn);
    bool GetEph(u32 prn, VnPeEph* eph);
    bool GetSource(u32 prn, u32* source) const;
    bool IsEphUsable(u32 prn, u32 t, const f64 userEcef[3]);
    bool IsEphUsableHere(u32 prn, u32 t, bool fallback);
    bool EphToSatPos(u32 prn, i32 msSinceToc, i32 msSinceToe, f64 extraRotS, VnPeSvState* state);
    bool GetSubframeWord(u32 prn, u32 subframe, u32 word, u32* out);
    // The chip ms of the PRN's toe, in the week nearest to now; false while time is unknown.
    bool ResolveToe(u32 prn, u32* toeLms);

    void DeleteEph(u32 prn);
    void DeletePredicted(u32 prn);
    bool TakeEphChanged();
    VnSet GetUnhealthySet();

    void WriteEph(u32 prn, VnCallBacks* sink) const;
    void WriteAll(bool force, u32 sourceMask, VnCallBacks* sink) const;
    void ReadNvRecord(VnSlogRecord& record, bool force);
    void LogStitchStatus(VnLogLevel level) const;

    // Shared with the almanac manager and the range-aid generator.
    static f64 SolveKepler(f64 m, f64 e);
    static i32 ElevationEstimate(f64 dtS, const f64 userEcef[3], const VnPeEph& eph);
    static bool IsAboveHorizon(f64 dtS, const f64 userEcef[3], const VnPeEph& eph)
    {
        return ElevationEstimate(dtS, userEcef, eph) >= 0;
    }

    bool IsPresent(u32 prn) const { return m_present.IsMember(prn); }
    bool IsConfirmed(u32 prn) const { return m_confirmed.IsMember(prn); }
    const VnPePackedEph& Packed(u32 prn) const { return m_packed[prn - 1]; }

private:
    static bool CheckPrn(u32 prn);
    u32 Now() const;
    bool StitchingOn() const;
    // The subframe carries another IODE (IODC for subframe 1) than the stored ephemeris.
    bool IsNewDataSet(const VnNavSubFrame& subframe) const;
    bool TakeWords(u32 k, const VnNavSubFrame& subframe, VnPeEphStitch* stitch, u32 words[8]) const;
    // Merges one subframe's words into the collection; sets *remove on a same-IODE conflict.
    void MergeSubframe(Collect* c, u32 k, const u32 words[8], u32 h, bool stitching, bool* newData,
                       bool* remove);
    void StoreCollected(u32 prn, const Collect& c);
    void ForgetUsability(u32 prn);

    VnPePackedEph m_packed[VNPE_MAX_GPS_PRN];
    u32 m_unhealthyStamp[VNPE_MAX_GPS_PRN];
    VnSet m_present;
    VnSet m_unhealthy;
    VnSet m_confirmed;
    VnPeTimeManager* m_time;
    VnPeAsstPosMgr* m_refPos;
    const VnSettingsImpl* m_settings;
    VnPeSatDropper* m_rangeAid;

    Collect m_collectStore[kCollectSlots];
    u8 m_collectKeys[VNPE_MAX_GPS_PRN];
    u8 m_collectFree[kCollectSlots];
    VnArray m_collect;
    VnPeEphStitch m_stitchStore[kStitchSlots];
    u8 m_stitchKeys[VNPE_MAX_GPS_PRN];
    u8 m_stitchFree[kStitchSlots];
    VnArray m_stitch;

    u32 m_cacheTime;
    VnSet m_cacheChecked;
    VnSet m_cacheUsable;
    u8 m_changed;
};

static_assert(sizeof(VnPeEphMgr::Collect) == 112, "collection element size");

#endif // VNPE_EPHMGR_H
