#include "Navtask/Hal/GpioDriverSingleton.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/RegistryPropertyBag.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/Generic/GpioControlDriver.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/SharedNames.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

// A loaded plug-in library. Every driver it made holds a reference, so the library is freed
// only after the last of them went through the plug-in's delete function, however the process
// ends.
class PluginModule
{
public:
    explicit PluginModule(HMODULE module) : module(module) {}
    ~PluginModule() { FreeLibrary(module); }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    HMODULE module;
};

// Keeps the plug-in loaded until process exit, or until another one is stored.
struct PluginModuleOwner
{
    boost::shared_ptr<PluginModule> plugin;

    void store(HMODULE module)
    {
        plugin.reset(); // frees the one held before, once its drivers are gone
        plugin.reset(new PluginModule(module));
    }
};

// The owner comes first so that it is destroyed last: the driver goes before the module.
struct GpioDriverState
{
    PluginModuleOwner owner;
    GpioDriverSingleton::Pointer driver;
};

GpioDriverState& state()
{
    static GpioDriverState instance;
    return instance;
}

class PluginDriverDeleter
{
public:
    PluginDriverDeleter(deleteGpioControlDriverFunc deleteFunc,
                        const boost::shared_ptr<PluginModule>& plugin)
        : deleteFunc(deleteFunc), plugin(plugin)
    {
    }

    void operator()(IGpioControlDriver* driver) const { deleteFunc(driver); }

private:
    deleteGpioControlDriverFunc deleteFunc;
    boost::shared_ptr<PluginModule> plugin;
};

std::wstring lowerCase(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

bool isFullPath(const std::wstring& path)
{
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           path.compare(0, 2, L"\\\\") == 0;
}

const char loadFailure[] =
    "Expression 'LoadLibrary(dllName.c_str())' failed in '.\\Hal\\GpioDriverSingleton', line: 42";

// A name that is not a full path must stay inside the program's folder: no separator, no "..",
// no drive-relative "C:name".
bool leavesProgramFolder(const std::wstring& dllName)
{
    return dllName.find_first_of(L"\\/:") != std::wstring::npos ||
           dllName.find(L"..") != std::wstring::npos;
}

// Never the search path: a library planted in the current folder or on PATH would run with the
// control task's rights. A name that is not a full path is taken from the program's own folder;
// one that would reach outside it is refused like a library that cannot be loaded.
std::wstring pluginPath(const std::wstring& dllName)
{
    if (isFullPath(dllName))
    {
        return dllName;
    }
    if (leavesProgramFolder(dllName))
    {
        logLine(navtaskLog(), LogLevel::failure,
                [&](std::wostream& line) {
                    line << L"control-pin plug-in refused: " << dllName
                         << L" leaves the program folder";
                });
        throwExpressionFailed(std::string(), loadFailure);
    }
    wchar_t program[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring folder(program, n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + dllName;
}

template <typename F> F exportOf(HMODULE module, const char* name, const char* failureText)
{
    FARPROC address = checkExpression(GetProcAddress(module, name), failureText);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
}

GpioDriverSingleton::Pointer loadPluginDriver(const std::wstring& dllName)
{
    PluginModuleOwner& owner = state().owner;
    HMODULE loaded = checkExpression(
        LoadLibraryExW(pluginPath(dllName).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32),
        loadFailure);
    owner.store(loaded);
    HMODULE module = owner.plugin->module;

    auto createFunc = exportOf<createGpioControlDriverFunc>(
        module, "createGpioControlDriver",
        "Expression 'GetProcAddress(module, \"createGpioControlDriver\")' failed in "
        "'.\\Hal\\GpioDriverSingleton', line: 47");
    auto deleteFunc = exportOf<deleteGpioControlDriverFunc>(
        module, "deleteGpioControlDriver",
        "Expression 'GetProcAddress(module, \"deleteGpioControlDriver\")' failed in "
        "'.\\Hal\\GpioDriverSingleton', line: 51");

    HANDLE tmp = nullptr;
    checkExpression(DuplicateHandle(GetCurrentProcess(), *GpsDriverSingleton::Instance(),
                                    GetCurrentProcess(), &tmp, 0, FALSE, DUPLICATE_SAME_ACCESS),
                    "Expression 'DuplicateHandle( GetCurrentProcess(), "
                    "*GpsDriverSingleton::Instance(), GetCurrentProcess(), &tmp, 0, FALSE, "
                    "DUPLICATE_SAME_ACCESS )' failed in '.\\Hal\\GpioDriverSingleton', line: 66");

    IGpioControlDriver* pIDriver = nullptr;
    if (!createFunc(reinterpret_cast<void**>(&pIDriver), tmp))
    {
        // The plug-in took nothing over: the duplicate is still ours.
        CloseHandle(tmp);
        throwExpressionFailed(std::string(),
                              "Expression 'createFunc(reinterpret_cast<void**>(&pIDriver), tmp)' "
                              "failed in '.\\Hal\\GpioDriverSingleton', line: 68");
    }
    return GpioDriverSingleton::Pointer(pIDriver, PluginDriverDeleter(deleteFunc, owner.plugin));
}

GpioDriverSingleton::Pointer openDeviceDriver(const std::wstring& gpioPortName)
{
    boost::shared_ptr<DeviceFile> driver(new DeviceFile);
    checkExpression(driver->Open(gpioPortName.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0),
                    "Expression 'driver->Open( gpioPortName.c_str(), GENERIC_READ | "
                    "GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed "
                    "in '.\\Hal\\GpioDriverSingleton', line: 81");
    return GpioDriverSingleton::Pointer(new Generic::GpioControlDriver(driver));
}

GpioDriverSingleton::Pointer createDriver()
{
    GpioDriverSingleton::Pointer driver(
        new Generic::GpioControlDriver(GpsDriverSingleton::Instance()));

    RegistryPropertyBag settings(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, KEY_READ);
    const std::wstring controlPort = lowerCase(settings.readString(L"GpsControlPort", L"none:"));
    const std::wstring::size_type dll = controlPort.find(L"dll:");
    if (dll != std::wstring::npos)
    {
        driver = loadPluginDriver(controlPort.substr(dll + 4));
    }
    else if (controlPort != L"none:")
    {
        driver = openDeviceDriver(controlPort);
    }
    return driver;
}

} // namespace

GpioDriverSingleton::Pointer GpioDriverSingleton::Instance()
{
    Pointer& driver = state().driver;
    if (!driver)
    {
        driver = createDriver();
    }
    return driver;
}

void GpioDriverSingleton::destroyInstance()
{
    state().driver.reset();
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
