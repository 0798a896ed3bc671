// Assistance store: builds and owns every manager of assistance data, tells the host which
// assistance is missing, routes navigation subframes to the parser and offers a change-detecting
// view of the SBAS satellite list.
#ifndef VNPE_ASSTMGR_H
#define VNPE_ASSTMGR_H

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_bitaidmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/instance/vnpe_members.h"

class VnSettingsImpl;
class VnPeTimeManager;
class VnPeRangeAidGen;

// The SBAS satellite list as the signal aiding sends it: (id, flags) pairs.
class VnPeWaasListView
{
public:
    explicit VnPeWaasListView(const VnPeWaasMgr* waas) : m_waas(waas) {}
    // Writes the list with the flags into the record; true when it differs from what the record
    // held. False (count 0) for an empty list.
    bool Update(VnPeVisibilityList* list, u16 flags) const;

private:
    const VnPeWaasMgr* m_waas;
};

class VnPeAsstMgr : public VnPeAsstIf
{
public:
    enum
    {
        kFlagAny = 0x01,
        kFlagPosition = 0x02,
        kFlagEphemeris = 0x04,
        kFlagTime = 0x08,
        kFlagAlmanac = 0x10,
        kMinEphemerides = 6,
        kMinAlmanacs = 25,
        kMaxAidedForAll = 6, // with more aided satellites only theirs are asked for
        kMaxRefPosAgeS = 3600,
    };

    VnPeAsstMgr(VnPeNvIf* nv, VnPeTimeManager* time, VnPeInitPosSink* filter,
                const VnSettingsImpl* settings, VnPeRangeAidGen* rangeAid);

    void GetRqdAsstData(VnPeRqdAsstData* out);
    void SetDataSubFrame(const VnNavSubFrame& subFrame);

    // VnPeAsstIf
    bool GetAsstEph(u32 prnIndex, VnAsstEph& eph) override;
    bool GetAsstAlm(u32 prnIndex, VnAsstAlm& alm) override;
    void TakeLoadedNv() override;
    void ParseSubFrame(const VnNavSubFrame& subFrame) override { SetDataSubFrame(subFrame); }
    bool GetLla(f64 lla[3]) override { return m_refPos.GetLla(lla); }
    void SetWaasData(const VnMeWaasMsg& msg, const f32* latLon) override;
    VnXEOFileReader* BeginXeoRead(f64 gpsSeconds) override;
    u32 EndXeoRead() override;

    // Links, then the managers in construction order; the predicted-orbit manager and the list
    // view keep the SBAS manager's address before it is built.
    VnPeNvIf* m_nv;
    VnPeInitPosSink* m_filter;
    VnPeTimeManager* m_time;
    VnPeRangeAidGen* m_rangeAid;
    VnPeAsstPosMgr m_refPos;
    VnPeEphMgr m_eph;
    VnPeXeoMgr m_xeo;
    VnPeAlmMgr m_alm;
    VnPeOscMgr m_osc;
    VnPeWaasListView m_waasList;
    VnPeIonoMgr m_iono;
    VnPeUtcMgr m_utc;
    VnPeBitAidMgr m_bitAid;
    VnPeWaasMgr m_waas;
    VnPeNavMsgParser m_parser; // after the stores it hands subframes to

private:
    // GetRqdAsstData's steps.
    static void InitRecord(VnPeRqdAsstData* out);
    void ScanEphemerides(u32 now, const VnGpsTime& gps, u32 unc, VnPeRqdAsstData* out);
    u32 ScanAlmanacs(u32 now, VnPeRqdAsstData* out);
    void KeepAidedOnly(VnPeRqdAsstData* out) const;

    // The one predicted-orbit reader of a read, built in the store's own room.
    alignas(VnPeXeoReader) u8 m_xeoReaderRoom[sizeof(VnPeXeoReader)];
    VnPeXeoReader* m_xeoReader = nullptr;
};

#endif // VNPE_ASSTMGR_H
