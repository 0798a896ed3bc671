// Work-block pools of the chip configuration.
#include "vnmeaseng/asic/vnme_asicmem.h"

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnme_asic_cfg";

VnMeAsicMem::VnMeAsicMem()
{
    for (int i = 0; i < VN_ME_BIT2D_BLOCKS; ++i)
    {
        m_aucBit2dUsed[i] = 0;
    }
    // Only the use flags are cleared. The grids' and blocks' contents are not touched here or on
    // allocation.
    FreeAllTrkMem();
}

bool VnMeAsicMem::HasFreeBit2dMem() const
{
    for (int i = 0; i < VN_ME_BIT2D_BLOCKS; ++i)
    {
        if (!m_aucBit2dUsed[i])
        {
            return true;
        }
    }
    return false;
}

VnMeBit2dMem* VnMeAsicMem::AllocBit2dMem()
{
    // First fit: the lowest free index is taken, so with both grids free, grid 0 is handed out
    // first.
    for (int i = 0; i < VN_ME_BIT2D_BLOCKS; ++i)
    {
        if (!m_aucBit2dUsed[i])
        {
            m_aucBit2dUsed[i] = 1;
            return &m_aBit2d[i];
        }
    }
    return 0;
}

void VnMeAsicMem::FreeBit2dMem(VnMeBit2dMem* block)
{
    if (!block)
    {
        return;
    }
    // The block is matched by address. A foreign pointer falls through to the final assertion, and
    // a second free of the same grid trips the assertion below.
    for (int i = 0; i < VN_ME_BIT2D_BLOCKS; ++i)
    {
        if (block == &m_aBit2d[i])
        {
            VN_ASSERT(kModule, m_aucBit2dUsed[i]);
            m_aucBit2dUsed[i] = 0;
            return;
        }
    }
    VN_ASSERT(kModule, false);
}

void* VnMeAsicMem::AllocTrkMem()
{
    for (int i = 0; i < VN_ME_TRK_BLOCKS; ++i)
    {
        if (!m_aucTrkUsed[i])
        {
            m_aucTrkUsed[i] = 1;
            return m_aTrk[i].m_aucBytes;
        }
    }
    return 0;
}

void VnMeAsicMem::FreeTrkMem(void* block)
{
    // Null and foreign pointers match no block and are ignored. Freeing a block twice passes
    // silently.
    for (int i = 0; i < VN_ME_TRK_BLOCKS; ++i)
    {
        if (block == m_aTrk[i].m_aucBytes)
        {
            m_aucTrkUsed[i] = 0;
            return;
        }
    }
}

// All three blocks are marked free whoever holds them, so a pointer still held can be handed out
// again.
void VnMeAsicMem::FreeAllTrkMem()
{
    for (int i = 0; i < VN_ME_TRK_BLOCKS; ++i)
    {
        m_aucTrkUsed[i] = 0;
    }
}
