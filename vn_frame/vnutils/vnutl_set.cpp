// Text forms of id sets.
#include "vnset.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnutl_set";

void VnSet::Print(VnLogLevel level) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    for (VnSetIter it(*this); !it.AtEnd(); it.Next())
    {
        // Each member is printed with at least two digits and a trailing space.
        log->Printf(level, "%02d ", it.Index());
    }
}

void VnSet::ToText(char* buffer, u32 n) const
{
    // buffer must hold n + 1 characters: one '0' or '1' for each id from 0 to n - 1, then the
    // terminator.
    VN_ASSERT(kModule, n <= kMaxIds);
    for (u32 id = 0; id < n; ++id)
    {
        buffer[id] = IsMember(id) ? '1' : '0';
    }
    buffer[n] = '\0';
}
