// Compiled with nothing but the engine's interface folder on the include path: the interface
// headers must stand on their own, as a host sees them.
#include "VnEngine.h"
#include "VnRequest.h"
#include "VnSettings.h"
#include "vnpe_host_records.h"

// A host stores the engine and its records; nothing more is needed to build against them.
VnEngine* VnApiProbeEngine(VnEngine* engine, const VnGpsTime&, const VnAsstPos&, VnSettings*,
                           VnRequest*)
{
    return engine;
}
