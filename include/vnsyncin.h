// The sync-in events: the measurement engine reports them to the position engine, which hands
// them to the host's sync-in callbacks.
#ifndef VNSYNCIN_H
#define VNSYNCIN_H

// Sync-in events given to the sync-in status and pulse callbacks.
enum VnSyncinStatus
{
    VN_SYNCIN_STAT_ARM = 0,
    VN_SYNCIN_STAT_RCVD_PULSE = 1,
    VN_SYNCIN_STAT_REPORT_TIME = 2,
    VN_SYNCIN_STAT_TOUT = 3,
    VN_SYNCIN_STAT_FAIL = 4,
    VN_SYNCIN_STAT_ABORT = 5,
};

#endif // VNSYNCIN_H
