// Binary log records (SLOG): a typed little-endian record of at most 4096 bytes, written as text
// lines of Base64 pieces to the log or to the NV storage sink, and rebuilt from those lines.
//
// Line of one piece: "@^@", the two-letter tag, the Base64 length as "%02X", the piece count and
// the piece number as Base64 letters (1 = "B"), the Base64 text of at most 54 bytes, a newline.
#ifndef VNUTL_SLOG_CODEC_H
#define VNUTL_SLOG_CODEC_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnset.h"

// Record types, named after their tags.
enum VnSlogType
{
    VN_SLOG_NONE = 0,
    VN_SLOG_DM = 1,
    VN_SLOG_DB = 2,
    VN_SLOG_IQ = 3,
    VN_SLOG_RD = 4,
    VN_SLOG_TD = 5,
    VN_SLOG_HB = 6,
    VN_SLOG_GP = 7,
    VN_SLOG_DS = 8,
    VN_SLOG_DF = 9,
    VN_SLOG_DW = 10,
    VN_SLOG_ME = 11,
    VN_SLOG_SF = 12,
    VN_SLOG_BM = 13,
    VN_SLOG_WM = 14,
    VN_SLOG_SA = 15,
    VN_SLOG_ST = 16,
    VN_SLOG_NV = 17,
    VN_SLOG_RP = 18,
    VN_SLOG_TR = 19,
    VN_SLOG_EF = 20,
    VN_SLOG_EB = 21,
    VN_SLOG_AM = 22,
    VN_SLOG_IO = 23,
    VN_SLOG_UT = 24,
    VN_SLOG_XE = 25,
    VN_SLOG_PS = 26,
    VN_SLOG_RA = 27,
    VN_SLOG_RB = 28,
    VN_SLOG_ES = 29,
    VN_SLOG_MD = 30,
    VN_SLOG_RS = 31,
    VN_SLOG_CM = 32,
    VN_SLOG_OO = 33,
    VN_SLOG_AW = 34,
    VN_SLOG_AC = 35,
    VN_SLOG_HA = 36, // bytes sent to the chip
    VN_SLOG_AH = 37, // bytes received from the chip
};

// The two-letter tag of a type; "??" for a type not in the table, "" for type 0.
const char* VnSlogTag(u32 type);

class VnSlogRecord
{
public:
    enum
    {
        kMaxLength = 4096,
        kPieceBytes = 54,
        kMaxPieces = 63, // the piece letters are single Base64 letters
        kHeaderLength = 9,
        kMaxLineLength = kHeaderLength + 72 + 1, // header, Base64 of a full piece, newline
    };

    VnSlogRecord() { Clear(); }
    // The version is also the first data byte.
    VnSlogRecord(u32 type, u8 version);

    void Clear();

    // Puts append at the length; a put that does not fit in 4096 bytes is an assertion failure
    // and writes nothing.
    void PutI8(i8 value) { PutLe(static_cast<u8>(value), 1); }
    void PutU8(u8 value) { PutLe(value, 1); }
    void PutI16(i16 value) { PutLe(static_cast<u16>(value), 2); }
    void PutU16(u16 value) { PutLe(value, 2); }
    void PutI32(i32 value) { PutLe(static_cast<u32>(value), 4); }
    void PutU32(u32 value) { PutLe(value, 4); }
    void PutF32(f32 value);
    void PutF64(f64 value);
    void PutSet(const VnSet& set);
    // A u16 count and the bytes.
    void PutBytes(const void* bytes, u16 count);

    // Gets read at the read position and advance it. A get that would pass the record's length
    // reads nothing, returns 0 and marks the record as not matching its reader's layout
    // (HasReadError); the reader then drops the record.
    i8 GetI8() { return static_cast<i8>(GetLe(1)); }
    u8 GetU8() { return static_cast<u8>(GetLe(1)); }
    i16 GetI16() { return static_cast<i16>(GetLe(2)); }
    u16 GetU16() { return static_cast<u16>(GetLe(2)); }
    i32 GetI32() { return static_cast<i32>(GetLe(4)); }
    u32 GetU32() { return static_cast<u32>(GetLe(4)); }
    f32 GetF32();
    f64 GetF64();
    VnSet GetSet();
    // Reads a byte block into the buffer and returns its count; a block larger than the buffer
    // or than the rest of the record reads nothing, returns 0 and marks the read error.
    u16 GetBytes(void* buffer, u16 bufferSize);

    bool HasReadError() const { return m_readError != 0; }

    // Puts the read position after the version byte. A decoded record is there already; one
    // built in memory still starts at it. An empty record has no version byte: a read error.
    void SkipVersion()
    {
        if (m_readPos == 0)
        {
            GetU8();
        }
    }

    u32 Type() const { return m_type; }
    u8 Version() const { return m_version; }
    u16 Length() const { return m_length; }
    u16 ReadPosition() const { return m_readPos; }
    const u8* Data() const { return m_data; }

    // Whether records are to be built: always with a sink; otherwise when the log takes
    // raw-data info or debug lines.
    static bool IsOutputEnabled(VnCallBacks* sink);
    // Writes the record's lines to the sink's NV write (phase 1), or without a sink to the log.
    void Emit(VnCallBacks* sink) const;

private:
    friend class VnSlogDecoder;

    void PutLe(u64 value, u32 size);
    u64 GetLe(u32 size);
    void CheckFits(u32 size) const;
    bool CanRead(u32 size);

    u32 m_type;
    u8 m_version;
    u16 m_readPos;
    u16 m_length;
    u8 m_data[kMaxLength];
    u8 m_readError;
};

// Rebuilds records from their lines. After each finished record the reader calls Reset.
class VnSlogDecoder
{
public:
    VnSlogDecoder() : m_complete(1) {}

    void Reset() { m_complete = 1; }
    // Takes one terminated text line; returns the record when the line held its last piece,
    // else null. Damaged lines are logged and their piece dropped; nothing outside the line or
    // the record is ever read or written.
    VnSlogRecord* FeedLine(const char* text);

private:
    bool TakePiece(const char* text);

    u8 m_complete;
    VnSlogRecord m_record;
};

#endif // VNUTL_SLOG_CODEC_H
