// UTC manager: the GPS-UTC parameters from page 18, the host or NV record 24, their page-18
// words for bit aiding, UTC seconds of day and the leap seconds.
#ifndef VNPE_UTCMGR_H
#define VNPE_UTCMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnposeng/asstmgr/vnpe_page18.h"

struct VnAsstUtc;
struct VnGpsTime;
class VnSlogRecord;

class VnPeUtcMgr : public VnPePage18Store
{
public:
    enum
    {
        kRecordVersion = 1,
    };

    VnPeUtcMgr();

    bool SetAsstUtc(const VnAsstUtc& utc);
    bool GetAsstUtc(VnAsstUtc* utc) const;
    // Word 6..9 of page 18 (word 10, delta tLSF, is not rebuilt).
    bool GetUtcSubframeWord(u32* out, u32 word) const;

    // UTC second of day at GPS week (only its low 8 bits count) and second of week t.
    bool GpsToUtcSecondsOfDay(u32 week, f64 t, f64* seconds) const;
    // GPS minus UTC in whole seconds at a GPS time.
    bool GetLeapSeconds(const VnGpsTime& time, i32* seconds) const;

    void WriteUtc(VnCallBacks* sink) const;
    void ReadUtc(VnSlogRecord& record);

private:
    void Store(const i32 raw[VNPE_P18_COUNT]) override;
    void LogRecord() const override { WriteUtc(nullptr); }
    void ToRaw(bool round, i32 raw[VNPE_P18_COUNT]) const;

    f64 m_a0;   // s
    f64 m_a1;   // s/s
    i8 m_dtls;  // s
    u32 m_tot;  // s
    u8 m_wnt;   // 8-bit week
    u8 m_wnlsf; // 8-bit week
    u8 m_dn;    // 1..7
    i8 m_dtlsf; // s
};

#endif // VNPE_UTCMGR_H
