// The packed ephemeris layout and its conversions. Every field is described once, as data: its
// place in the packed record with its scale, its pieces in the broadcast words, its slot in the
// host record.
#include "vnposeng/asstmgr/vnpe_ephpack.h"

#include <cmath>
#include <cstring>

#include "vnconst.h"
#include "vninc_bitbuffer.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace
{
// pos is a bit offset into the packed words, raw is scaled by 2^scaleExp, and semicircle fields
// are then multiplied by pi.
struct FieldDef
{
    u16 pos;
    u8 width;
    u8 isSigned;
    i8 scaleExp; // value = raw x 2^scaleExp
    u8 semicircles;
};

// Indexed in VNPE_EF_* order; each pos is the previous pos plus width, ending at bit 563, and NV
// records hold these raw words, so moving a field changes how stored kEphVersion records read; toc
// raw 450 with exponent 4 means 7200 s.
const FieldDef kFields[VNPE_EF_COUNT] = {
    {0, 6, 0, 0, 0},      // PRN
    {6, 2, 0, 0, 0},      // codes on L2
    {8, 4, 0, 0, 0},      // URA index
    {12, 6, 0, 0, 0},     // health
    {18, 10, 0, 0, 0},    // IODC
    {28, 8, 1, -31, 0},   // TGD
    {36, 16, 0, 4, 0},    // toc
    {52, 8, 1, -55, 0},   // af2
    {60, 16, 1, -43, 0},  // af1
    {76, 22, 1, -31, 0},  // af0
    {98, 16, 1, -5, 0},   // Crs
    {114, 16, 1, -43, 1}, // delta n
    {130, 32, 1, -31, 1}, // M0
    {162, 16, 1, -29, 0}, // Cuc
    {178, 32, 0, -33, 0}, // e
    {210, 16, 1, -29, 0}, // Cus
    {226, 32, 0, -19, 0}, // sqrt A
    {258, 16, 0, 4, 0},   // toe
    {274, 1, 0, 0, 0},    // fit interval flag
    {275, 16, 1, -29, 0}, // Cic
    {291, 32, 1, -31, 1}, // OMEGA0
    {323, 16, 1, -29, 0}, // Cis
    {339, 32, 1, -31, 1}, // i0
    {371, 16, 1, -5, 0},  // Crc
    {387, 32, 1, -31, 1}, // omega
    {419, 24, 1, -43, 1}, // OMEGA DOT
    {443, 14, 1, -43, 1}, // IDOT
    {457, 1, 0, 0, 0},    // week known
    {458, 10, 0, 0, 0},   // week
    {468, 2, 0, 0, 0},    // source
    {470, 5, 0, 0, 0},    // AODO
    {475, 1, 0, 0, 0},    // L2 P data flag
    {476, 23, 0, 0, 0},   // subframe 1 word 4 reserved
    {499, 24, 0, 0, 0},   // subframe 1 word 5 reserved
    {523, 24, 0, 0, 0},   // subframe 1 word 6 reserved
    {547, 16, 0, 0, 0},   // subframe 1 word 7 reserved
};

// One piece of a field in a broadcast word: data bits start..start+width-1 (0 = the word's first
// data bit) hold field bits shift..shift+width-1. A copy piece repeats bits another piece
// carries (the IODE in subframes 2 and 3): written into words, never read from them.
struct Piece
{
    u8 field;
    u8 subframe; // 0..2
    u8 word;     // 0..7 for words 3..10
    u8 start;
    u8 width;
    u8 shift;
    u8 copy;
};

// A field split over two words takes its high bits from the piece with shift 24 and its low 24
// bits from the next word; the IODC keeps its two top bits in word 3 (shift 8) and its low eight
// in word 8, and those low eight return as the copies in subframes 2 and 3.
const Piece kPieces[] = {
    {VNPE_EF_L2_CODES, 0, 0, 10, 2, 0, 0},  {VNPE_EF_URA, 0, 0, 12, 4, 0, 0},
    {VNPE_EF_HEALTH, 0, 0, 16, 6, 0, 0},    {VNPE_EF_IODC, 0, 0, 22, 2, 8, 0},
    {VNPE_EF_L2P, 0, 1, 0, 1, 0, 0},        {VNPE_EF_RSV4, 0, 1, 1, 23, 0, 0},
    {VNPE_EF_RSV5, 0, 2, 0, 24, 0, 0},      {VNPE_EF_RSV6, 0, 3, 0, 24, 0, 0},
    {VNPE_EF_RSV7, 0, 4, 0, 16, 0, 0},      {VNPE_EF_TGD, 0, 4, 16, 8, 0, 0},
    {VNPE_EF_IODC, 0, 5, 0, 8, 0, 0},       {VNPE_EF_TOC, 0, 5, 8, 16, 0, 0},
    {VNPE_EF_AF2, 0, 6, 0, 8, 0, 0},        {VNPE_EF_AF1, 0, 6, 8, 16, 0, 0},
    {VNPE_EF_AF0, 0, 7, 0, 22, 0, 0},       {VNPE_EF_IODC, 1, 0, 0, 8, 0, 1},
    {VNPE_EF_CRS, 1, 0, 8, 16, 0, 0},       {VNPE_EF_DELTA_N, 1, 1, 0, 16, 0, 0},
    {VNPE_EF_M0, 1, 1, 16, 8, 24, 0},       {VNPE_EF_M0, 1, 2, 0, 24, 0, 0},
    {VNPE_EF_CUC, 1, 3, 0, 16, 0, 0},       {VNPE_EF_E, 1, 3, 16, 8, 24, 0},
    {VNPE_EF_E, 1, 4, 0, 24, 0, 0},         {VNPE_EF_CUS, 1, 5, 0, 16, 0, 0},
    {VNPE_EF_SQRT_A, 1, 5, 16, 8, 24, 0},   {VNPE_EF_SQRT_A, 1, 6, 0, 24, 0, 0},
    {VNPE_EF_TOE, 1, 7, 0, 16, 0, 0},       {VNPE_EF_FIT, 1, 7, 16, 1, 0, 0},
    {VNPE_EF_AODO, 1, 7, 17, 5, 0, 0},      {VNPE_EF_CIC, 2, 0, 0, 16, 0, 0},
    {VNPE_EF_OMEGA0, 2, 0, 16, 8, 24, 0},   {VNPE_EF_OMEGA0, 2, 1, 0, 24, 0, 0},
    {VNPE_EF_CIS, 2, 2, 0, 16, 0, 0},       {VNPE_EF_I0, 2, 2, 16, 8, 24, 0},
    {VNPE_EF_I0, 2, 3, 0, 24, 0, 0},        {VNPE_EF_CRC, 2, 4, 0, 16, 0, 0},
    {VNPE_EF_OMEGA, 2, 4, 16, 8, 24, 0},    {VNPE_EF_OMEGA, 2, 5, 0, 24, 0, 0},
    {VNPE_EF_OMEGA_DOT, 2, 6, 0, 24, 0, 0}, {VNPE_EF_IODC, 2, 7, 0, 8, 0, 1},
    {VNPE_EF_IDOT, 2, 7, 8, 14, 0, 0},
};

// Host record slots 3..34 in order; slot 0 is the SV index, 1 and 2 are not ephemeris fields.
const u8 kAsstFirstField = 3;
const u8 kAsstFields[] = {
    VNPE_EF_L2_CODES,  VNPE_EF_URA,    VNPE_EF_HEALTH, VNPE_EF_IODC,    VNPE_EF_L2P, VNPE_EF_RSV4,
    VNPE_EF_RSV5,      VNPE_EF_RSV6,   VNPE_EF_RSV7,   VNPE_EF_TGD,     VNPE_EF_TOC, VNPE_EF_AF2,
    VNPE_EF_AF1,       VNPE_EF_AF0,    VNPE_EF_CRS,    VNPE_EF_DELTA_N, VNPE_EF_M0,  VNPE_EF_CUC,
    VNPE_EF_E,         VNPE_EF_CUS,    VNPE_EF_SQRT_A, VNPE_EF_TOE,     VNPE_EF_FIT, VNPE_EF_AODO,
    VNPE_EF_CIC,       VNPE_EF_OMEGA0, VNPE_EF_CIS,    VNPE_EF_I0,      VNPE_EF_CRC, VNPE_EF_OMEGA,
    VNPE_EF_OMEGA_DOT, VNPE_EF_IDOT,
};
const u32 kAsstSlots = 35;
static_assert(sizeof(VnAsstEph) == kAsstSlots * sizeof(u32), "host ephemeris is 35 words");
static_assert(kAsstFirstField + sizeof(kAsstFields) == kAsstSlots, "every host slot mapped");

// Width 32 is special-cased because shifting 1u by 32 is undefined.
u32 Mask(u32 width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// ldexp applies the exponent exactly: e raw 2^30 with exponent -33 gives 0.125.
f64 Scaled(const VnPePackedEph& eph, u32 field)
{
    const FieldDef& def = kFields[field];
    f64 raw = def.isSigned ? static_cast<f64>(VnPeEphGetSigned(eph, field))
                           : static_cast<f64>(VnPeEphGet(eph, field));
    f64 value = std::ldexp(raw, def.scaleExp);
    return def.semicircles ? value * VNPE_GPS_PI : value;
}
} // namespace

u32 VnPeEphGet(const VnPePackedEph& eph, u32 field)
{
    // Reads go through a local copy, so the caller's const record is never handed to the bit
    // buffer.
    VnPePackedEph copy = eph;
    VnBitBuffer bits(copy.words, sizeof(copy.words));
    bits.SetCursor(kFields[field].pos);
    return bits.Get(kFields[field].width);
}

// A set top bit is sign-extended: 8-bit TGD raw 0xFF gives -1; unsigned and 32-bit fields are
// returned as read.
i32 VnPeEphGetSigned(const VnPePackedEph& eph, u32 field)
{
    u32 raw = VnPeEphGet(eph, field);
    u32 width = kFields[field].width;
    if (!kFields[field].isSigned || width >= 32 || !(raw >> (width - 1)))
    {
        return static_cast<i32>(raw);
    }
    return static_cast<i32>(raw | ~Mask(width));
}

void VnPeEphSet(VnPePackedEph* eph, u32 field, u32 value)
{
    VnBitBuffer bits(eph->words, sizeof(eph->words));
    bits.SetCursor(kFields[field].pos);
    // Masking to the width keeps extra high bits out of the next field, so -1 written to 8-bit TGD
    // stores 0xFF.
    bits.Put(value & Mask(kFields[field].width), kFields[field].width);
}

void VnPeEphUnpack(const VnPePackedEph& p, VnPeEph* eph)
{
    eph->prn = static_cast<i32>(VnPeEphGet(p, VNPE_EF_PRN));
    eph->fitInterval = VnPeEphGet(p, VNPE_EF_FIT);
    eph->uraIndex = VnPeEphGet(p, VNPE_EF_URA);
    eph->health = static_cast<i32>(VnPeEphGet(p, VNPE_EF_HEALTH));
    eph->tgd = Scaled(p, VNPE_EF_TGD);
    eph->iodc = VnPeEphGet(p, VNPE_EF_IODC);
    eph->toc = static_cast<i32>(Scaled(p, VNPE_EF_TOC));
    eph->af2 = Scaled(p, VNPE_EF_AF2);
    eph->af1 = Scaled(p, VNPE_EF_AF1);
    eph->af0 = Scaled(p, VNPE_EF_AF0);
    // The IODE is not stored; it is always the low eight bits of the IODC.
    eph->iode = eph->iodc & 0xFF;
    eph->crs = Scaled(p, VNPE_EF_CRS);
    eph->deltaN = Scaled(p, VNPE_EF_DELTA_N);
    eph->m0 = Scaled(p, VNPE_EF_M0);
    eph->cuc = Scaled(p, VNPE_EF_CUC);
    eph->e = Scaled(p, VNPE_EF_E);
    eph->cus = Scaled(p, VNPE_EF_CUS);
    eph->sqrtA = Scaled(p, VNPE_EF_SQRT_A);
    eph->toe = static_cast<i32>(Scaled(p, VNPE_EF_TOE));
    eph->cic = Scaled(p, VNPE_EF_CIC);
    eph->omega0 = Scaled(p, VNPE_EF_OMEGA0);
    eph->cis = Scaled(p, VNPE_EF_CIS);
    eph->i0 = Scaled(p, VNPE_EF_I0);
    eph->crc = Scaled(p, VNPE_EF_CRC);
    eph->omega = Scaled(p, VNPE_EF_OMEGA);
    eph->omegaDot = Scaled(p, VNPE_EF_OMEGA_DOT);
    eph->idot = Scaled(p, VNPE_EF_IDOT);
    eph->codesOnL2 = VnPeEphGet(p, VNPE_EF_L2_CODES);
    eph->weekKnown = VnPeEphGet(p, VNPE_EF_WEEK_KNOWN) != 0;
    eph->week = VnPeEphGet(p, VNPE_EF_WEEK);
    eph->source = VnPeEphGet(p, VNPE_EF_SOURCE);
}

// Pieces are first OR-ed into one value per field, then each complete value is written, so a field
// split over two words never holds half a value; copy pieces are skipped both ways, and fields
// without pieces (PRN, week, source) are left as they were.
void VnPeEphFromSubframes(const u32 words[3][8], VnPePackedEph* eph)
{
    u32 values[VNPE_EF_COUNT] = {};
    for (const Piece& piece : kPieces)
    {
        if (piece.copy)
        {
            continue;
        }
        u32 data = words[piece.subframe][piece.word] & 0xFFFFFFu;
        // start counts from the top of the 24 data bits: URA at start 12 width 4 is data >> 8
        // masked to 0xF.
        u32 bits = (data >> (24u - piece.start - piece.width)) & Mask(piece.width);
        values[piece.field] |= bits << piece.shift;
    }
    for (const Piece& piece : kPieces)
    {
        if (!piece.copy)
        {
            VnPeEphSet(eph, piece.field, values[piece.field]);
        }
    }
}

// subframe is 1..3 and word 3..10; numbers outside those match no piece and give 0, and copy
// pieces are included, so subframe 2 word 3 carries the IODC's low eight bits.
u32 VnPeEphSubframeData(const VnPePackedEph& eph, u32 subframe, u32 word)
{
    u32 data = 0;
    for (const Piece& piece : kPieces)
    {
        if (piece.subframe + 1u != subframe || piece.word + 3u != word)
        {
            continue;
        }
        u32 bits = (VnPeEphGet(eph, piece.field) >> piece.shift) & Mask(piece.width);
        data |= bits << (24u - piece.start - piece.width);
    }
    return data;
}

void VnPeEphFromAsst(const VnAsstEph& asst, VnPePackedEph* eph)
{
    u32 slots[kAsstSlots];
    std::memcpy(slots, &asst, sizeof(slots));
    // Host slot 0 is the SV index, PRN minus 1; slots 1 and 2 are not read, and every other slot
    // is cut to its field width by VnPeEphSet.
    VnPeEphSet(eph, VNPE_EF_PRN, slots[0] + 1u);
    for (u32 i = 0; i < sizeof(kAsstFields); ++i)
    {
        VnPeEphSet(eph, kAsstFields[i], slots[kAsstFirstField + i]);
    }
}

void VnPeEphToAsst(const VnPePackedEph& eph, VnAsstEph* asst)
{
    u32 slots[kAsstSlots];
    // The caller's record is copied in first so slots 1 and 2 keep their contents; signed fields
    // return sign-extended, so a negative value reads back as a negative i32.
    std::memcpy(slots, asst, sizeof(slots));
    slots[0] = VnPeEphGet(eph, VNPE_EF_PRN) - 1u;
    for (u32 i = 0; i < sizeof(kAsstFields); ++i)
    {
        slots[kAsstFirstField + i] = static_cast<u32>(VnPeEphGetSigned(eph, kAsstFields[i]));
    }
    std::memcpy(asst, slots, sizeof(slots));
}
