// Multipath detector of a tracked satellite: classifies the last four measurement epochs from
// the tracking filter's innovation statistic and the correlation-vector statistic.
#ifndef VNDSP_MULTIPATH_H
#define VNDSP_MULTIPATH_H

#include "vntypes.h"

// Detector results.
enum
{
    VN_MULTIPATH_NOT_EVALUATED = 0,
    VN_MULTIPATH_CLEAN = 1,
    VN_MULTIPATH_MILD = 2,
    VN_MULTIPATH_DISTURBED = 3,
};

// One epoch's input.
struct VnMeMultpthIn
{
    f32 m_fInnovStat; // distance of the measurement from the filter's prediction
    f32 m_fCorrStat;  // distance of the correlation vector from the model shape
    f32 m_fSsDbm;     // signal strength
    u8 m_ucValid;
};

class VnMeDetMultpth
{
public:
    enum
    {
        kEpochs = 4
    };

    VnMeDetMultpth() { Reset(); }

    void Reset();
    void Detect(const VnMeMultpthIn& in, u32* result);

    bool IsFresh() const { return m_ucFresh != 0; }

private:
    u32 CountPassing(f32 innovLimit, f32 corrLimit, bool strong, u32* corrPassing) const;
    void LogEpoch(u32 result) const;

    u8 m_ucFresh;
    u32 m_ulEpoch;
    f32 m_afInnov[kEpochs];
    f32 m_afCorr[kEpochs];
};

#endif // VNDSP_MULTIPATH_H
