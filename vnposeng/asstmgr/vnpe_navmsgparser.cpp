/*
 * Checks a decoded subframe's TLM preamble, HOW and the tail of word 10, and sets the
 * parity-failed bit on any word that fails. It then routes the subframe by its ID: subframe 1 goes
 * to the ionosphere, UTC and ephemeris managers, 2 and 3 to the ephemeris manager, and 4 and 5 to
 * the ionosphere, UTC and almanac managers. Null sinks are skipped.
 */
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"

static const char kModule[] = "vnpe_navmsgparser";

namespace
{
const u32 kParityFailed = 0x80000000u;

bool IsMarked(u32 word)
{
    return (word & VN_NAV_WORD_ERROR_MASK) != 0;
}

// Words 2 and 10 end in two bits chosen to make D29 and D30 zero; 01 or 10 cannot be right.
bool HasBadTail(u32 word)
{
    u32 tail = word & 3u;
    return tail == 1u || tail == 2u;
}
} // namespace

void VnPeNavMsgParser::Send(VnPeSubframeSink* sink, const VnNavSubFrame& subframe)
{
    if (sink)
    {
        sink->SetSubframe(subframe);
    }
}

void VnPeNavMsgParser::Parse(VnNavSubFrame* subframe)
{
    VN_ASSERT(kModule, subframe != nullptr);
    // Example: tow 6 gives (30 % 30) / 6 + 1 = 1, and tow 30 gives 54 % 30 = 24, so 24 / 6 + 1 =
    // 5.
    bool idMatchesTow = ((subframe->tow + 24u) % 30u) / 6u + 1u == subframe->id;
    VN_ASSERT(kModule, idMatchesTow);
    u32* words = subframe->words;
    // Words already marked are not checked again. The preamble sits in bits 29..22.
    if (!IsMarked(words[0]) && ((words[0] >> 22) & 0xFFu) != kPreamble)
    {
        words[0] |= kParityFailed;
    }
    if (!IsMarked(words[1]))
    {
        u32 how = words[1];
        // The HOW count is 17 bits in units of 6 s: a count of 5 must match tow 30. A tow of a
        // full week is compared as 0.
        u32 count = (how >> 13) & 0x1FFFFu;
        u32 tow = subframe->tow == VNPE_S_PER_WEEK ? 0 : subframe->tow;
        if (HasBadTail(how) || count >= kMaxTowCount || count * 6u != tow)
        {
            words[1] |= kParityFailed;
        }
        if (((how >> 8) & 7u) != subframe->id)
        {
            // When the HOW subframe ID disagrees, the subframe is dropped and no manager receives
            // it.
            return;
        }
    }
    if (!IsMarked(words[9]) && HasBadTail(words[9]))
    {
        words[9] |= kParityFailed;
    }
    switch (subframe->id)
    {
    case 1:
        Send(m_iono, *subframe);
        Send(m_utc, *subframe);
        if (m_eph)
        {
            m_eph->SetSubframe(*subframe);
        }
        break;
    case 2:
    case 3:
        if (m_eph)
        {
            m_eph->SetSubframe(*subframe);
        }
        break;
    case 4:
    case 5:
        Send(m_iono, *subframe);
        Send(m_utc, *subframe);
        Send(m_alm, *subframe);
        break;
    default:
        break;
    }
}
