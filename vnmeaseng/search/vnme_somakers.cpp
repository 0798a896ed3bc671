#include "vnmeaseng/search/vnme_somakers.h"

#include "vnmeaseng/search/vnme_dualsrchobj.h"
#include "vnmeaseng/search/vnme_srchobj.h"

VnMeSoMakers VnMeSearchMakers()
{
    const VnMeSoMakers makers = {&VnMeMakeSrchObjIn, &VnMeMakeDualSrchObjIn};
    return makers;
}
