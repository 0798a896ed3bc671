#pragma once

// The process-wide choice of the HAL factory, by the registry value "Configuration" under
// Software\Vantrel\Navtask: "ravo" (the default) and "generic", in any case, both give the
// default factory. The choice is made on first use and kept to process exit; a refused value
// keeps nothing, so every use tries again.

#include "Navtask/Hal/IHalFactory.h"

#include <loki/Singleton.h>

#include <memory>

namespace Vantrel
{
namespace Navtask
{

// Throws std::runtime_error "Unsupported configuration" for any other value.
std::unique_ptr<IHalFactory> makeConfiguredHalFactory(IPropertyBag& settings);

class HalConfigurationSelector
{
public:
    // Reads the machine's settings on first use.
    IHalFactory& factory();

private:
    std::unique_ptr<IHalFactory> selected;
};

// After process-exit destruction, Instance throws std::logic_error "Dead Reference Detected".
typedef Loki::SingletonHolder<HalConfigurationSelector> HalConfiguration;

inline IHalFactory& selectedHalFactory()
{
    return HalConfiguration::Instance().factory();
}

} // namespace Navtask
} // namespace Vantrel
