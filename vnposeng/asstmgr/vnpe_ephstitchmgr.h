// Ephemeris stitching: builds a reliable copy of subframes 1-3 of one satellite from several
// receptions of weak or damaged words. Each word keeps two candidates with a confidence count;
// a subframe is released only when the parity chain of its words holds.
#ifndef VNPE_EPHSTITCHMGR_H
#define VNPE_EPHSTITCHMGR_H

#include "vntypes.h"
#include "vnset.h"

struct VnNavSubFrame;

class VnPeEphStitch
{
public:
    enum
    {
        kCopies = 2,
        kSubframes = 3,
        kWords = 8, // words 3..10
        kMaxCount = 15,
        kResetAgeMs = 21600000,
    };

    void Reset(u32 now);
    // Subframe 1..3; true when all three subframes are complete, verified and consistent.
    bool AddSubframe(const VnNavSubFrame& subframe, u32 now);
    // The 24 data bits of copy 0 of subframe 1..3, word 3..10.
    u32 GetWord(u32 subframe, u32 word) const;
    u8 GetStatus() const { return m_status; }
    u32 GetStamp() const { return m_stamp; }

private:
    void AddWord(u32 k, u32 w, u32 raw);
    // One pass of the IODE check; true when the known IODE changed.
    bool CheckIode();
    bool TakeIode(u8 iode);
    void LimitCounts();
    void Verify(u32 k);
    void UpdateMask(u32 k, u32 w);
    bool IsComplete(u32 k) const;

    u32 m_stamp;
    u32 m_cells[kCopies][kSubframes][kWords];
    u8 m_masks[kSubframes];
    u8 m_status;
    u32 m_frame;
    VnSet m_seen; // bit 16 x subframe + word
    u8 m_iode;
    u8 m_iodeKnown;
    u8 m_consistent;
};

static_assert(sizeof(VnPeEphStitch) == 216, "stitching element size");

#endif // VNPE_EPHSTITCHMGR_H
