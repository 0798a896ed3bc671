// The view of the last packet received from the chip. The packet router fills it when a packet
// completes and then delivers the packet's event; handlers read the packet through it. Valid
// only until the next packet completes.
#ifndef VNME_RSPPACKET_H
#define VNME_RSPPACKET_H

#include "vntypes.h"

class VnMeAsicCfg;
class VnSlogRecord;
struct VnMeHssFreqRpt;
struct VnMePeakRatio;
struct VnMePeak20;

class VnMeRspPacket
{
public:
    VnMeRspPacket() : m_code(0), m_wordCount(0), m_words(0), m_first(0), m_last(0), m_channel(0) {}

    void Reset()
    {
        m_code = 0;
        m_wordCount = 0;
    }
    // words: the decoded payload, kept by pointer (the router's buffer).
    void Set(u32 code, u16 wordCount, u8 channel, const u32* words);
    bool InRange(u8 n) const { return m_first <= n && n <= m_last; }
    // Register read-back: word n - first index when n lies in the packet's range.
    bool GetRegister(u8 n, u32* out) const;

    u32 GetCode() const { return m_code; }
    u16 GetWordCount() const { return m_wordCount; }
    u8 GetChannel() const { return m_channel; }
    u8 GetFirstIndex() const { return m_first; }
    u8 GetLastIndex() const { return m_last; }
    const u32* GetWordPtr() const { return m_words; }

private:
    u32 m_code;
    u16 m_wordCount;
    const u32* m_words;
    u8 m_first;
    u8 m_last;
    u8 m_channel;

    // ---- Field decoders (vnme_rsppacket_fields.cpp) ------------------------------------------
    // Reports come from the chip: a decoder that needs words the packet does not hold decodes
    // nothing, returns 0 (or the result named below), and the report is counted and logged as
    // dropped. Nothing outside the packet's words or the caller's capacity is read or written.
public:
    enum
    {
        kMaxWords = 40, // 160 payload bytes
        kPeakWords = 20,
    };

    void ResetRange();
    bool HasWords(u16 count) const { return m_words && m_wordCount >= count; }
    u32 GetDropCount() const { return m_dropped; }
    u32 GetBits(u8 word, u8 shift, u32 mask) const;
    u8 GetByte(u8 n) const; // B0, B1, ... in wire order
    u16 GetHalf(u8 n) const;
    u8 GetWords(u32* out) const; // out holds kMaxWords
    u32 GetWord0() const { return Word(0); }
    void LogRspPacket() const;
    // False for a record that is not a complete packet record; the view then is unchanged.
    bool ReadRspRecord(VnSlogRecord* record);

    // Packed 16-bit correlation magnitude and 12-bit packed float.
    static u32 UnpackMagnitude(u16 code);
    static f32 UnpackFloat(u16 code);

    // Trigger report.
    u32 GetTrigTime() const { return Word(0); }
    u8 IsTrigHighRate() const { return static_cast<u8>(GetBits(1, 19, 1)); }
    u8 GetTrigBit20() const { return static_cast<u8>(GetBits(1, 20, 1)); }
    u8 GetTrigNibble() const { return static_cast<u8>(GetByte(7) & 15); }
    u8 GetTrigBit28() const { return static_cast<u8>(GetBits(1, 28, 1)); }
    u8 GetTrigCodeFrac() const;

    // Timing report.
    u32 GetRptTime() const { return Word(0); }
    u16 GetPhaseInt() const { return GetHalf(3); }
    u8 GetPhaseFrac() const { return GetByte(5); }
    u8 GetTimeFrac() const { return GetByte(4); } // in 1/256 tick, unsigned

    // M1 energy report.
    u8 GetM1Snr() const { return GetByte(0); }
    u8 GetM1Status() const { return GetByte(1); }
    u8 GetM1Agc() const { return GetByte(2); }
    u32 GetM1MagSum() const { return Word(1); }
    u32 GetM1PwrSum() const { return Word(2); }

    // M3 high-sensitivity frequency report.
    bool GetHssFreqRpt(VnMeHssFreqRpt* out, const VnMeAsicCfg* cfg) const;

    // Tracking report.
    u8 GetTrkBit31() const { return static_cast<u8>(GetBits(2, 31, 1)); }
    u8 GetTrkBit30() const { return static_cast<u8>(GetBits(2, 30, 1)); }
    u8 GetTrkBit29() const { return static_cast<u8>(GetBits(2, 29, 1)); }
    u8 GetTrkBit28() const { return static_cast<u8>(GetBits(2, 28, 1)); }
    u8 GetTrkBit27() const { return static_cast<u8>(GetBits(2, 27, 1)); }
    u8 GetTrkByte11() const { return static_cast<u8>(GetByte(11) & 7); }
    u8 GetTrkBit23() const { return static_cast<u8>(GetBits(2, 23, 1)); }
    u8 GetTrkBits21() const { return static_cast<u8>(GetBits(2, 21, 3)); }
    u8 GetTrkByte10() const { return static_cast<u8>(GetByte(10) & 31); }
    u16 GetHssFreq(const VnMeAsicCfg* cfg) const;
    u8 GetTrkW3Bit31() const { return static_cast<u8>(GetBits(3, 31, 1)); }
    u8 GetFllLowMagCnt() const { return static_cast<u8>(GetByte(15) & 127); }
    u8 GetTrkW3Bit23() const { return static_cast<u8>(GetBits(3, 23, 1)); }
    u8 GetPllLowMagCnt() const { return static_cast<u8>(GetByte(14) & 127); }
    u8 GetTrkByte13() const { return GetByte(13); }
    u8 GetTrkByte12() const { return GetByte(12); }
    u16 GetLastFllPhase() const { return GetHalf(9); }
    u16 GetFllPhase() const { return GetHalf(8); }
    i16 GetFllPhiDot(const VnMeAsicCfg* cfg) const;
    i16 GetFllPhiDot2(const VnMeAsicCfg* cfg) const;
    // n packed magnitudes from word i on; returns the words read.
    u8 GetCorVec(u8 word, u8 count, u32* out) const;
    // Returns the scale; a..d from the packed floats of words i and i + 1.
    u32 GetCorVecPeaks(u8 word, u32* a, u32* b, u32* c, u32* d, u8* count) const;
    // ceil(n / 32) words from word i on, the last one's bits left-aligned; returns the words.
    u8 GetDataBits(u8 word, u16 bits, u32* out) const;

    // Correlation vectors.
    u8 GetPackedCorVec(u32* out) const; // out holds 2 x kMaxWords - 1
    bool GetPeakRatio(VnMePeakRatio* out) const;
    bool FindPeak20(VnMePeak20* out) const;
    u8 GetMiniCvIQ(u8 count, u16* out) const;
    u8 GetIQPairs(u16* out) const; // out holds 2 x kMaxWords - 2

    // Correlation-vector read-back.
    u32 GetCvHeader() const { return Word(0); }
    u8 GetCvDirect() const { return static_cast<u8>(GetBits(0, 0, 1)); }
    u8 GetCvFast() const { return static_cast<u8>(GetBits(0, 1, 1)); }
    u8 GetCvMode() const { return static_cast<u8>(GetBits(0, 6, 3)); }
    u16 GetCvStart() const;
    // Pairs at out[start ..]; a report that would pass capacity is dropped (returns 0).
    u16 GetCvIQ(u16* out, u16 capacity) const;

    // Coarse bin and two-dimensional bit reports.
    u8 GetCoarseMax() const { return GetByte(0); }
    u8 GetCoarseSnr() const { return GetByte(1); }
    u8 GetBit2dCount() const { return GetByte(0); }
    u8 GetBit2dScale() const { return GetByte(2); }
    // The bins, scaled; a report that would pass capacity is dropped (returns 0).
    u16 GetBit2dBins(u32* out, u16 capacity) const;

    // Heartbeat report.
    u32 GetHbWord0() const { return Word(0); }
    u32 GetHbWord1() const { return Word(1); }
    u8 GetHbByte19() const { return GetByte(19); }
    f64 GetHbTime() const;
    bool GetNibbles(u8* out) const; // 12 values

    // Reference-time, capture and time-stamp reports.
    f64 GetWordRatio() const;                         // 0.0 when w0 is 0
    f64 GetRefTimeRate(const VnMeAsicCfg* cfg) const; // -1.0 when unknown
    u8 GetW3Bit31() const { return static_cast<u8>(GetBits(3, 31, 1)); }
    f64 GetTimeStamp() const; // -1.0 for a rejected report

    // Channel-group and flag reports.
    u8 GetGroupBits() const { return static_cast<u8>(Word(0) & 3); }
    u8 GetFlagBit15() const { return static_cast<u8>(GetBits(0, 15, 1)); }
    u8 GetFlagBit16() const { return static_cast<u8>(GetByte(2) & 1); }
    u8 GetFlagBits17() const { return static_cast<u8>(GetBits(0, 17, 15)); }
    u8 GetFlagByte3() const { return GetByte(3); }
    u8 GetFlagByte0() const { return GetByte(0); }

private:
    // False, with the drop counted and logged, when the packet lacks the words.
    bool Need(u16 count, const char* what) const;
    void Drop(const char* what) const;
    u32 Word(u8 i) const;
    u16 Invert16(u16 v, const VnMeAsicCfg* cfg) const;

    mutable u32 m_dropped = 0;
    u32 m_recordWords[kMaxWords] = {}; // packets read back from log records
};

// M3 frequency report.
struct VnMeHssFreqRpt
{
    u32 m_ulFreq; // inverted under spectral inversion
    f32 m_fA;
    f32 m_fB;
    u8 m_ucExp;
    u8 m_ucFlag;
    f32 m_fRatio;
};

struct VnMePeakRatio
{
    u32 m_aulWords[VnMeRspPacket::kPeakWords];
    u8 m_ucCount;
    u8 m_ucPeakIndex;
    f32 m_fRatio;
    u32 m_ulPeak;
};

struct VnMePeak20
{
    u8 m_ucIndex;
    u16 m_usPeak;
    u8 m_ucAllInOne; // the sum of all bins equals the peak
};

#endif // VNME_RSPPACKET_H
