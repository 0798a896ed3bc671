// The DSP classes a search object builds in place, as data: one maker per constructor shape, and
// the size and alignment of the union memory that holds whichever of them is alive.
#ifndef VNME_SODSP_H
#define VNME_SODSP_H

#include <algorithm>
#include <cstddef>
#include <new>

#include "vntypes.h"
#include "vnmeaseng/dsp/vndsp_binwmm.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/dsp/vndsp_pmmtrk.h"
#include "vnmeaseng/dsp/vndsp_reacq.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/dsp/vndsp_wait4kill.h"

// What a search object hands every DSP class; each maker takes the arguments its class needs.
struct VnMeSoDspArgs
{
    VnDspArgs base;
    u8 group;        // the tracking classes' channel group
    u8 altScan;      // measured only, never tracked
    u8 continueFlag; // one-dimensional bit synchronisation: navigation bits are wanted
    u8 svIdB;        // the dual tracker's second satellite
};

// Builds one DSP class in the memory given.
typedef VnDspBase* (*VnMeSoDspMaker)(void* memory, const VnMeSoDspArgs& a);

template <class T> VnDspBase* VnMeSoMakeDsp(void* memory, const VnMeSoDspArgs& a)
{
    return new (memory) T(a.base, a.altScan);
}
template <class T> VnDspBase* VnMeSoMakeGroupedDsp(void* memory, const VnMeSoDspArgs& a)
{
    return new (memory) T(a.base, a.group, a.altScan);
}
inline VnDspBase* VnMeSoMake1dBit(void* memory, const VnMeSoDspArgs& a)
{
    return new (memory) VnDsp1dbit(a.base, a.altScan, a.continueFlag);
}
inline VnDspBase* VnMeSoMakeDualPmm(void* memory, const VnMeSoDspArgs& a)
{
    return new (memory) VnDspDualPmmTrk(a.base, a.svIdB, a.group, a.altScan);
}

// The largest size and alignment of a list of classes.
template <class... T> struct VnMeSoLargest
{
    static constexpr size_t kSize = std::max({sizeof(T)...});
    static constexpr size_t kAlign = std::max({alignof(T)...});
};

// Every class a search object may build.
typedef VnMeSoLargest<VnDspScanbin, VnDspSlowbin2000, VnDspSlowbin500, VnDspFastBinBlond,
                      VnDspSlowBinBlond, VnDspLssbin, VnDspCacq, VnDspHacq, VnDspMacq, VnDspMchacq,
                      VnDspMchacqmicro, VnDspLacq, VnDsp1dbit, VnDsp2dbit, VnDspTrk, VnDspPmmTrk,
                      VnDspDualPmmTrk, VnDspPm1Reacq, VnDspWait4Kill>
    VnMeSoDspClasses;

#endif // VNME_SODSP_H
