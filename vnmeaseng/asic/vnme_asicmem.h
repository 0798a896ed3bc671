// Work blocks that the chip channels' signal-processing machines borrow from the chip
// configuration: two grids for two-dimensional bit synchronisation and three tracking blocks
// (the SBAS Viterbi state lives in one). Fixed pools, no allocation; an exhausted pool gives null.
#ifndef VNME_ASICMEM_H
#define VNME_ASICMEM_H

#include "vntypes.h"

enum
{
    VN_ME_BIT2D_ROWS = 31,
    VN_ME_BIT2D_COLS = 20,
    VN_ME_BIT2D_BLOCKS = 2,
    VN_ME_TRK_BLOCK_BYTES = 416, // all of them the user's: the pool keeps its flags apart
    VN_ME_TRK_BLOCKS = 3,
};

// One two-dimensional bit grid: frequency row x bit phase.
struct VnMeBit2dMem
{
    u32 m_aulCell[VN_ME_BIT2D_ROWS][VN_ME_BIT2D_COLS];
};

// One tracking block.
union VnMeTrkMem
{
    u8 m_aucBytes[VN_ME_TRK_BLOCK_BYTES];
    u32 m_ulAlign; // word alignment for the state placed in it
};

class VnMeAsicMem
{
public:
    VnMeAsicMem();

    bool HasFreeBit2dMem() const;
    // The first free grid marked taken, or null when both are taken.
    VnMeBit2dMem* AllocBit2dMem();
    // Null is ignored; a block not of this pool or not taken is an assertion.
    void FreeBit2dMem(VnMeBit2dMem* block);

    // The first free tracking block marked taken, or null.
    void* AllocTrkMem();
    // Marks the matching block free; a pointer not of the pool changes nothing.
    void FreeTrkMem(void* block);
    void FreeAllTrkMem();

private:
    VnMeBit2dMem m_aBit2d[VN_ME_BIT2D_BLOCKS];
    u8 m_aucBit2dUsed[VN_ME_BIT2D_BLOCKS];
    VnMeTrkMem m_aTrk[VN_ME_TRK_BLOCKS];
    u8 m_aucTrkUsed[VN_ME_TRK_BLOCKS];
};

#endif // VNME_ASICMEM_H
