/*
 * Holds the eight ionosphere coefficients as scaled values. They are filled from page 18 raw
 * fields through the base class's Take, which calls Store; from the host record, whose raw values
 * also go through Take; or from a stored log record. ToRaw converts them back to raw values for
 * the host record and the page-18 words. Every getter answers only while the base class reports
 * the data valid.
 */
#include "vnposeng/asstmgr/vnpe_ionomgr.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

VnPeIonoMgr::VnPeIonoMgr() : VnPePage18Store(3, 5)
{
    // Zeroed so that the members are defined before the first Store.
    for (u32 k = 0; k < 4; ++k)
    {
        m_alpha[k] = 0.0;
        m_beta[k] = 0;
    }
}

void VnPeIonoMgr::Store(const i32 raw[VNPE_P18_COUNT])
{
    for (u32 k = 0; k < 4; ++k)
    {
        m_alpha[k] = VnPePage18Value(VNPE_P18_ALPHA0 + k, raw[VNPE_P18_ALPHA0 + k]);
        // Betas are kept as integers: the scaled value is truncated by the cast.
        m_beta[k] = static_cast<i32>(VnPePage18Value(VNPE_P18_BETA0 + k, raw[VNPE_P18_BETA0 + k]));
    }
}

void VnPeIonoMgr::ToRaw(bool round, i32 raw[VNPE_P18_COUNT]) const
{
    // Every page-18 field starts at zero, so the non-ionosphere fields come out as 0 in the words
    // built from this array.
    for (u32 f = 0; f < VNPE_P18_COUNT; ++f)
    {
        raw[f] = 0;
    }
    for (u32 k = 0; k < 4; ++k)
    {
        raw[VNPE_P18_ALPHA0 + k] = VnPePage18RawOf(VNPE_P18_ALPHA0 + k, m_alpha[k], round);
        raw[VNPE_P18_BETA0 + k] = VnPePage18RawOf(VNPE_P18_BETA0 + k, m_beta[k], round);
    }
}

bool VnPeIonoMgr::SetAsstIono(const VnAsstIono& iono)
{
    // The host record gives raw values, so the zeroed array takes them directly and Take scales
    // and stores them. This call always returns true.
    i32 raw[VNPE_P18_COUNT] = {};
    for (u32 k = 0; k < 4; ++k)
    {
        raw[VNPE_P18_ALPHA0 + k] = iono.alpha[k];
        raw[VNPE_P18_BETA0 + k] = iono.beta[k];
    }
    Take(raw);
    return true;
}

bool VnPeIonoMgr::GetAsstIono(VnAsstIono* iono) const
{
    if (!IsValid())
    {
        return false;
    }
    i32 raw[VNPE_P18_COUNT];
    // The truncation slack in the unscale step gives back the exact integer that a raw value was
    // scaled from.
    ToRaw(false, raw);
    for (u32 k = 0; k < 4; ++k)
    {
        // Narrowed to the 8-bit fields the host record holds.
        iono->alpha[k] = static_cast<i8>(raw[VNPE_P18_ALPHA0 + k]);
        iono->beta[k] = static_cast<i8>(raw[VNPE_P18_BETA0 + k]);
    }
    return true;
}

bool VnPeIonoMgr::GetIonoSubframeWord(u32* out, u32 word) const
{
    // Only words 3..5 of page 18 carry these coefficients.
    if (!IsValid() || word < 3 || word > 5)
    {
        return false;
    }
    i32 raw[VNPE_P18_COUNT];
    ToRaw(true, raw);
    *out = VnPePage18Word(raw, word);
    return true;
}

bool VnPeIonoMgr::GetParams(VnPeIonoParams* params) const
{
    if (!IsValid())
    {
        return false;
    }
    for (u32 k = 0; k < 4; ++k)
    {
        params->alpha[k] = static_cast<f32>(m_alpha[k]);
        params->beta[k] = static_cast<f32>(m_beta[k]);
    }
    return true;
}

void VnPeIonoMgr::WriteIono(VnCallBacks* sink) const
{
    if (!IsValid() || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_IO, kRecordVersion);
    // Record layout is four f64 alphas, then four betas as u32. ReadIono reads them in the same
    // order.
    for (f64 alpha : m_alpha)
    {
        record.PutF64(alpha);
    }
    for (i32 beta : m_beta)
    {
        record.PutU32(static_cast<u32>(beta));
    }
    record.Emit(sink);
}

void VnPeIonoMgr::ReadIono(VnSlogRecord& record)
{
    // A stored record is read only while nothing valid is held, so it never replaces data that is
    // already valid.
    if (record.Type() != VN_SLOG_IO || record.Version() != kRecordVersion || IsValid())
    {
        return;
    }
    record.SkipVersion();
    f64 alpha[4];
    i32 beta[4];
    for (f64& a : alpha)
    {
        a = record.GetF64();
    }
    for (i32& b : beta)
    {
        b = static_cast<i32>(record.GetU32());
    }
    // Stored files are outside input: a short or damaged record is dropped whole.
    bool finite = true;
    // Only the alphas are checked for finiteness; the betas are integers.
    for (f64 a : alpha)
    {
        finite = finite && std::isfinite(a);
    }
    if (record.HasReadError() || !finite)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "Ionosphere record ignored: %d bytes\n",
                 static_cast<int>(record.Length()));
        return;
    }
    for (u32 k = 0; k < 4; ++k)
    {
        m_alpha[k] = alpha[k];
        m_beta[k] = beta[k];
    }
    // Validity is set only after every check has passed.
    m_valid = 1;
}
