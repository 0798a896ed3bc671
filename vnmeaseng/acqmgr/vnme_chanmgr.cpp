/*
 * Keeps the free channels as one set. The constructor fills it from every pool, Reserve takes the
 * lowest free channel of the pools asked for, and Release puts a channel back.
 */
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"

#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kChanLevel = LOG_DEV07 + LOG_DEBUG; // 111: reservations and releases

// One pool per class bit: the bit and its channels.
struct Pool
{
    u32 classBit;
    u32 channelMask;
};

const Pool kPools[] = {
    {VnMeChanMgr::kClassSbas, 0x100},  // channel 8 (SBAS searches)
    {VnMeChanMgr::kClassSearch, 0xFF}, // channels 0..7
    {VnMeChanMgr::kClassTrack, 0xE00}, // channels 9..11
};

// Joins the masks of every pool whose class bit is set. For example, kClassSbas | kClassTrack
// gives channels 8..11, and bits with no pool add nothing.
VnSet Candidates(u32 classBits)
{
    u32 mask = 0;
    for (const Pool& pool : kPools)
    {
        if (classBits & pool.classBit)
        {
            mask |= pool.channelMask;
        }
    }
    return VnSet::FromWords(mask, 0);
}
} // namespace

VnMeChanMgr::VnMeChanMgr() : m_free(Candidates(kClassSbas | kClassSearch | kClassTrack)) {}

u16 VnMeChanMgr::Reserve(u32 classBits)
{
    // Only channels that are both free and in the asked pools are candidates, and the iterator's
    // first member is the one taken.
    VnSetIter it(m_free.And(Candidates(classBits)));
    if (it.AtEnd())
    {
        return kNone;
    }
    const u16 channel = it.Index();
    m_free.Remove(channel);
    VnMeLog(kChanLevel, "ch %d reserved\n", channel);
    return channel;
}

void VnMeChanMgr::Release(u16 channel)
{
    VnMeLog(kChanLevel, " ch %d released\n", channel);
    m_free.Add(channel);
}
