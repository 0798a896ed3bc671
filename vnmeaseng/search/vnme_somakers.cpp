/*
 * Bundles the two search-object placement makers with a table of class names and sizes that the
 * container logs, and returns them as one VnMeSoMakers value.
 */
#include "vnmeaseng/search/vnme_somakers.h"

#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_binwmm.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_ccrnmm.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/search/vnme_dualsrchobj.h"
#include "vnmeaseng/search/vnme_srchobj.h"

namespace
{
// What the container logs of the classes its slots hold, in the log's order.
const VnMeSoSize kSizes[] = {
    {"VnMeSrchObj", static_cast<long>(sizeof(VnMeSrchObj))},
    {"VnDspBase", static_cast<long>(sizeof(VnDspBase))},
    {"VnDspBinwmm", static_cast<long>(sizeof(VnDspBinwmm))},
    {"VnDsp1dbit", static_cast<long>(sizeof(VnDsp1dbit))},
    {"VnDsp2dbit", static_cast<long>(sizeof(VnDsp2dbit))},
    {"VnDspTrk", static_cast<long>(sizeof(VnDspTrk))},
    {"VnDspCcrnmm", static_cast<long>(sizeof(VnDspCcrnmm))},
};
} // namespace

VnMeSoMakers VnMeSearchMakers()
{
    // The entry count is derived from the array, currently 7, so rows can be added without
    // touching it.
    const VnMeSoMakers makers = {&VnMeMakeSrchObjIn, &VnMeMakeDualSrchObjIn, kSizes,
                                 sizeof(kSizes) / sizeof(kSizes[0])};
    return makers;
}
