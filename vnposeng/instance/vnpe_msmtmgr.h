// The position engine's measurement table: the measurement set of the current epoch (the set the
// measurement engine handed over, with the satellites present and where each sits in it) and one
// entry per satellite id 1..51 in which the navigation filter keeps what it derives from one epoch
// to the next. It is also where the time manager finds a subframe's timing.
#ifndef VNPE_MSMTMGR_H
#define VNPE_MSMTMGR_H

#include "vntypes.h"
#include "vnmeas.h"
#include "vnset.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnposeng/instance/vnpe_members.h"

class VnPeEphMgr;

// What the filter keeps of one satellite (reset values in brackets).
struct VnPeMsmtEntry
{
    // Status bits.
    enum
    {
        kPrUsable = 0x01,  // pseudorange usable
        kPrUsable2 = 0x02, // set and cleared with kPrUsable
        kPrPacked = 0x04,  // packed as a pseudorange, or excluded
        kRrUsable = 0x08,  // range rate usable
        kRrStrong = 0x10,  // range rate strong
        kRrPacked = 0x20,  // packed as a range rate, or removed
    };

    f64 subMsPr;          // ms, in [0, 1) [0]
    f64 carrierRef;       // m, carrier phase at the last smoothing step [0]
    f64 smoothedRange;    // m, within one millisecond (0..299792.458) [0]
    f32 smoothedSigma;    // m [1000]
    u32 time;             // chip ms of the entry [0]
    i32 wholeMs;          // of the pseudorange; -1 unknown [-1]
    i32 bitEdgeMs;        // 0..19; -1 unknown [-1]
    u32 status;           // bits above [0]
    i32 elevation;        // degrees, written by the filter core [0]
    u8 carrierGapAtReset; // the carrier-not-available flag when smoothing was last reset [0]
    u16 spare;            // [0]
    u32 timeInTrack;      // the measurement's epoch count at the last epoch [0]

    void Reset();
    bool Has(u32 bits) const { return (status & bits) == bits; }
    void Set(u32 bits) { status |= bits; }
    void Clear(u32 bits) { status &= ~bits; }
};

class VnPeMsmtMgr : public VnPeMsmtIf, public VnPeTimeMeasSource
{
public:
    enum
    {
        kFirstId = 1,
        kLastId = 51,
        kEntries = kLastId,
    };

    explicit VnPeMsmtMgr(VnPeEphMgr* eph);

    // Epoch not usable, packed set empty, every entry to its reset values.
    void Clear();
    // Whole milliseconds unknown in every entry.
    void InvalidateAll();

    // Takes the set (kept by reference until the next one): its satellites with a valid code peak,
    // in order, up to satLimit of them and up to the end marker.
    void SetMeas(const VnMeas& meas, u32 satLimit) override;
    u32 EpochAsicMs(const VnMeas& meas) override { return meas.time; }
    // For a present satellite with subframe time lock: the set's chip ms and its received time.
    bool GetSubframeTiming(u16 prn, u32* setLms, f64* receivedTime) override;

    // The set's chip ms; asserts that a set was taken.
    u32 GetMeasTime() const;
    // The set's entry of a present satellite; asserts otherwise.
    const VnMeasSv& GetSvMeas(u32 svId) const;
    bool HasMeas() const { return m_meas != 0; }
    const VnSet& PresentSet() const { return m_present; }

    // The filter's entry of id 1..51; asserts otherwise.
    VnPeMsmtEntry& GetEntry(u32 svId);
    const VnPeMsmtEntry& GetEntry(u32 svId) const;

    bool IsEpochUsable() const { return m_epochUsable != 0; }
    void SetEpochUsable(bool usable) { m_epochUsable = usable ? 1 : 0; }
    // Satellites the filter prepared in this epoch.
    VnSet& PackedSet() { return m_packed; }
    const VnSet& PackedSet() const { return m_packed; }
    VnPeEphMgr* EphMgr() const { return m_eph; }

private:
    const VnMeas* m_meas;
    VnSet m_present;
    u8 m_index[VnSet::kMaxIds]; // id to its position in the set
    VnPeEphMgr* m_eph;
    VnPeMsmtEntry m_entries[kEntries];
    u8 m_epochUsable;
    VnSet m_packed;
};

#endif // VNPE_MSMTMGR_H
