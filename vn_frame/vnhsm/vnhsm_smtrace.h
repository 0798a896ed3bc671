// The trace record of a state machine: its id, trace level and name. When tracing is on, every
// traced state handler logs each event as "->machine::state(signal,param)".
#ifndef VNHSM_SMTRACE_H
#define VNHSM_SMTRACE_H

#include "vntypes.h"
#include "vnhsm_event.h"
#include "vn_frame/vnutils/vnutl_utils.h"

class VnSmTrace
{
public:
    enum
    {
        kTextSize = 16
    };

    // Tracing is decided once, here: a machine built while its level is disabled never traces.
    VnSmTrace(VnSmId id, VnLogLevel level);

    // First statement of a traced state handler; a null event is the initial transition.
    void Log(const char* stateName, const VnEvent* e);

    // Table name of a signal; unnamed or out-of-range values come back as their number (the
    // text lives in this record's scratch and is valid until the next call).
    const char* MeSignalName(u32 sig);
    const char* PeSignalName(u32 sig);

    VnSmId GetId() const { return m_id; }
    VnLogLevel GetLevel() const { return static_cast<VnLogLevel>(m_level); }
    bool IsOn() const { return m_traceOn != 0; }
    const char* GetName() const { return m_name; }

private:
    const char* SignalName(u32 sig);
    const char* NameOrNumber(const char* const* table, u32 count, u32 sig);

    VnSmId m_id;
    u32 m_level; // a VnLogLevel, held in 32 bits
    u8 m_traceOn;
    char m_scratch[kTextSize];
    char m_name[kTextSize];
};

#endif // VNHSM_SMTRACE_H
