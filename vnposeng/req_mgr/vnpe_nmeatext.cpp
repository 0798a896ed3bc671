// Shared pieces of the NMEA sentences.
#include "vnposeng/req_mgr/vnpe_nmeatext.h"

#include <cmath>
#include <cstdio>

#include "vnposeng/api/vnpe_host_records.h"
#include "vninc_intconv.h"

namespace
{
const char kHex[] = "0123456789ABCDEF";
// Minutes per degree, and the printed minute fraction's scale (six decimals).
const f64 kMinutesPerDegree = 60.0;
const f64 kMinuteFractionScale = 1e6;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month, int year)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 is given 31 days, so the table is never indexed out of range.
    if (month < 1 || month > 12)
    {
        return 31;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}
} // namespace

// A buffer shorter than kReserve fails at once, so Add writes nothing and Finish returns 0. Any
// nonzero buffer starts as an empty string.
VnPeNmeaText::VnPeNmeaText(char* buffer, u32 size)
    : m_buffer(buffer), m_size(size), m_length(0), m_failed(size < kReserve ? 1 : 0)
{
    if (size > 0)
    {
        buffer[0] = '\0';
    }
}

bool VnPeNmeaText::Add(const char* format, ...)
{
    if (m_failed)
    {
        return false;
    }
    // m_length never exceeds m_size - kReserve, so room cannot wrap. vsnprintf gets room + 1 so it
    // can write room characters plus its zero, and a return above room means the piece was cut.
    // With size 82 and 70 bytes written, room is 6.
    const u32 room = m_size - kReserve - m_length;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_buffer + m_length, room + 1, format, args);
    va_end(args);
    if (n < 0 || static_cast<u32>(n) > room)
    {
        m_failed = 1;
        // Drops the cut piece, leaving the text as it was before this Add.
        m_buffer[m_length] = '\0';
        return false;
    }
    m_length += static_cast<u32>(n);
    return true;
}

u32 VnPeNmeaText::Finish(const char* name)
{
    if (m_failed)
    {
        VnLog* log = VnLog::Get();
        if (log && log->IsEnabled(LOG_NMEA + LOG_WARNING))
        {
            log->Printf(LOG_NMEA + LOG_WARNING, "NMEA %s does not fit in %lu bytes\n", name,
                        static_cast<unsigned long>(m_size));
        }
        return Empty();
    }
    // The six tail bytes land in the space kReserve kept free. The returned length counts the five
    // visible bytes but not the zero, so 70 bytes of text give 75.
    const u8 x = VnPeNmeaXor(m_buffer, m_length);
    char* tail = m_buffer + m_length;
    tail[0] = '*';
    tail[1] = kHex[x >> 4];
    tail[2] = kHex[x & 0xF];
    tail[3] = '\r';
    tail[4] = '\n';
    tail[5] = '\0';
    return m_length + kTail;
}

u32 VnPeNmeaText::Empty()
{
    if (m_size > 0)
    {
        m_buffer[0] = '\0';
    }
    return 0;
}

u8 VnPeNmeaXor(const char* sentence, u32 length)
{
    u8 x = 0;
    // Starting at 1 skips the leading '$'. The '*' is not yet written, so it is not part of the
    // checksum.
    for (u32 i = 1; i < length; ++i)
    {
        x = static_cast<u8>(x ^ static_cast<u8>(sentence[i]));
    }
    return x;
}

// Milliseconds round to the nearest hundredth by adding 5 before dividing: 994 gives 99, while 995
// gives 100 and carries upward. So 23:59:59.995 becomes 00:00:00.00 with nextDay set.
VnPeNmeaClock::VnPeNmeaClock(const VN_FIX_STATUS& fix)
    : hh(static_cast<short>(fix.utcHour)), mm(static_cast<short>(fix.utcMinute)),
      ss(static_cast<short>(fix.utcSecond)),
      cs(static_cast<short>((static_cast<int>(fix.utcMillisecond) + 5) / 10)), nextDay(0)
{
    if (cs >= 100)
    {
        cs = static_cast<short>(cs - 100);
        ++ss;
    }
    if (ss >= 60)
    {
        ss = static_cast<short>(ss - 60);
        ++mm;
    }
    if (mm >= 60)
    {
        mm = static_cast<short>(mm - 60);
        ++hh;
    }
    if (hh >= 24)
    {
        hh = static_cast<short>(hh - 24);
        nextDay = 1;
    }
}

VnPeNmeaDate::VnPeNmeaDate(const VN_FIX_STATUS& fix, u8 nextDay)
    : day(fix.utcDay), month(fix.utcMonth), year2(fix.utcYear % 100)
{
    int year = fix.utcYear;
    // The day advances only when the clock wrapped. Past the month's end it becomes the 1st of the
    // next month, and past December the year advances, which is why year2 is computed again below:
    // 31 December 2099 becomes day 1, month 1, year2 0.
    if (nextDay && ++day > DaysInMonth(month, year))
    {
        day = 1;
        if (++month > 12)
        {
            month = 1;
            ++year;
        }
    }
    year2 = year % 100;
}

VnPeNmeaAngle::VnPeNmeaAngle(f64 angle, char positive, char negative)
    : degrees(0), minutes(0), millionths(0), hemisphere(angle >= 0.0 ? positive : negative)
{
    const f64 a = std::fabs(angle);
    const f64 d = VnTruncClamped(a, 0.0, 2147483647.0);
    const f64 m = (a - d) * kMinutesPerDegree;
    const f64 wholeMinutes = VnTruncClamped(m, 0.0, 2147483647.0);
    degrees = VnTruncI32(d);
    minutes = VnTruncI32(wholeMinutes);
    millionths = VnTruncI32((m - wholeMinutes) * kMinuteFractionScale);
}
