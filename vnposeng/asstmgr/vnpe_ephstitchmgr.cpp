#include "vnposeng/asstmgr/vnpe_ephstitchmgr.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnnavparity.h"

static const char kModule[] = "vnpe_ephstitchmgr";

namespace
{
// Parity sums that infer the previous word's (D29*, D30*) from a 30-bit word of source data bits:
// each equation over the word's own bits gives the D29* or D30* it holds; each pair gives the
// two bits, first mask high.
constexpr u32 Inferring(u32 k)
{
    return VnNavParity::WithParityBit(k) & VnNavParity::kWordBits;
}
const u32 kParityMasks[3][2] = {
    {Inferring(0), Inferring(1)},
    {Inferring(2), Inferring(3)},
    {Inferring(5), Inferring(4)},
};
// Word index (0 = word 3) that carries the IODE in subframes 1, 2, 3.
const u32 kIodeWord[3] = {5, 0, 7};
// Words that make a subframe complete (bit w = word w + 3): subframe 1 needs no words 4-6.
const u8 kCompleteMask[3] = {0xF1, 0xFF, 0xFF};

const u32 kNavParityFailed = 0x80000000u;
const u32 kNavWeak = 0x40000000u;

using VnNavParity::OddBits;

u32 Count(u32 cell)
{
    return cell & 0xFu;
}
u32 Context(u32 cell)
{
    return (cell >> 4) & 0xFu;
}
u32 OwnPair(u32 cell)
{
    return (cell >> 4) & 3u;
}
u32 PrevPair(u32 cell)
{
    return (cell >> 6) & 3u;
}
u32 Saturated(u32 count)
{
    const u32 kMax = VnPeEphStitch::kMaxCount;
    return count > kMax ? kMax : count;
}
u32 WithCount(u32 cell, u32 count)
{
    return (cell & ~0xFu) | count;
}
// Same data bits, and the same context or the fully complemented one.
bool Matches(u32 cell, u32 value)
{
    if ((cell >> 8) != (value >> 8))
    {
        return false;
    }
    u32 a = Context(cell);
    u32 b = Context(value);
    return a == b || a == (b ^ 0xFu);
}
} // namespace

void VnPeEphStitch::Reset(u32 now)
{
    for (u32 c = 0; c < kCopies; ++c)
    {
        for (u32 k = 0; k < kSubframes; ++k)
        {
            for (u32 w = 0; w < kWords; ++w)
            {
                m_cells[c][k][w] = 0;
            }
        }
    }
    for (u32 k = 0; k < kSubframes; ++k)
    {
        m_masks[k] = 0;
    }
    m_status = 0;
    m_frame = 0xFFFFFFFFu;
    m_seen.Clear();
    m_iode = 0;
    m_iodeKnown = 0;
    m_consistent = 0;
    m_stamp = now;
}

u32 VnPeEphStitch::GetWord(u32 subframe, u32 word) const
{
    VN_ASSERT(kModule, subframe >= 1 && subframe <= 3 && word >= 3 && word <= 10);
    return m_cells[0][subframe - 1][word - 3] >> 8;
}

void VnPeEphStitch::UpdateMask(u32 k, u32 w)
{
    if (Count(m_cells[0][k][w]) >= 2)
    {
        m_masks[k] = static_cast<u8>(m_masks[k] | (1u << w));
    }
    else
    {
        m_masks[k] = static_cast<u8>(m_masks[k] & ~(1u << w));
    }
}

bool VnPeEphStitch::IsComplete(u32 k) const
{
    return (m_masks[k] & kCompleteMask[k]) == kCompleteMask[k];
}

void VnPeEphStitch::AddWord(u32 k, u32 w, u32 raw)
{
    if (raw & kNavParityFailed)
    {
        return;
    }
    u32 word = raw & 0x3FFFFFFFu;
    u32 pairs[3];
    for (u32 p = 0; p < 3; ++p)
    {
        pairs[p] = OddBits(word & kParityMasks[p][0]) << 1 | OddBits(word & kParityMasks[p][1]);
    }
    if (pairs[0] != pairs[1] || pairs[0] != pairs[2])
    {
        return;
    }
    u32 context = (word & 3u) | pairs[0] << 2;
    // Word 3 follows a HOW and word 10 ends a subframe: both pairs there are 00 when the word
    // is upright, so anything else is either a complemented word or no word at all.
    if (w == 0 && (context >> 2) != 0)
    {
        context ^= 0xFu;
        if ((context >> 2) != 0)
        {
            return;
        }
    }
    if (w == kWords - 1 && (context & 3u) != 0)
    {
        context ^= 0xFu;
        if ((context & 3u) != 0)
        {
            return;
        }
    }
    u32 value = ((word >> 6) & 0xFFFFFFu) << 8 | context << 4;
    bool weak = (raw & kNavWeak) != 0;
    u32& copy0 = m_cells[0][k][w];
    u32& copy1 = m_cells[1][k][w];
    if (Count(copy0) == 0)
    {
        copy0 = value;
        m_status = static_cast<u8>(m_status & ~(1u << k));
    }
    else if (!Matches(copy0, value))
    {
        if (weak)
        {
            // A weak word only votes for the other candidate; it neither replaces nor confirms
            // copy 0 until a second identical one arrives.
            if (!Matches(copy1, value))
            {
                copy1 = value;
            }
            copy1 = WithCount(copy1, Saturated(Count(copy1) + 1));
            if (Count(copy1) >= 2)
            {
                u32 old = copy0;
                copy0 = copy1;
                copy1 = old;
                m_status = static_cast<u8>(m_status & ~(1u << k));
                UpdateMask(k, w);
            }
            m_seen.Add(16 * k + w);
            return;
        }
        copy1 = copy0;
        copy0 = value;
        m_status = static_cast<u8>(m_status & ~(1u << k));
    }
    copy0 = WithCount(copy0, Saturated(Count(copy0) + (weak ? 1u : 2u)));
    UpdateMask(k, w);
    m_seen.Add(16 * k + w);
}

bool VnPeEphStitch::TakeIode(u8 iode)
{
    if (!m_iodeKnown)
    {
        m_iode = iode;
        m_iodeKnown = 1;
        return true;
    }
    if (iode != m_iode)
    {
        m_iodeKnown = 0;
        return true;
    }
    return false;
}

bool VnPeEphStitch::CheckIode()
{
    bool decided = false;
    for (u32 k = 0; k < kSubframes; ++k)
    {
        u32 cell = m_cells[0][k][kIodeWord[k]];
        if (Count(cell) < 2)
        {
            continue;
        }
        decided = true;
        u8 iode = static_cast<u8>(cell >> 24);
        bool known = m_iodeKnown != 0;
        if (TakeIode(iode))
        {
            if (known)
            {
                return true; // a different IODE ends the scan
            }
            // Adopted: the remaining cells are compared with it.
            for (u32 j = k + 1; j < kSubframes; ++j)
            {
                u32 other = m_cells[0][j][kIodeWord[j]];
                if (Count(other) >= 2 && static_cast<u8>(other >> 24) != m_iode)
                {
                    m_iodeKnown = 0;
                    break;
                }
            }
            return true;
        }
    }
    if (decided)
    {
        return false;
    }
    // No IODE cell is sure on its own: equal weak ones pool their counts.
    for (u32 k = 0; k < kSubframes; ++k)
    {
        u32 cell = m_cells[0][k][kIodeWord[k]];
        if (Count(cell) == 0)
        {
            continue;
        }
        u8 iode = static_cast<u8>(cell >> 24);
        u32 pooled = 0;
        for (u32 j = 0; j < kSubframes; ++j)
        {
            u32 other = m_cells[0][j][kIodeWord[j]];
            if (Count(other) != 0 && static_cast<u8>(other >> 24) == iode)
            {
                pooled += Count(other);
            }
        }
        if (pooled >= 2)
        {
            return TakeIode(iode);
        }
    }
    return false;
}

void VnPeEphStitch::LimitCounts()
{
    for (u32 k = 0; k < kSubframes; ++k)
    {
        for (u32 w = 0; w < kWords; ++w)
        {
            u32& copy0 = m_cells[0][k][w];
            if (!m_seen.IsMember(16 * k + w) && Count(copy0) >= 2)
            {
                copy0 = WithCount(copy0, 1);
                m_status = static_cast<u8>(m_status & ~(1u << k));
                UpdateMask(k, w);
            }
            u32& copy1 = m_cells[1][k][w];
            if (Count(copy1) > 1)
            {
                copy1 = WithCount(copy1, 1);
            }
        }
    }
}

void VnPeEphStitch::Verify(u32 k)
{
    u32 expected = 0; // word 10 ends in 00
    for (i32 w = kWords - 1; w >= 0; --w)
    {
        u32& cell = m_cells[0][k][w];
        if (Count(cell) < 2)
        {
            break;
        }
        if (OwnPair(cell) != expected)
        {
            cell ^= 0xF0u;
        }
        if (OwnPair(cell) != expected)
        {
            for (u32 j = static_cast<u32>(w); j < kWords; ++j)
            {
                u32& up = m_cells[0][k][j];
                u32 count = Count(up);
                if (count > 0)
                {
                    up = WithCount(up, count - 1);
                }
                UpdateMask(k, j);
                if (count > 1)
                {
                    break;
                }
            }
            m_status = static_cast<u8>(m_status & ~(1u << k));
            return;
        }
        expected = PrevPair(cell);
    }
    if (OwnPair(m_cells[0][k][kWords - 1]) == 0 && PrevPair(m_cells[0][k][0]) == 0)
    {
        m_status = static_cast<u8>(m_status | (1u << k));
        return;
    }
    for (u32 w = 0; w < kWords; ++w)
    {
        u32& cell = m_cells[0][k][w];
        if (Count(cell) > 0)
        {
            cell = WithCount(cell, Count(cell) - 1);
        }
        UpdateMask(k, w);
    }
    m_status = static_cast<u8>(m_status & ~(1u << k));
}

bool VnPeEphStitch::AddSubframe(const VnNavSubFrame& subframe, u32 now)
{
    VN_ASSERT(kModule, subframe.id >= 1 && subframe.id <= 3);
    u32 k = subframe.id - 1u;
    u32 iodeRaw = subframe.words[kIodeWord[k] + 2];
    bool iodeValid = (iodeRaw & kNavParityFailed) == 0;
    u8 iode = static_cast<u8>(iodeRaw >> 22);

    i32 age = static_cast<i32>(now - m_stamp);
    if (age >= static_cast<i32>(kResetAgeMs) || -age >= static_cast<i32>(kResetAgeMs))
    {
        Reset(now);
    }
    u32 frame = (subframe.tow - 6u * k) / 30u;
    if (frame != m_frame)
    {
        m_frame = frame;
        m_seen.Clear();
        m_consistent = 0;
    }
    for (u32 w = 0; w < kWords; ++w)
    {
        AddWord(k, w, subframe.words[w + 2]);
    }
    // A changed IODE leaves every word one vote until it is heard again; the second pass takes
    // the new IODE once the first has made the old one unknown.
    for (u32 pass = 0; pass < 2 && CheckIode(); ++pass)
    {
        LimitCounts();
        m_seen.Clear();
        m_stamp = now;
    }
    if (IsComplete(k) && !(m_status & (1u << k)))
    {
        Verify(k);
    }
    m_consistent = m_consistent || (iodeValid && m_iodeKnown && iode == m_iode);
    return m_consistent && IsComplete(0) && IsComplete(1) && IsComplete(2) && m_status == 7;
}
