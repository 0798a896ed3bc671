// Where the integrity checks meet the update. They give their neutral answers until those
// checks are built: nothing excluded or dropped.
#include "vnposeng/poscomp/vnpe_kf.h"

void VnPeKf::GetExcludedSvs(VnSet* out)
{
    out->Clear();
}

u32 VnPeKf::TintypeCheck(f64, SkfMeas*, u32)
{
    return 0;
}

void VnPeKf::XeoQaCheck(f64, SkfMeas*) {}
