// Response view: the field decoders of the chip's reports, and the packet's log record.
#include <cmath>
#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"

static const char kModule[] = "vnme_rsppacket";
// Every drop is counted; this level only decides whether the log line is written.
static const VnLogLevel kDropLevel = LOG_DEV07 + LOG_DEBUG; // 111, the chip protocol's level
static const u8 kLogVersion = 1;

// ---- Access --------------------------------------------------------------------------------

static u16 AtMost(u16 n, u16 max)
{
    return n < max ? n : max;
}

// Decoders that index m_words directly call this once first, so a view with null words or too few
// words decodes nothing and counts one drop.
bool VnMeRspPacket::Need(u16 count, const char* what) const
{
    if (HasWords(count))
    {
        return true;
    }
    Drop(what);
    return false;
}

void VnMeRspPacket::Drop(const char* what) const
{
    // Mutable so const decoders can count; neither Reset, ResetRange nor Set clears it, so it
    // totals drops over the view's life.
    ++m_dropped;
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kDropLevel))
    {
        log->Printf(kDropLevel, "<RSP> dropped 0x%04lx %s: %u words\n",
                    static_cast<unsigned long>(m_code & 0xFFFF), what, m_words ? m_wordCount : 0);
    }
}

u32 VnMeRspPacket::Word(u8 i) const
{
    // A word past the packet reads as 0 after a counted drop: in a 2-word packet GetByte(12) asks
    // for word 3, Need(4) fails and 0 comes back, which only GetDropCount tells apart from a real
    // zero.
    return Need(static_cast<u16>(i + 1), "word") ? m_words[i] : 0;
}

void VnMeRspPacket::ResetRange()
{
    // Reset keeps m_words, so afterwards HasWords is false while InRange accepts 0..127.
    Reset();
    m_first = 0;
    m_last = 127;
}

u32 VnMeRspPacket::GetBits(u8 word, u8 shift, u32 mask) const
{
    // A shift of 32 or more would be undefined, so it gives 0 without reading the word or counting
    // a drop.
    return shift < 32 ? (Word(word) >> shift) & mask : 0;
}

u8 VnMeRspPacket::GetByte(u8 n) const
{
    // Bytes are little-endian within a word: n = 15 is word 3 shifted right by 24.
    return static_cast<u8>(Word(static_cast<u8>(n / 4)) >> (8 * (n % 4)));
}

u16 VnMeRspPacket::GetHalf(u8 n) const
{
    return static_cast<u16>(Word(static_cast<u8>(n / 2)) >> (16 * (n % 2)));
}

u8 VnMeRspPacket::GetWords(u32* out) const
{
    // A view without words gives 0 with no drop counted.
    const u16 n = m_words ? AtMost(m_wordCount, kMaxWords) : 0;
    for (u16 i = 0; i < n; ++i)
    {
        out[i] = m_words[i];
    }
    return static_cast<u8>(n);
}

u16 VnMeRspPacket::Invert16(u16 v, const VnMeAsicCfg* cfg) const
{
    // Negation modulo 2^16: 0x0001 becomes 0xFFFF and 0 stays 0; a null cfg means no inversion.
    return cfg && cfg->m_ucSpectralInv ? static_cast<u16>(0u - v) : v;
}

// ---- Packed values -------------------------------------------------------------------------

u32 VnMeRspPacket::UnpackMagnitude(u16 code)
{
    const u32 mantissa = code >> 5;
    // Top 11 bits are the mantissa, low 5 a right shift; shifting left by 21 puts the mantissa's
    // top bit at bit 31, so 0x8000 gives 0x80000000 and 0x8005 gives 0x04000000.
    return (mantissa << 21) >> (code & 31);
}

f32 VnMeRspPacket::UnpackFloat(u16 code)
{
    const u32 m = code & 255;
    const u32 e = (code >> 8) & 7;
    // Exponent 7 is m/32768; others give a value in [0.5, 1) halved e times, e.g. e = 1, m = 128
    // gives 0.375, so every magnitude is below 1.
    const f32 magnitude = e == 7 ? m / 32768.0f : (m / 512.0f + 0.5f) / static_cast<f32>(1u << e);
    return (code & 0x800) ? -magnitude : magnitude;
}

// ---- Reports -------------------------------------------------------------------------------

u8 VnMeRspPacket::GetTrigCodeFrac() const
{
    // With bit 18 of word 1 clear, word 3 is not read and no drop is counted.
    return GetBits(1, 18, 1) ? GetByte(15) : 0;
}

bool VnMeRspPacket::GetHssFreqRpt(VnMeHssFreqRpt* out, const VnMeAsicCfg* cfg) const
{
    if (!Need(4, "M3 report"))
    {
        return false;
    }
    // The low 3 bits of byte 12, the low byte of word 3, scale both sums by 2^e.
    const u8 e = static_cast<u8>(GetByte(12) & 7);
    const bool inv = cfg && cfg->m_ucSpectralInv;
    out->m_ulFreq = inv ? 0u - m_words[0] : m_words[0];
    out->m_fA = std::ldexp(static_cast<f32>(m_words[1]), e);
    out->m_fB = std::ldexp(static_cast<f32>(m_words[2]), e);
    out->m_ucExp = e;
    out->m_ucFlag = static_cast<u8>((m_words[3] >> 8) & 1);
    const f32 diff = out->m_fB - out->m_fA;
    // A / (B - A) only when B exceeds A, else 0, capped at 255: A = 100, B = 150 gives 2.
    const f32 ratio = diff > 0.0f ? out->m_fA / diff : 0.0f;
    out->m_fRatio = ratio > 255.0f ? 255.0f : ratio;
    return true;
}

u16 VnMeRspPacket::GetHssFreq(const VnMeAsicCfg* cfg) const
{
    // Half 4 is the low 16 bits of word 2; GetFllPhiDot and GetFllPhiDot2 read the high and low
    // halves of word 5, signed after any inversion.
    return Invert16(GetHalf(4), cfg);
}

i16 VnMeRspPacket::GetFllPhiDot(const VnMeAsicCfg* cfg) const
{
    return static_cast<i16>(Invert16(GetHalf(11), cfg));
}

i16 VnMeRspPacket::GetFllPhiDot2(const VnMeAsicCfg* cfg) const
{
    return static_cast<i16>(Invert16(GetHalf(10), cfg));
}

u8 VnMeRspPacket::GetCorVec(u8 word, u8 count, u32* out) const
{
    // Two magnitudes per word, low half first: count = 5 needs 3 words and k = 4 reads the low
    // half of word + 2. The return is words consumed, not values.
    const u16 words = static_cast<u16>((count + 1) / 2);
    if (!Need(static_cast<u16>(word + words), "correlation vector"))
    {
        return 0;
    }
    for (u16 k = 0; k < count; ++k)
    {
        out[k] = UnpackMagnitude(static_cast<u16>(m_words[word + k / 2] >> (16 * (k % 2))));
    }
    return static_cast<u8>(words);
}

u32 VnMeRspPacket::GetCorVecPeaks(u8 word, u32* a, u32* b, u32* c, u32* d, u8* count) const
{
    // Five words at least, because the count, the low 5 bits of byte 16 plus 1 (so 1..32), lives
    // in word 4.
    if (!Need(static_cast<u16>(word + 2 > 5 ? word + 2 : 5), "correlation peaks"))
    {
        return 0;
    }
    const u32 scale = UnpackMagnitude(static_cast<u16>(m_words[word]));
    u32* const outs[4] = {d, c, b, a};
    for (int k = 0; k < 4; ++k)
    {
        // Each 12-bit code takes its high nibble from bits 16 + 4k of the first word and its low
        // byte from byte k of the second; k = 0 fills d, k = 3 fills a.
        const u32 nibble = (m_words[word] >> (16 + 4 * k)) & 15;
        const u32 byte = (m_words[word + 1] >> (8 * k)) & 255;
        // UnpackFloat lies strictly between -1 and 1, so v is between 0 and twice the scale, never
        // negative but above the u32 range once the scale passes 2^31, hence the saturation.
        const f64 v = (UnpackFloat(static_cast<u16>((nibble << 8) | byte)) + 1.0) * scale;
        *outs[k] = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(v);
    }
    *count = static_cast<u8>((GetByte(16) & 31) + 1);
    return scale;
}

u8 VnMeRspPacket::GetDataBits(u8 word, u16 bits, u32* out) const
{
    // bits = 40 gives 2 words, the second shifted left by 24 so its low 8 bits become its top 8.
    const u16 words = static_cast<u16>((bits + 31) / 32);
    if (!Need(static_cast<u16>(word + words), "data bits"))
    {
        return 0;
    }
    for (u16 k = 0; k < words; ++k)
    {
        out[k] = m_words[word + k];
    }
    if (bits % 32 != 0)
    {
        out[words - 1] <<= 32 - bits % 32;
    }
    return static_cast<u8>(words);
}

u8 VnMeRspPacket::GetPackedCorVec(u32* out) const
{
    if (!Need(1, "packed vector") || m_wordCount > kMaxWords)
    {
        return 0;
    }
    // The high half of the last word is unused: 3 words give 5 magnitudes, 40 words fill all 79
    // entries.
    const u16 n = static_cast<u16>(2 * m_wordCount - 1);
    for (u16 k = 0; k < n; ++k)
    {
        out[k] = UnpackMagnitude(static_cast<u16>(m_words[k / 2] >> (16 * (k % 2))));
    }
    return static_cast<u8>(n);
}

bool VnMeRspPacket::GetPeakRatio(VnMePeakRatio* out) const
{
    if (!Need(1, "peak ratio"))
    {
        return false;
    }
    // Strict > keeps the first of equal maxima.
    const u8 n = static_cast<u8>(AtMost(m_wordCount, kPeakWords));
    u8 index = 0;
    for (u8 k = 0; k < n; ++k)
    {
        out->m_aulWords[k] = m_words[k];
        if (m_words[k] > m_words[index])
        {
            index = k;
        }
    }
    const u8 h = static_cast<u8>(n / 2);
    const u32 peak = m_words[index];
    // The comparison word is half the window away with wrap-around: with 20 words index 15 pairs
    // with 5 and index 3 with 13. A zero comparison word gives ratio 0.
    const u32 other = m_words[index >= h ? index - h : index + h];
    out->m_ucCount = n;
    out->m_ucPeakIndex = index;
    out->m_ulPeak = peak;
    out->m_fRatio = other ? static_cast<f32>(peak) / static_cast<f32>(other) : 0.0f;
    return true;
}

bool VnMeRspPacket::FindPeak20(VnMePeak20* out) const
{
    if (!Need(kPeakWords, "peak search"))
    {
        return false;
    }
    u16 m = 0;
    u16 sum = 0;
    u8 index = 0;
    for (u8 k = 0; k < kPeakWords; ++k)
    {
        if (m_words[k] > m)
        {
            m = static_cast<u16>(m_words[k]);
            index = k;
        }
        // The low-half sum wraps modulo 2^16; AllInOne holds when it equals the peak, as when
        // every other bin is 0. An all-zero packet reports index 0, peak 0 and AllInOne 1.
        sum = static_cast<u16>(sum + (m_words[k] & 0xFFFF));
    }
    out->m_ucIndex = index;
    out->m_usPeak = m;
    out->m_ucAllInOne = sum == m;
    return true;
}

u8 VnMeRspPacket::GetMiniCvIQ(u8 count, u16* out) const
{
    const u16 held = m_words ? static_cast<u16>(2 * m_wordCount) : 0;
    // No Need check: count is cut to two values per word held, so count = 7 with 3 words gives 6
    // values, and no words gives 0.
    const u8 m = static_cast<u8>(count < held ? count : held);
    for (u8 k = 0; k < m; ++k)
    {
        out[k] = static_cast<u16>((m_words[k / 2] >> (16 * (k % 2))) & 0xFFF);
    }
    return m;
}

u8 VnMeRspPacket::GetIQPairs(u16* out) const
{
    if (!Need(1, "IQ pairs") || m_wordCount > kMaxWords)
    {
        return 0;
    }
    for (u16 k = 1; k < m_wordCount; ++k)
    {
        out[2 * (k - 1)] = static_cast<u16>(m_words[k] & 0xFFF);
        out[2 * (k - 1) + 1] = static_cast<u16>((m_words[k] >> 16) & 0xFFF);
    }
    return static_cast<u8>(2 * m_wordCount - 2);
}

u16 VnMeRspPacket::GetCvStart() const
{
    const u32 w0 = Word(0);
    if (w0 & 1)
    {
        // Bit 1 picks 55 over 66: bit 1 set, byte 2 = 3, byte 1 = 10 gives 175; the largest, 66 x
        // 255 + 255 = 17085, fits u16.
        return static_cast<u16>(((w0 & 2) ? 55 : 66) * GetByte(2) + GetByte(1));
    }
    // Otherwise the 13-bit field at bits 9..21.
    return static_cast<u16>((w0 >> 9) & 0x1FFF);
}

u16 VnMeRspPacket::GetCvIQ(u16* out, u16 capacity) const
{
    if (!Need(1, "vector read-back"))
    {
        return 0;
    }
    const u16 pairs = GetByte(3);
    const u32 start = GetCvStart();
    if (!Need(static_cast<u16>(pairs + 1), "vector read-back"))
    {
        return 0;
    }
    // Checked in 32 bits so it cannot wrap: start 175 with 10 pairs needs capacity 195. Entries
    // before start are left as they were.
    if (start + 2u * pairs > capacity)
    {
        Drop("vector read-back beyond its buffer");
        return 0;
    }
    for (u16 k = 1; k <= pairs; ++k)
    {
        out[start + 2 * (k - 1)] = static_cast<u16>(m_words[k] & 0xFFF);
        out[start + 2 * (k - 1) + 1] = static_cast<u16>((m_words[k] >> 16) & 0xFFF);
    }
    return static_cast<u16>(2 * pairs);
}

u16 VnMeRspPacket::GetBit2dBins(u32* out, u16 capacity) const
{
    if (!Need(1, "bit grid row") || m_wordCount > kMaxWords)
    {
        return 0;
    }
    // A shift taken from the chip stays below 32 either way.
    int shift = 20 - static_cast<int>(GetByte(1));
    // Byte 1 = 18 shifts left by 2 (bin 5 becomes 20); byte 1 = 30 shifts right by 10.
    shift = shift > 31 ? 31 : (shift < -31 ? -31 : shift);
    const bool full = GetByte(2) == 20;
    const u16 dataWords = static_cast<u16>(m_wordCount - 1);
    // Byte 2 = 20 makes every byte of every data word a bin; otherwise only the low two bytes of
    // word 1: 5 words give 16 bins, or 2.
    const u16 n = full ? static_cast<u16>(4 * dataWords) : (dataWords ? 2 : 0);
    if (n > capacity)
    {
        Drop("bit grid row beyond its buffer");
        return 0;
    }
    for (u16 k = 0; k < n; ++k)
    {
        const u32 b = (m_words[1 + k / 4] >> (8 * (k % 4))) & 255;
        out[k] = shift >= 0 ? b << shift : b >> -shift;
    }
    return n;
}

f64 VnMeRspPacket::GetHbTime() const
{
    if (!Need(5, "heartbeat"))
    {
        return 0.0;
    }
    // Word 2 counts sixteenths and byte 18, bits 16..23 of word 4, adds 1/4096 steps: w2 = 16,
    // byte 18 = 128 gives 1.03125.
    return (m_words[2] * 256.0 + GetByte(18)) / 4096.0;
}

bool VnMeRspPacket::GetNibbles(u8* out) const
{
    if (!Need(5, "heartbeat"))
    {
        return false;
    }
    for (int k = 0; k < 12; ++k)
    {
        // Nibbles 0..7 come from word 3, low first, and 8..11 from word 4: k = 9 reads bits 4..7
        // of word 4.
        out[k] = static_cast<u8>((m_words[3 + k / 8] >> (4 * (k % 8))) & 15);
    }
    return true;
}

f64 VnMeRspPacket::GetWordRatio() const
{
    if (!Need(3, "count ratio"))
    {
        return 0.0;
    }
    if (m_words[0] == 0)
    {
        Drop("count ratio over zero");
        return 0.0;
    }
    return static_cast<f64>(m_words[2]) / m_words[0];
}

f64 VnMeRspPacket::GetRefTimeRate(const VnMeAsicCfg* cfg) const
{
    if (!Need(5, "reference time"))
    {
        return -1.0;
    }
    // All ones means unknown and returns -1 without counting a drop.
    if (m_words[4] == 0xFFFFFFFFu)
    {
        return -1.0;
    }
    static const int kScaleExp[4] = {-8, -16, -3, -18};
    // Bits 26..27 of word 0 pick the exponent: a 1,000,000 Hz clock with bits 2 gives divisor
    // 125000, so word 4 = 250000 gives 2.0.
    const f64 divisor =
        (cfg ? cfg->m_ulRefClockHz : 0u) * std::ldexp(1.0, kScaleExp[(m_words[0] >> 26) & 3]);
    if (divisor == 0.0)
    {
        Drop("reference time without a reference clock");
        return -1.0;
    }
    return m_words[4] / divisor;
}

f64 VnMeRspPacket::GetTimeStamp() const
{
    if (!Need(4, "time stamp"))
    {
        return -1.0;
    }
    // Bits 26..27 carry the reference-time scale of the same reply; the others must be clear.
    const u32 reserved = (1u << 3) | (1u << 24) | (7u << 28);
    // The mask covers bits 3, 24 and 28..30.
    if (m_words[0] & reserved)
    {
        Drop("time stamp with reserved bits");
        return -1.0;
    }
    const u32 flags = m_words[3] >> 16;
    u32 units = m_words[3] & 0xFFFF;
    f64 ms = m_words[2];
    // Bit 0 of the high half of word 3 adds a unit that carries at 10000 (9999 becomes 0, ms + 1);
    // else bit 1 or 2 adds one to ms.
    if (flags & 1)
    {
        if (++units >= 10000)
        {
            units = 0;
            ms += 1.0;
        }
    }
    else if (flags & 6)
    {
        ms += 1.0;
    }
    // Word 1 is a 2^-32 fraction of a unit, units are ten-thousandths: w2 = 500, units = 2500
    // gives 500.25. The fraction is rounded to f32 before the add.
    const f32 frac = static_cast<f32>((m_words[1] * (1.0 / 4294967296.0) + units) / 10000.0);
    return ms + frac;
}

// ---- Log record ----------------------------------------------------------------------------

void VnMeRspPacket::LogRspPacket() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_RS, kLogVersion);
    const u16 n = m_words ? AtMost(m_wordCount, kMaxWords) : 0;
    // Only the low 16 bits of the code and at most 40 words are written, in the order
    // ReadRspRecord reads them.
    r.PutU16(static_cast<u16>(m_code));
    r.PutU16(n);
    r.PutU8(m_first);
    r.PutU8(m_last);
    r.PutU8(m_channel);
    for (u16 i = 0; i < n; ++i)
    {
        r.PutU32(m_words[i]);
    }
    r.Emit(0);
}

bool VnMeRspPacket::ReadRspRecord(VnSlogRecord* record)
{
    if (record->Type() != VN_SLOG_RS)
    {
        return false;
    }
    VN_ASSERT(kModule, record->Version() <= kLogVersion);
    record->SkipVersion();
    const u16 code = record->GetU16();
    const u16 count = record->GetU16();
    const u8 first = record->GetU8();
    const u8 last = record->GetU8();
    const u8 channel = record->GetU8();
    // The count is bounded before any word is read so the local buffer cannot overflow.
    if (record->HasReadError() || count > kMaxWords)
    {
        return false;
    }
    // m_words may already point at m_recordWords from an earlier read-back, so words are staged
    // here and a record that ends early leaves that view whole.
    u32 words[kMaxWords];
    for (u16 i = 0; i < count; ++i)
    {
        words[i] = record->GetU32();
    }
    if (record->HasReadError())
    {
        return false;
    }
    std::memcpy(m_recordWords, words, sizeof(u32) * count);
    m_code = code;
    m_wordCount = count;
    // The view then holds its own words, apart from the router's buffer, until the next Set or
    // read-back.
    m_words = m_recordWords;
    m_first = first;
    m_last = last;
    m_channel = channel;
    return true;
}
