#pragma once

// Makes the port I/O of a read strategy from the strategy type (ReadStrategySettings.h) and
// whether the caller wants a reader thread of its own:
//
//   type   without a thread                        with a thread
//   0      refused                                 ReadChipsetOnWorkerThreadStrategy
//   1      refused                                 ReadChipsetUponEvRxCharThreadStrategy
//   2      ReadChipsetUponEventThreadStrategy      the same with a thread, and a warning
//
// Refusals, and any other type, throw HalException code 5 (native error 0).

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "Navtask/Hal/DeviceFile.h"
#include "Navtask/Hal/ReadStrategy/IBufferManager.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/IGpsCore.h"
#include "Navtask/Hal/ReadStrategy/IReadWriteStrategyImpl.h"
#include "standins/atl/CriticalSection.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// settings: the type's own settings (ReadStrategy\<type>); ioLock: the chipset's lock.
boost::shared_ptr<IReadWriteStrategyImpl>
createReadWriteStrategy(std::uint32_t type, IPropertyBag& settings, IBufferManager& bufferManager,
                        const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
                        const boost::shared_ptr<DeviceFile>& port, ATL::CComCriticalSection& ioLock,
                        bool multiThread);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
