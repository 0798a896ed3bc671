// Name tables of the signals and state machines, as printed in traces.
#ifndef VNHSM_SIGNAMES_H
#define VNHSM_SIGNAMES_H

#include "vn_frame/vnhsm/vnhsm_signals.h"

extern const char* const VN_ME_SIGNAL_NAMES[VN_ME_SIGNAL_COUNT];
extern const char* const VN_PE_SIGNAL_NAMES[VN_PE_SIGNAL_COUNT];
extern const char* const VN_SM_NAMES[VN_SMID_UNIT_TEST - VN_SMID_ACQ_MGR + 1];

#endif // VNHSM_SIGNAMES_H
