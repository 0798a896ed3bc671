// Logging of the measurement engine's interface, acquisition manager and bring-up: the level is
// tested before anything is formatted.
#ifndef VNME_LOG_H
#define VNME_LOG_H

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

void VnMeLog(VnLogLevel level, const char* format, ...) VN_PRINTF_FORMAT(2, 3);
// The logger when the level is enabled, for a line built from several pieces; else null.
VnLog* VnMeLogAt(VnLogLevel level);
// A state handler's trace line for every event but the parent query.
void VnMeTraceState(QHsm* me, const char* state, const VnEvent* e);

#endif // VNME_LOG_H
