// The engines' event vocabulary: reserved signals, the two signal numberings and the
// state-machine ids. Names printed in traces live in vnhsm_smtrace.cpp.
#ifndef VNHSM_SIGNALS_H
#define VNHSM_SIGNALS_H

#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_utils.h"

// Reserved signals, the same in both engines.
enum VnReservedSignal
{
    Q_EMPTY_SIG = 0, // asks a state for its parent
    Q_INIT_SIG = 1,
    Q_ENTRY_SIG = 2,
    Q_EXIT_SIG = 3,
    Q_USER_SIG = 4, // the engines' own signals start after it
};

// Measurement engine signals (sender 2 receiver _ event). Gaps have no printed name.
enum VnMeSignal
{
    DSP2SO_M1EGY = 5,
    DSP2SO_KILL_CONFIRMED = 6,
    DSP2SO_FREQ_BIT_NO = 7,
    DSP2SO_FREQ_BIT_YES = 8,
    DSP2SO_NOEGYFOUND = 9,
    DSP2SO_SEQ_ERROR = 10,
    DSP2SO_CHAN_RELEASED = 11,
    DSP2SO_NEW_CHANNEL = 12,
    DSP2SO_VITERBI = 13,
    DSP2SO_MOVEME = 14,
    DSP2SO_TRK1ST2 = 15,
    DSP2DSP_CHAN_TIMEOUT = 16,
    DSP2DSP_WAIT_FOR_KILL_TIMEOUT = 18,
    DSP2AM_EGYFOUND = 19,
    SO2DSP_COPYTO = 20,
    ME2AS_START_ASIC = 21,
    ME2AS_START_CNTIN = 22,
    ME2AS_START_SYNCIN = 23,
    ME2AS_STOP_SYNCIN = 24,
    ME2AS_START_REFTIMECAPTURE = 25,
    ME2AM_1HZRESET = 26,
    ME2AM_NEW_SIG_AID = 27,
    ME2AM_NEW_SAT_AID = 28,
    ME2AM_NEW_PWR_STATE = 29,
    SO2SO_SRCH_TIMEOUT = 30,
    SO2AM_CHAVAIL = 31,
    SO2AM_EXHAUSTED = 32,
    SO2AM_STOPPED = 33,
    SO2AM_SINGLEPMM = 34,
    SO2SO_DEFERED_KILL = 35,
    AI2DSP_GOT_PACKET_SEQ_OK = 36,
    AI2DSP_GOT_PACKET_SEQ_NO = 37,
    AI2AM_GOT_PACKET_SEQ_OK = 39,
    AI2AM_GOT_PACKET_SEQ_NO = 40,
    AI2AM_HEARTBEAT = 41,
    AI2AM_GROUP = 42,
    AI2AI_STARTUPTIMER = 43,
    AI2AI_PATCHLOADTIMER = 44,
    AI2AI_WAIT_FOR_ECPU_RESET = 45,
    AI2AM_ASIC_INIT_COMPLETE = 47,
    AI2AM_ASIC_DEAD = 48,
    AI2AM_GLOBAL_DUMP = 49,
    AI2AM_ASIC_REFTIMECTR = 50,
    AM2AM_WATCHDOG_TIMER = 51,
    AM2AM_REFTIME_TIMEOUT = 52, // printed as its number
    AM2SO_KILL_IMMD = 53,
    AM2SO_KILL_DEFF = 54,
    AM2SO_REACQ = 55,
    AM2SO_BITNEEDED = 56,
    CM2AM_ADJ_EVENT = 59,
    AM2AS_SVIDSET_CHGD = 60,
    AM2BL_SVIDSET_CHGD = 61,
    AM2BL_NEW_SIG_AID = 62,
    AM2BL_GOTEGY = 63,
    AM2BL_NOEGYFOUND = 64,
    AM2BL_STOPPED = 65,
    AM2BL_REQ2FREE_CHNLS = 66,
    AM2AS_STOPPED = 67,
    AM2AS_STOPPED_SCAN = 68,
    AM2AS_GOTEGY = 69,
    AM2AS_GOTEGY_SCAN = 70, // printed as its number
    AM2AS_NOEGYFOUND = 71,
    AM2AS_NOEGYFOUND_SCAN = 72,
    AM2BL_CHAVAIL = 73,
    AM2WS_CH4SBAS = 74,
    AM2AS_CHAVAIL = 75,
    UD2UD_TIMEOUT = 76,
    UD2UD_SPEED_UPDATE = 77,
    AM2AS_CLKUNC_CHG = 78,
    AM2SO_CMADJ_EVENT = 79,
    AM2SO_TRKMODE = 80,
    AM2SO_CHAVAIL = 81,
    AM2SO_PWROK = 82,
    CM2AM_SEND_DEFERED_EVENT = 83,
    AM2CI_CNTIN_TOUT = 84,
    AM2SI_GOT_REQ = 85,
    AM2SI_GOT_CANCEL = 86,
    AI2SI_GOT_PULSE = 87,
    VN_ME_SIGNAL_COUNT = 88,
};

// Position engine signals.
enum VnPeSignal
{
    US2PE_QUERY_ASST_STATUS = 5,
    US2PE_CANCEL_QUERY_ASST = 6,
    US2PE_START_REQUEST = 7,
    US2PE_STOP_REQUEST = 8,
    US2PE_STOP_ALL_REQUESTS = 9,
    US2PE_ASSTDATA = 10,
    ME2PE_ME_IS_ON = 11,
    ME2PE_ME_IS_OFF = 12,
    ME2PE_NEW_MEAS = 13,
    PE2PE_WAIT_FOR_USER_TIMEOUT = 14,
    PE2PE_USER_TIMER_REQUEST = 15,
    PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT = 16,
    PE2PE_WATCHDOG = 17,
    PE2PE_ASIC_IS_DEAD = 19,
    PE2PE_LP_EXIT_TIMER = 20,
    PE2PE_LP_REFRESH_TIMER = 21,
    PE2PE_LP_COLLECT_NAV_TIMER = 22,
    PE2PE_LP_NEW_MEAS = 23,
    PE2PE_LP_ENABLE_LOW_PWR = 24,
    PE2PE_CNTIN_TOUT = 25,
    US2PE_GOT_CNTIN_REQ = 26,
    US2PE_GOT_SET_FRQ = 27,
    US2PE_STOP_CNTIN_REQ = 28,
    ME2PE_FRQ_MEASURED = 29,
    VN_PE_SIGNAL_COUNT = 30,
};

// State-machine ids; the id names the machine in the trace.
typedef i32 VnSmId;

enum
{
    VN_SMID_DSP_FIRST = 0, // + chip channel, up to 23
    VN_SMID_DSP_LAST = 23,
    VN_SMID_SO_FIRST = 288, // + search-object slot, up to 335
    VN_SMID_SO_LAST = 335,
    VN_SMID_ACQ_MGR = 336,
    VN_SMID_ASIC_INIT = 337,
    VN_SMID_BLIND_MGR = 338,
    VN_SMID_ASSISTED_MGR = 339,
    VN_SMID_SYNC_IN = 340,
    VN_SMID_ME_UD = 341,
    VN_SMID_REQ_SM = 342, // 342..344: position engine machines
    VN_SMID_CNTIN = 343,
    VN_SMID_PWR_STATE_MGR = 344,
    VN_SMID_UNIT_TEST = 345,
};

// Trace level of the engines' machines unless their owner says otherwise.
enum
{
    VN_SM_TRACE_LEVEL = LOG_DEV07 + LOG_DEBUG
};

#endif // VNHSM_SIGNALS_H
