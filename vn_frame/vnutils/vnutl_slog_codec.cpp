/*
 * Turns VnSlogRecord byte records into log text lines and back. Put methods append little-endian
 * values after the version byte, and Get methods read them back with a sticky read error. Emit
 * splits the bytes into 54-byte pieces, Base64-encodes each and writes one line per piece to the
 * sink or the log. VnSlogDecoder keeps a single record: FeedLine finds the marker and tag,
 * TakePiece appends the piece's decoded bytes, and the record is returned when the piece number
 * equals the piece count. A finished record is cleared only on the first line after Reset, so
 * without Reset the next record's bytes are appended to the old ones.
 */
#include "vn_frame/vnutils/vnutl_slog_codec.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_base64.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnutl_slog_codec";

namespace
{
// Maps a record type to the two-letter tag written in its lines.
struct TagEntry
{
    u32 type;
    const char* tag;
};

// Searched in this order; type 0 ends the table with an empty tag.
const TagEntry kTags[] = {
    {VN_SLOG_DM, "dm"}, {VN_SLOG_AW, "aw"}, {VN_SLOG_DB, "db"}, {VN_SLOG_IQ, "iq"},
    {VN_SLOG_RD, "rd"}, {VN_SLOG_TD, "td"}, {VN_SLOG_HB, "hb"}, {VN_SLOG_GP, "gp"},
    {VN_SLOG_ME, "me"}, {VN_SLOG_SF, "sf"}, {VN_SLOG_BM, "bm"}, {VN_SLOG_WM, "wm"},
    {VN_SLOG_SA, "sa"}, {VN_SLOG_ST, "st"}, {VN_SLOG_NV, "nv"}, {VN_SLOG_RP, "rp"},
    {VN_SLOG_TR, "tr"}, {VN_SLOG_EF, "ef"}, {VN_SLOG_EB, "eb"}, {VN_SLOG_AM, "am"},
    {VN_SLOG_IO, "io"}, {VN_SLOG_UT, "ut"}, {VN_SLOG_XE, "xe"}, {VN_SLOG_PS, "ps"},
    {VN_SLOG_RB, "rb"}, {VN_SLOG_ES, "es"}, {VN_SLOG_RA, "ra"}, {VN_SLOG_MD, "md"},
    {VN_SLOG_CM, "cm"}, {VN_SLOG_DS, "ds"}, {VN_SLOG_DF, "df"}, {VN_SLOG_DW, "dw"},
    {VN_SLOG_RS, "rs"}, {VN_SLOG_AC, "ac"}, {VN_SLOG_HA, "ha"}, {VN_SLOG_AH, "ah"},
    {VN_SLOG_OO, "oo"}, {VN_SLOG_NONE, ""},
};

// kMarkerLength must equal the marker's character count; FeedLine skips that many characters after
// strstr finds it.
const char kMarker[] = "@^@";
const u32 kMarkerLength = 3;

const VnLogLevel kLevelRecords = LOG_RAWDATA + LOG_INFO;
const VnLogLevel kLevelChipBytes = LOG_RAWDATA + LOG_DEBUG;
const VnLogLevel kLevelError = LOG_VNLAPI + LOG_ERR;

// These two types are written at the chip-bytes level instead of the records level.
bool IsChipBytes(u32 type)
{
    return type == VN_SLOG_HA || type == VN_SLOG_AH;
}

bool IsLevelEnabled(VnLogLevel level)
{
    VnLog* log = VnLog::Get();
    return log && log->IsEnabled(level);
}

void LogError(const char* text)
{
    if (IsLevelEnabled(kLevelError))
    {
        VnLog::Get()->Printf(kLevelError, "%s", text);
    }
}

// The table entry whose tag is the two characters at text (which may be shorter).
const TagEntry* FindTag(const char* text)
{
    if (text[0] == '\0' || text[1] == '\0')
    {
        return nullptr;
    }
    for (const TagEntry& entry : kTags)
    {
        // The empty tag of the last entry never matches, so no line can resolve to type 0.
        if (entry.tag[0] == text[0] && entry.tag[0] != '\0' && entry.tag[1] == text[1])
        {
            return &entry;
        }
    }
    return nullptr;
}

int HexValue(char c)
{
    // Only upper-case digits are accepted, matching the "%02X" form that Emit writes.
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the terminated text, not counting beyond limit.
u32 BoundedLength(const char* text, u32 limit)
{
    u32 n = 0;
    // Stops at the terminator, so a length check never reads past the end of a short line.
    while (n < limit && text[n] != '\0')
    {
        ++n;
    }
    return n;
}
} // namespace

const char* VnSlogTag(u32 type)
{
    for (const TagEntry& entry : kTags)
    {
        if (entry.type == type)
        {
            return entry.tag;
        }
    }
    // Reached only for a type absent from the table; type 0 finds its entry and gets "".
    return "??";
}

VnSlogRecord::VnSlogRecord(u32 type, u8 version)
    : m_type(type), m_version(version), m_readPos(0), m_length(1), m_readError(0)
{
    // Byte 0 holds the version while the read position stays 0, so SkipVersion reads it.
    m_data[0] = version;
}

void VnSlogRecord::Clear()
{
    m_type = VN_SLOG_NONE;
    m_version = 0;
    m_readPos = 0;
    // A cleared record has no version byte; the decoder appends the first piece from byte 0.
    m_length = 0;
    m_readError = 0;
}

void VnSlogRecord::CheckFits(u32 size) const
{
    VN_ASSERT(kModule, static_cast<u32>(m_length) + size <= kMaxLength);
}

void VnSlogRecord::PutLe(u64 value, u32 size)
{
    CheckFits(size);
    for (u32 i = 0; i < size; ++i)
    {
        // Lowest byte first: PutU16(0x1234) appends 0x34, then 0x12.
        m_data[m_length++] = static_cast<u8>(value >> (8 * i));
    }
}

void VnSlogRecord::PutF32(f32 value)
{
    u32 bits;
    // The bit pattern is copied, not converted, so GetF32 restores the same value.
    std::memcpy(&bits, &value, sizeof(bits));
    PutLe(bits, 4);
}

void VnSlogRecord::PutF64(f64 value)
{
    u64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutLe(bits, 8);
}

void VnSlogRecord::PutSet(const VnSet& set)
{
    // The low word fills the first four bytes; GetSet splits them the same way.
    PutLe(set.LowWord() | (static_cast<u64>(set.HighWord()) << 32), 8);
}

void VnSlogRecord::PutBytes(const void* bytes, u16 count)
{
    // The count and the bytes are checked together, so no count is written without room for its
    // bytes.
    CheckFits(2u + count);
    PutLe(count, 2);
    if (count > 0)
    {
        std::memcpy(m_data + m_length, bytes, count);
        m_length = static_cast<u16>(m_length + count);
    }
}

bool VnSlogRecord::CanRead(u32 size)
{
    // Once set, the error stays, so every later get fails until the record is cleared or decoded
    // again.
    if (m_readError || static_cast<u32>(m_readPos) + size > m_length)
    {
        m_readError = 1;
        return false;
    }
    return true;
}

u64 VnSlogRecord::GetLe(u32 size)
{
    if (!CanRead(size))
    {
        return 0;
    }
    u64 value = 0;
    for (u32 i = 0; i < size; ++i)
    {
        value |= static_cast<u64>(m_data[m_readPos++]) << (8 * i);
    }
    return value;
}

f32 VnSlogRecord::GetF32()
{
    u32 bits = static_cast<u32>(GetLe(4));
    f32 value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

f64 VnSlogRecord::GetF64()
{
    u64 bits = GetLe(8);
    f64 value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

VnSet VnSlogRecord::GetSet()
{
    u64 words = GetLe(8);
    return VnSet::FromWords(static_cast<u32>(words), static_cast<u32>(words >> 32));
}

u16 VnSlogRecord::GetBytes(void* buffer, u16 bufferSize)
{
    u16 start = m_readPos;
    u16 count = GetU16();
    if (m_readError || count > bufferSize || !CanRead(count))
    {
        m_readError = 1;
        // The position goes back before the count, so a failed block leaves the read position
        // unchanged.
        m_readPos = start;
        return 0;
    }
    if (count > 0)
    {
        std::memcpy(buffer, m_data + m_readPos, count);
        m_readPos = static_cast<u16>(m_readPos + count);
    }
    return count;
}

bool VnSlogRecord::IsOutputEnabled(VnCallBacks* sink)
{
    // With a sink, records are built even when the log would drop them.
    return sink || IsLevelEnabled(kLevelRecords) || IsLevelEnabled(kLevelChipBytes);
}

void VnSlogRecord::Emit(VnCallBacks* sink) const
{
    // Without a sink, chip-byte records need both the records level and the chip-bytes level.
    if (!sink && (!IsLevelEnabled(kLevelRecords) ||
                  (IsChipBytes(m_type) && !IsLevelEnabled(kLevelChipBytes))))
    {
        return;
    }
    const char* tag = VnSlogTag(m_type);
    if (m_length == 0)
    {
        return;
    }
    // Example: 100 bytes make 2 pieces, of 54 and 46 bytes.
    u32 pieces = (m_length + kPieceBytes - 1) / kPieceBytes;
    // A piece count beyond one Base64 letter cannot be written in the line's form.
    VN_ASSERT(kModule, pieces <= kMaxPieces);
    VnLogLevel level = IsChipBytes(m_type) ? kLevelChipBytes : kLevelRecords;
    for (u32 piece = 0; piece < pieces; ++piece)
    {
        u32 first = piece * kPieceBytes;
        u32 count = m_length - first;
        if (count > kPieceBytes)
        {
            count = kPieceBytes;
        }
        char line[kMaxLineLength + 1];
        // Called without output only to get the length: 54 bytes give 72 letters and 46 give 64,
        // so the length fits two hex digits.
        u32 encoded = VnBase64Encode(m_data + first, count, nullptr, 0, 0, nullptr);
        u32 length = 0;
        for (const char* c = kMarker; *c; ++c)
        {
            line[length++] = *c;
        }
        for (const char* c = tag; *c; ++c)
        {
            line[length++] = *c;
        }
        static const char kHex[] = "0123456789ABCDEF";
        // Example: 72 becomes "48"; the 9-character header is the marker, the tag, these two
        // digits and the two piece letters.
        line[length++] = kHex[(encoded >> 4) & 15];
        line[length++] = kHex[encoded & 15];
        line[length++] = VnBase64Letter(pieces);
        // Pieces are numbered from 1, so a record of two pieces gives "CB" on its first line and
        // "CC" on its second.
        line[length++] = VnBase64Letter(piece + 1);
        length += VnBase64Encode(m_data + first, count, line + length, encoded, 0, nullptr);
        line[length++] = '\n';
        line[length] = '\0';
        if (sink)
        {
            sink->NvWrite(1, reinterpret_cast<const u8*>(line), static_cast<i16>(length));
        }
        else
        {
            VnLog::Get()->Printf(level, "%s", line);
        }
    }
}

VnSlogRecord* VnSlogDecoder::FeedLine(const char* text)
{
    // The marker may sit anywhere in the line, so any prefix is ignored; a line without it leaves
    // the decoder untouched.
    const char* marker = std::strstr(text, kMarker);
    if (!marker)
    {
        return nullptr;
    }
    if (m_complete)
    {
        // The first marked line after Reset starts a new record; later lines append to it until
        // its last piece.
        m_record.Clear();
        m_complete = 0;
    }
    const char* rest = marker + kMarkerLength;
    const TagEntry* entry = FindTag(rest);
    if (!entry)
    {
        return nullptr;
    }
    if (!TakePiece(rest + 2))
    {
        return nullptr;
    }
    VnSlogRecord& record = m_record;
    // The type is taken from the line holding the last piece.
    record.m_type = entry->type;
    record.m_readPos = 0;
    record.m_readError = 0;
    // The version is reread from byte 0, and the read position is left after it, so SkipVersion
    // reads nothing.
    record.m_version = record.GetU8();
    record.m_readPos = 1;
    return &record;
}

// Decodes one piece (text after the tag) into the record; true when it was the record's last.
bool VnSlogDecoder::TakePiece(const char* text)
{
    // Two hexadecimal digits and two piece letters come before the Base64 text.
    if (BoundedLength(text, 4) < 4)
    {
        LogError("Error decoding SLOG entry\n");
        return false;
    }
    int high = HexValue(text[0]);
    int low = HexValue(text[1]);
    int count = VnBase64Value(text[2]);
    int number = VnBase64Value(text[3]);
    if (high < 0 || low < 0 || count < 0 || number < 0)
    {
        LogError("Error decoding SLOG entry\n");
        return false;
    }
    // Example: "48" means 72 Base64 characters follow.
    u32 encoded = static_cast<u32>(high * 16 + low);
    const char* base64 = text + 4;
    if (BoundedLength(base64, encoded) < encoded)
    {
        LogError("Error decoding SLOG entry\n");
        return false;
    }
    VnSlogRecord& record = m_record;
    // encoded * 3 / 4 is the most bytes the letters can yield; the decode still checks room
    // against 3 * ceil(encoded / 4).
    if (record.m_length + encoded * 3 / 4 > VnSlogRecord::kMaxLength)
    {
        LogError("The SLOG entry is too large to be decoded\n");
        return false;
    }
    u32 room = VnSlogRecord::kMaxLength - record.m_length;
    u32 decoded = VnBase64DecodeSimple(base64, encoded, record.m_data + record.m_length, room);
    // Zero bytes also come from an empty or one-letter piece, which is treated as damage.
    if (decoded == 0)
    {
        LogError("Error decoding SLOG entry\n");
        return false;
    }
    record.m_length = static_cast<u16>(record.m_length + decoded);
    // Piece order is not checked: a piece is the last one when its number letter equals its count
    // letter, as in "CC".
    return number == count;
}
