/*
 * Keeps, per stream, three parallel 128-bit arrays (bit values, which positions were received,
 * which were good) with bit 0 at the top of word 0. Put fills positions, Slot reads the first 32,
 * and Drop shifts every array of both streams toward bit 0. Load and Partial carry only the first
 * word between calls.
 */
#include "vnmeaseng/msmtmmgr/vnme_framelanes.h"

#include <cstring>

namespace
{
void ShiftLeft(u32 words[VnMeFrameLanes::kWords], u32 bits)
{
    const u32 whole = bits / 32;
    const u32 part = bits % 32;
    for (u32 i = 0; i < VnMeFrameLanes::kWords; ++i)
    {
        const u32 from = i + whole;
        u32 hi = from < VnMeFrameLanes::kWords ? words[from] : 0u;
        u32 lo = from + 1 < VnMeFrameLanes::kWords ? words[from + 1] : 0u;
        // part == 0 is handled apart because shifting a u32 by 32 is undefined. Example: bits = 30
        // puts each word's low 2 bits on top of the next word's high 30, with zeros entering at
        // the end.
        words[i] = part == 0 ? hi : (hi << part) | (lo >> (32 - part));
    }
}

void SetBit(u32 words[VnMeFrameLanes::kWords], u32 index, u32 bit)
{
    const u32 mask = 0x80000000u >> (index % 32);
    words[index / 32] = bit ? words[index / 32] | mask : words[index / 32] & ~mask;
}
} // namespace

VnMeFrameLanes::VnMeFrameLanes()
{
    std::memset(m_lane, 0, sizeof(m_lane));
}

void VnMeFrameLanes::Load(u32 stream, const VnMePartialWord& partial)
{
    // Only word 0 is restored, so at most 32 carried bits precede the new ones.
    m_lane[stream].data[0] = partial.data;
    m_lane[stream].present[0] = partial.present;
    m_lane[stream].good[0] = partial.good;
}

VnMePartialWord VnMeFrameLanes::Partial(u32 stream) const
{
    VnMePartialWord p;
    p.data = m_lane[stream].data[0];
    p.present = m_lane[stream].present[0];
    p.good = m_lane[stream].good[0];
    return p;
}

void VnMeFrameLanes::Put(u32 stream, u32 index, u32 bit, bool good)
{
    if (index >= kBits)
    {
        return;
    }
    SetBit(m_lane[stream].data, index, bit);
    SetBit(m_lane[stream].present, index, 1u);
    SetBit(m_lane[stream].good, index, good ? 1u : 0u);
}

VnMeSlotInput VnMeFrameLanes::Slot(u32 stream) const
{
    VnMeSlotInput in;
    in.data = m_lane[stream].data[0];
    in.present = m_lane[stream].present[0];
    in.good = m_lane[stream].good[0];
    return in;
}

void VnMeFrameLanes::Drop(u32 bits)
{
    for (Lane& lane : m_lane)
    {
        ShiftLeft(lane.data, bits);
        ShiftLeft(lane.present, bits);
        ShiftLeft(lane.good, bits);
    }
}

bool VnMeFrameLanes::Empty() const
{
    for (const Lane& lane : m_lane)
    {
        for (u32 w : lane.present)
        {
            if (w)
            {
                return false;
            }
        }
    }
    return true;
}
