// SBAS message data: the ionospheric grid around the user with its delay corrections, the SBAS
// network time, the GEO satellites' own ephemerides, and the table of known SBAS satellites with
// their look angles, prepared as range-aiding entries.
#ifndef VNPE_WAASMGR_H
#define VNPE_WAASMGR_H

#include "vntypes.h"
#include "vninc_array.h"
#include "vnposeng/asstmgr/vnpe_raidentry.h"

struct VnMeWaasMsg;

class VnPeWaasMgr
{
public:
    enum
    {
        kGridSize = 10,
        kCells = kGridSize * kGridSize,
        kCellDeg = 5,
        kNoCode = 0xFF,
        kNotMonitored = 15,
        kBands = 9,
        kBlockPoints = 15,
        kFirstSbas = 33,
        kSbasCount = 19, // ids 33..51
        kEphSlots = 3,
        kTableRoom = 19,
        kStates = 16,
        kNoIodi = 0xFFFFFFFFu,
        kLookFlags = 0x69,
    };

    struct Cell
    {
        u16 delay; // 0.125 m
        u16 givei; // 15: not monitored
        u16 code;  // index in block x 256 + band x 16 + block; kNoCode: not in the mask
    };

    // A GEO's navigation message (type 9).
    struct GeoEph
    {
        u8 valid;
        i32 t0; // s of day
        u8 ura;
        f32 accuracy; // m
        f64 pos[3];   // m
        f32 vel[3];   // m/s
        f32 acc[3];   // m/s^2
        f64 agf0;     // s
        f64 agf1;     // s/s
    };

    // Network time and UTC parameters (type 12).
    struct NetworkTime
    {
        f64 a1; // s/s
        f64 a0; // s
        i32 t0t;
        u8 wnt;
        i8 dtls;
        u8 wnlsf;
        u8 dn;
        i8 dtlsf;
        u8 utcStandard;
        u32 received;
    };

    struct TableEntry
    {
        u16 satellite;
        f32 longitude; // degrees, positive west
    };

    VnPeWaasMgr();

    void SetMessage(const VnMeWaasMsg& msg);
    void SetIonoWindow(u8 satByte, f32 latDeg, f32 lonDeg);
    void SetUserPosition(f64 latDeg, f64 lonDeg);
    bool GetIonoDelay(f32 azimuthDeg, f32 elevationDeg, f32* delayM) const;
    void GetSvList(u16* ids, u32* count) const;
    // The predicted-orbit reader's table; false (table unchanged) with more than 19 entries.
    bool SetSatTable(const TableEntry* entries, u32 count);

    // Null when the satellite sent no ephemeris.
    const GeoEph* GetGeoEph(u32 satellite) const;
    const NetworkTime& GetNetworkTime() const { return m_time; }
    const Cell& GetCell(u32 i, u32 j) const { return m_cells[i * kGridSize + j]; }
    u32 GetIodi() const { return m_iodi; }
    u32 TableCount() const { return m_tableCount; }
    const TableEntry& TableAt(u32 position) const { return m_table[position]; }
    // Prepared entry of table position 0..15.
    const VnPeRangeAidEntry& GetState(u32 position) const { return m_states[position]; }
    bool IsWindowSet() const { return m_windowSet != 0; }
    u8 GetIonoRefresh() const { return m_ionoRefresh; }
    void SetIonoRefresh(u8 refresh) { m_ionoRefresh = refresh; }

private:
    // Message types.
    void Discard(u16 satellite);
    void TakeGeoNav(u16 satellite);
    void TakeNetworkTime(u16 satellite);
    void TakeMask(u16 satellite);
    void TakeCorrections(u16 satellite);

    // Sender ids come from the signal: only SBAS ids have ephemeris entries.
    static bool IsSbas(u32 satellite)
    {
        return satellite >= kFirstSbas && satellite < kFirstSbas + kSbasCount;
    }
    // Message bits (bit 0 = first preamble bit).
    u32 Bits(u32 offset, u32 width) const;
    i32 SignedBits(u32 offset, u32 width) const;

    void ResetGrid();
    void ResetTable();
    void ResetStates();
    void ComputeLookAngles();
    u32 StateCount() const
    {
        u32 count = static_cast<u32>(m_tableCount);
        return count < static_cast<u32>(kStates) ? count : static_cast<u32>(kStates);
    }
    // Slant delay steps: the pierce point on the ionospheric shell, then the vertical delay
    // (0.125 m units) at window cell coordinates x, y.
    void PiercePoint(f32 azimuthDeg, f32 elevationDeg, f32* latDeg, f32* lonDeg) const;
    bool Interpolate(f32 x, f32 y, f32 pierceLat, f32* vertical) const;
    // Window cell of a grid point; false outside the window.
    bool WindowCell(i32 latDeg, i32 lonDeg, u32* cell) const;

    u32 m_msg[8];
    u8 m_satByte;
    Cell m_cells[kCells];
    f32 m_originLat;
    f32 m_originLon;
    f32 m_userLat;
    f32 m_userLon;
    u32 m_iodi;
    u16 m_lastDelay[kBlockPoints];
    u16 m_lastGivei[kBlockPoints];
    NetworkTime m_time;
    GeoEph m_ephStore[kEphSlots];
    u8 m_ephKeys[kSbasCount];
    u8 m_ephFree[kEphSlots];
    VnArray m_eph;
    i32 m_tableCount;
    TableEntry m_table[kTableRoom];
    VnPeRangeAidEntry m_states[kStates];
    f64 m_lookLat;
    f64 m_lookLon;
    u8 m_lookSet;
    u8 m_windowSet;
    u8 m_ionoRefresh;
};

#endif // VNPE_WAASMGR_H
