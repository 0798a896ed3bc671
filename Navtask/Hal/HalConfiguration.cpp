/*
 * Picks the HAL factory from the "Configuration" setting. makeConfiguredHalFactory lower-cases the
 * name and compares it with the accepted list. The selector keeps the first success for later
 * calls.
 */
#include "Navtask/Hal/HalConfiguration.h"

#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/SharedNames.h"

#include <cwctype>
#include <stdexcept>

namespace Vantrel
{
namespace Navtask
{

namespace
{
// The configurations that use the default parts, lower-case.
const wchar_t* const acceptedConfigurations[] = {L"ravo", L"generic"};
} // namespace

std::unique_ptr<IHalFactory> makeConfiguredHalFactory(IPropertyBag& settings)
{
    // With no stored value the name is "ravo".
    std::wstring name = settings.readString(L"Configuration", L"ravo");
    // Lower-cased one character at a time, so "Generic" and "RAVO" match.
    for (wchar_t& c : name)
    {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    for (const wchar_t* accepted : acceptedConfigurations)
    {
        if (name == accepted)
        {
            // Every accepted name gives the same default-built IHalFactory.
            return std::unique_ptr<IHalFactory>(new IHalFactory);
        }
    }
    throw std::runtime_error("Unsupported configuration");
}

IHalFactory& HalConfigurationSelector::factory()
{
    // selected stays null after a throw, so the next call reads the registry again.
    if (!selected)
    {
        RegistryPropertyBag settings(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, KEY_READ);
        selected = makeConfiguredHalFactory(settings);
    }
    return *selected;
}

} // namespace Navtask
} // namespace Vantrel
