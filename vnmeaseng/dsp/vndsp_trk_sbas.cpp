// Continuous tracking of an SBAS satellite: the weak-symbol count and the decoding of each
// report's 500 symbols into 250 message bits, paused once the satellite's data are complete.
#include "vnmeaseng/dsp/vndsp_trk.h"

#include "vnmeaseng/dsp/vnme_viterbi.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kTrkLevel = static_cast<VnLogLevel>(LOG_DEV03 + LOG_DEBUG); // 79
const f32 kWeakDbm = -142.0f; // at or below: a weak report
const u8 kWeakLimit = 8;      // more weak reports in a row end tracking
const f64 kPauseS = 225.0;    // decoding resumes this long after a completed data set
const f64 kLateS = 285.0;     // beyond this the pause's start moves on by kCycleS
const f64 kCycleS = 255.0;
const u8 kFirstHanded = 3;       // the first two blocks only tell the search object
const u16 kMaxHandedErrors = 20; // blocks with more symbol errors are withheld
const u16 kWeakErrors = 5;       // more: the block is flagged weak
const u8 kParamCap = 255;
} // namespace

bool VnDspTrk::SbasSymbols(VnDspTrkRpt* r)
{
    if (r->ss <= kWeakDbm)
    {
        if (++m_ucSbasWeakCnt > kWeakLimit)
        {
            return false;
        }
    }
    else
    {
        m_ucSbasWeakCnt = 0;
    }
    if (!m_pViterbiMem)
    {
        return true;
    }
    if (m_dWaasDecSecs != 0.0)
    {
        if (m_dTimeStampSecs - m_dWaasDecSecs > kLateS)
        {
            m_dWaasDecSecs += kCycleS;
        }
        if (!(m_dTimeStampSecs - m_dWaasDecSecs > kPauseS))
        {
            return true;
        }
    }
    VnMeViterbiState* state = static_cast<VnMeViterbiState*>(m_pViterbiMem);
    const u16 e = VnMeViterbi::DecodeSymbols(r->bits, r->pll, m_ucBlockCnt == 1, state);
    if (m_ucBlockCnt < kFirstHanded)
    {
        SignalSo(DSP2SO_VITERBI, static_cast<u8>(e > kParamCap ? kParamCap : e));
        VnMeLog(kTrkLevel, "WAASDATA:usBitErrors %3.1f,WaasBlockCnt:%d\n", static_cast<double>(e),
                static_cast<int>(m_ucBlockCnt));
        return true;
    }
    m_bOptA = 1;
    if (e <= kMaxHandedErrors)
    {
        VnMeLog(kTrkLevel, "WAASDATA:usBitErrors %3.1f\n", static_cast<double>(e));
        NavRecord(e > kWeakErrors ? static_cast<u32>(VnMeNavBits::kAllWeak) : 0u,
                  VnMeNavBits::kSbasBits, r->pll, 0, VnMeNavBits::kWords, m_ulMsCount);
        if (m_pMsmtMgr->IsWaasSvReady(m_ucSvId))
        {
            m_dWaasDecSecs = m_dTimeStampSecs;
            VnMeLog(kTrkLevel, "WAASEphDec%d %lf\n", static_cast<int>(m_ucSvId), m_dWaasDecSecs);
        }
    }
    return true;
}
