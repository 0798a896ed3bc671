// The pieces every NMEA sentence shares: a bounded writer that appends formatted pieces and the
// checksum, the time of day with its rounding to hundredths, and latitude and longitude in
// degrees and minutes. A sentence that does not fit its buffer is not produced (length 0, an
// empty string and a log line): the buffer is never overrun and the engine never stops for it.
#ifndef VNPE_NMEATEXT_H
#define VNPE_NMEATEXT_H

#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_utils.h"

struct VN_FIX_STATUS;

// GSV and SAT show a level as a carrier-to-noise figure: dBm + 173.
constexpr int VNPE_NMEA_CNO_OFFSET_DB = 173;

class VnPeNmeaText
{
public:
    enum
    {
        kTail = 5,            // "*hh" CR LF after the text
        kReserve = kTail + 1, // with the terminating zero
    };

    VnPeNmeaText(char* buffer, u32 size);

    // Appends a piece; a piece that would leave no room for the checksum fails the sentence.
    bool Add(const char* format, ...) VN_PRINTF_FORMAT(2, 3);
    // Appends the checksum, CR LF and the zero. Returns the length with the 5 appended bytes, or 0
    // (empty string, logged with the sentence's name) when the sentence failed.
    u32 Finish(const char* name);
    // An empty string, length 0 (a sentence with nothing to say).
    u32 Empty();

    bool Failed() const { return m_failed != 0; }

private:
    char* m_buffer;
    u32 m_size;
    u32 m_length;
    u8 m_failed;
};

// XOR of the bytes after the leading "$" among the first length bytes.
u8 VnPeNmeaXor(const char* sentence, u32 length);

// UTC time of day rounded to hundredths; the carry past 23:59:59.99 wraps to 00:00:00.00.
struct VnPeNmeaClock
{
    short hh;
    short mm;
    short ss;
    short cs;
    u8 nextDay; // the rounding wrapped past midnight

    explicit VnPeNmeaClock(const VN_FIX_STATUS& fix);
};

// The fix's UTC date, moved to the next day when the time of day wrapped past midnight.
struct VnPeNmeaDate
{
    int day;
    int month;
    int year2; // year modulo 100

    VnPeNmeaDate(const VN_FIX_STATUS& fix, u8 nextDay);
};

// An angle as whole degrees, whole minutes, millionths of a minute and its hemisphere letter.
struct VnPeNmeaAngle
{
    long degrees;
    long minutes;
    long millionths;
    char hemisphere;

    VnPeNmeaAngle(f64 angle, char positive, char negative);
};

#endif // VNPE_NMEATEXT_H
