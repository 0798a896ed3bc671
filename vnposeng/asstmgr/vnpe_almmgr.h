// Almanac manager: the GPS almanac of PRN 1..32 from decoded pages, host assistance, the NV
// storage or the built-in almanac; positions and crude elevations from it, the page-25 images
// and rebuilt page words for bit aiding, NV record 22, and satellite orders for searching.
#ifndef VNPE_ALMMGR_H
#define VNPE_ALMMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnset.h"
#include "vnposeng/asstmgr/vnpe_almpack.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"

struct VnAsstAlm;
class VnSlogRecord;
class VnPeTimeManager;

// The almanac visibility list handed to the search: (PRN, flags) pairs.
struct VnPeVisibilityList
{
    enum
    {
        kRoom = 64,
    };
    struct Pair
    {
        u16 prn;
        u16 flags;
    };
    u16 count;
    Pair pairs[kRoom];
};

class VnPeAlmMgr : public VnPeSubframeSink
{
public:
    enum
    {
        kPageWords = 8, // words 3..10 of a page
        kPlanes = 6,
        kPlaneRoom = 8,
        kPlaneKeep = 6,
        kMaxRising = 9,
        kOctants = 9, // azimuth octants 0..8: 2 pi itself is octant 8
        kRecordVersion = 1,
        kPage25Bits = 182,
        kSvIdPage25Sf4 = 63,
        kSvIdPage25Sf5 = 51,
        kNoWord = 0xFFFFFFFFu,
    };

    // The satellites of one orbital plane, ordered by argument of latitude.
    struct Plane
    {
        u8 prns[kPlaneRoom];
        u32 count;
    };

    explicit VnPeAlmMgr(VnPeTimeManager* time);

    void Clear();

    bool SetAsstAlm(const VnAsstAlm& alm);
    bool GetAsstAlm(u32 index, VnAsstAlm* alm) const;
    bool GetAlm(u32 prn, VnPeAlm* alm) const;
    bool GetAlmAny(u32 prn, VnPeAlm* alm) const;
    bool IsAlmFresh(u32 prn) const;

    bool AlmToSatPos(u32 prn, u32 lms, VnPeSvState* state) const;
    // The crude circular-orbit elevation (degrees) dtS seconds after toa.
    static i32 AlmElevationEstimate(const VnPeAlm& alm, f64 dtS, const f64 userEcef[3]);
    // The almanac's toa with its 8-bit week.
    static VnPeTruncTime ToaTime(const VnPeAlm& alm);
    bool IsAlmAboveHorizon(u32 prn, u32 lms, const f64 userEcef[3]) const;

    void SetSubframe(const VnNavSubFrame& subframe) override;
    bool SetAlmFromPage(u32 prn, const u32 words[kPageWords]);
    bool GetAlmSubframeWord(u32* out, u32 page, u32 subframe, u32 word) const;

    void WriteAlm(u32 prn, VnCallBacks* sink) const;
    void WriteAll(VnCallBacks* sink) const;
    void ReadNvRecord(VnSlogRecord& record, bool checkAge);
    void LoadDefault();

    bool GetVisibilityList(const VnSet& input, VnPeVisibilityList* out, u16 flags);
    // userLla: latitude and longitude in degrees, height in m.
    void SelectRisingSats(VnSet* out, u32 lms, const f64 userLla[3], const VnSet& avoid);

    const VnSet& Present() const { return m_present; }
    const VnSet& Stale() const { return m_stale; }
    const VnSet& Pending() const { return m_pending; }
    // Builds the plane table when it is not built; planes 1..6 are entries 0..5.
    const Plane* GetPlanes();

private:
    // Stores an entry and files its PRN as present or stale; the plane table is rebuilt.
    void Store(const VnPeAlm& alm, bool stale);
    // Seconds from the entry's toa (8-bit week) to lms; false while GPS time is unknown.
    bool SecondsSinceToa(const VnPeAlm& alm, u32 lms, i32* seconds) const;
    void TakePage25(u32 svId, const u32 words[kPageWords]);
    bool Page25Word(u32* out, u32 half, u32 svId, u32 word) const;
    bool AlmanacPageWord(u32* out, u32 prn, u32 word) const;
    void TakeReference(u32 word3);

    // Satellite ordering steps.
    bool InPlaneTable(u32 prn) const; // held (present or stale) and healthy
    const VnPeAlm* NewestForPlanes() const;
    static void AnglesAtEpoch(const VnPeAlm& alm, const VnPeAlm& epoch, f64* node, f64* argLatDeg);
    void BuildPlanes();
    u32 PlaneOf(u32 prn) const; // 1..6, 0 when in no plane
    VnSet PlanesOf(const VnSet& sats) const;
    bool NewPlaneCovered(const VnSet& input) const;
    void AddSpread(const VnSet& skipPlanes);
    bool AddNearest(const VnSet& input);
    void AddNeighbours(const VnSet& input);
    void AddToList(u32 prn);

    VnPeAlm m_alm[VNPE_MAX_GPS_PRN];
    u32 m_pendingWords[VNPE_MAX_GPS_PRN][kPageWords];
    VnSet m_pending;
    VnSet m_present;
    VnSet m_stale;
    VnPeTimeManager* m_time;
    u32 m_refWord;
    Plane m_planes[kPlanes];
    u8 m_planesBuilt;
    VnSet m_prevInput;
    u8 m_hasPrevInput;
    u8 m_prevTimeValid;
    u8 m_listWritten;
    u32 m_page25[12]; // 384 bits: SV id 63 at bit 0, SV id 51 at bit 182
    u8 m_page25Present[2];

    // The list under construction.
    u8 m_order[VNPE_MAX_GPS_PRN];
    u32 m_orderCount;
    VnSet m_listed;
};

#endif // VNPE_ALMMGR_H
