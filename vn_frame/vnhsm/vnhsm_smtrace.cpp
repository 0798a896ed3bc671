// State-machine trace record: machine name, signal names and the trace line.
#include "vn_frame/vnhsm/vnhsm_smtrace.h"

#include <cstdio>

#include "vn_frame/vnhsm/vnhsm_signames.h"

VnSmTrace::VnSmTrace(VnSmId id, VnLogLevel level) : m_id(id), m_level(level), m_traceOn(0)
{
    VnLog* log = VnLog::Get();
    // Tracing is decided here only. Log checks the level again, so a level disabled later silences
    // the trace, but a level enabled later never turns it on.
    m_traceOn = (log && log->IsEnabled(level)) ? 1 : 0;
    m_scratch[0] = '\0';

    // DSP ids print as their channel and SO ids as their slot: id 7 gives smDsp07, and id 290
    // gives smSo02.
    if (id >= VN_SMID_DSP_FIRST && id <= VN_SMID_DSP_LAST)
    {
        std::snprintf(m_name, sizeof(m_name), "smDsp%02d", static_cast<int>(id));
    }
    else if (id >= VN_SMID_SO_FIRST && id <= VN_SMID_SO_LAST)
    {
        std::snprintf(m_name, sizeof(m_name), "smSo%02d", static_cast<int>(id - VN_SMID_SO_FIRST));
    }
    else
    {
        // Ids 336..345 index the name table from 0; any other id gets smUnknown.
        const bool named = id >= VN_SMID_ACQ_MGR && id <= VN_SMID_UNIT_TEST;
        std::snprintf(m_name, sizeof(m_name), "%s",
                      named ? VN_SM_NAMES[id - VN_SMID_ACQ_MGR] : "smUnknown");
    }
}

const char* VnSmTrace::NameOrNumber(const char* const* table, u32 count, u32 sig)
{
    if (sig < count && table[sig])
    {
        return table[sig];
    }
    // A signal at or past count, or one with a null table entry, prints as its number: sig 200
    // becomes "200" in m_scratch, and the next lookup overwrites it.
    std::snprintf(m_scratch, sizeof(m_scratch), "%d", static_cast<int>(sig));
    return m_scratch;
}

const char* VnSmTrace::MeSignalName(u32 sig)
{
    return NameOrNumber(VN_ME_SIGNAL_NAMES, VN_ME_SIGNAL_COUNT, sig);
}

const char* VnSmTrace::PeSignalName(u32 sig)
{
    return NameOrNumber(VN_PE_SIGNAL_NAMES, VN_PE_SIGNAL_COUNT, sig);
}

const char* VnSmTrace::SignalName(u32 sig)
{
    if (m_id > VN_SMID_UNIT_TEST)
    {
        return "evUnknown";
    }
    // Ids 342..344 use the position engine numbering and ids above 345 print evUnknown; every
    // other id uses the measurement numbering.
    if (m_id >= VN_SMID_REQ_SM && m_id <= VN_SMID_PWR_STATE_MGR)
    {
        return PeSignalName(sig);
    }
    return MeSignalName(sig);
}

void VnSmTrace::Log(const char* stateName, const VnEvent* e)
{
    if (!m_traceOn)
    {
        return;
    }
    VnLog* log = VnLog::Get();
    if (!log)
    {
        return;
    }
    // A null event is the initial transition and prints as Q_INIT with parameter 0.
    const char* sigName = e ? SignalName(e->sig) : "Q_INIT";
    const int param = e ? e->param : 0;
    const VnLogLevel level = GetLevel();
    if (log->IsEnabled(level))
    {
        log->Printf(level, "->%s::%s(%s,%i)\n", m_name, stateName, sigName, param);
    }
}
