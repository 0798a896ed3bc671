// The container's placement makers for the two kinds of search object.
#ifndef VNME_SOMAKERS_H
#define VNME_SOMAKERS_H

#include "vnmeaseng/acqmgr/vnme_soview.h"

VnMeSoMakers VnMeSearchMakers();

#endif // VNME_SOMAKERS_H
