// Ionosphere manager: the eight broadcast (Klobuchar) coefficients from page 18, the host or
// NV record 23, and their page-18 words for bit aiding.
#ifndef VNPE_IONOMGR_H
#define VNPE_IONOMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnposeng/asstmgr/vnpe_page18.h"

struct VnAsstIono;
struct VnPeIonoParams;
class VnSlogRecord;

class VnPeIonoMgr : public VnPePage18Store
{
public:
    enum
    {
        kRecordVersion = 1,
    };

    VnPeIonoMgr();

    bool SetAsstIono(const VnAsstIono& iono);
    bool GetAsstIono(VnAsstIono* iono) const;
    // Word 3..5 of page 18.
    bool GetIonoSubframeWord(u32* out, u32 word) const;
    // The coefficients for the broadcast model; false when not valid.
    bool GetParams(VnPeIonoParams* params) const;

    void WriteIono(VnCallBacks* sink) const;
    void ReadIono(VnSlogRecord& record);

    f64 Alpha(u32 k) const { return m_alpha[k]; }
    i32 Beta(u32 k) const { return m_beta[k]; }

private:
    void Store(const i32 raw[VNPE_P18_COUNT]) override;
    void LogRecord() const override { WriteIono(nullptr); }
    void ToRaw(bool round, i32 raw[VNPE_P18_COUNT]) const;

    f64 m_alpha[4]; // s, s/semicircle, s/semicircle^2, s/semicircle^3
    i32 m_beta[4];  // s, s/semicircle, ...
};

#endif // VNPE_IONOMGR_H
