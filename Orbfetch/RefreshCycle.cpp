#include "Orbfetch/RefreshCycle.h"

#include "Orbfetch/ScanDecimal.h"
#include "Orbfetch/StringTable.h"

namespace Vantrel
{
namespace Orbfetch
{

std::int64_t refreshCycleFrom(const std::wstring& text)
{
    std::int64_t cycle = 0;
    return scanDecimal(text.c_str(), cycle) && cycle > 0 ? cycle : builtInRefreshCycle;
}

std::int64_t GetDefaultRefreshCycle()
{
    static const std::int64_t cycle = refreshCycleFrom(loadText(IDS_DEFAULT_REFRESH_CYCLE));
    return cycle;
}

} // namespace Orbfetch
} // namespace Vantrel
