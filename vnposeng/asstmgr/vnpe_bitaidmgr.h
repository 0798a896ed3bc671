// Navigation-bit aiding: the words a satellite is about to send, with parity, predicted from the
// stores (subframes 1-3 from the ephemeris, 4 and 5 from the almanac, ionosphere and UTC data)
// and from the telemetry and handover items the host sends with its time assistance.
#ifndef VNPE_BITAIDMGR_H
#define VNPE_BITAIDMGR_H

#include "vntypes.h"
#include "vninc_array.h"

struct VnAsstTime;
class VnPeAsstMgr;
class VnPeTimeManager;

// One satellite's telemetry and handover flags (8 bytes).
struct VnPeBitAidItem
{
    u8 prn;
    u8 unused;
    u16 tlmMessage; // 14 bits
    u8 antiSpoof;
    u8 alert;
    u16 tlmReserved; // 2 bits
};

// One satellite's predicted words, as the measurement engine takes them (96 bytes).
struct VnPeBitAidRecord
{
    enum
    {
        kWords = 20,
    };
    u8 count;
    u16 prn;
    u32 zero[2];
    u32 startMs; // GPS millisecond of week of the first word, a multiple of 600
    u32 words[kWords];
};

static_assert(sizeof(VnPeBitAidItem) == 8, "bit-aid item is 8 bytes");
static_assert(sizeof(VnPeBitAidRecord) == 96, "bit-aid record is 96 bytes");

class VnPeBitAidMgr
{
public:
    enum
    {
        kSlots = 16,
        kMaxPrn = 32,
        kWordMs = 600,
        kWordsPerSubframe = 10,
        kSubframesPerFrame = 5,
        kPages = 25,
        kHowCounts = 100800, // 6-s subframes in a week
    };
    // A word that could not be predicted, and a predicted one without its parity.
    static constexpr u32 kUnknown = 0x80000000u;
    static constexpr u32 kMissing = 0xC0000000u;
    static constexpr u32 kNoParity = 0x40000000u;

    VnPeBitAidMgr(VnPeAsstMgr* store, VnPeTimeManager* time);

    void SetItems(const VnAsstTime& time);
    // Data bits 29..6, parity not set; kUnknown when it cannot be predicted.
    u32 GetWord(u32 prn, u32 howCount, u32 page, u32 subframe, u32 word);
    static u32 Parity(u32 word);
    static u32 CompleteWord(u32 word);
    // One record per item; out holds kSlots records. Returns the count.
    u32 BuildBitAiding(u32 msOfWeek, VnPeBitAidRecord* out);

    u32 ItemCount() const { return m_items.Count(); }

private:
    // Where in the message one word sits.
    struct Cursor
    {
        u32 howCount;
        u32 page;
        u32 subframe;
        u32 word;
    };
    static void Advance(Cursor* c);
    void BuildRecord(u32 prn, u32 startMs, Cursor c, VnPeBitAidRecord* r);
    void LogRecord(const VnPeBitAidRecord& r, const Cursor& c) const;
    u32 PageWord(u32 page, u32 subframe, u32 word) const;

    VnPeAsstMgr* m_store;
    VnPeTimeManager* m_time;
    VnPeBitAidItem m_slots[kSlots];
    u8 m_keys[kMaxPrn];
    u8 m_free[kSlots];
    VnArray m_items;
};

#endif // VNPE_BITAIDMGR_H
