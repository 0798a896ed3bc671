/*
 * Loads Pinwork.dll once per suite, finds the CP210x bridge module it imports, and resolves its
 * create and delete exports into static pointers. Each test then resets the bridge's shared state,
 * creates drivers through `create`, and writes the machine settings Pinwork reads. Drivers are
 * held in `driver`, whose deleter calls the resolved delete export.
 */
#include "tests/Pinwork/PinworkFixture.h"

#include "support/wine/ProgramFolder.h"

namespace VnTest
{

namespace
{

template <typename F> F procAs(HMODULE module, const char* name)
{
    // Casting through a plain function pointer first turns GetProcAddress's result into any
    // signature; a missing export stays null, which SetUpTestSuite asserts against.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

const std::wstring PinworkTest::pinworkKey = L"Software\\Vantrel\\Navtask\\Pinwork";
HMODULE PinworkTest::pinwork = nullptr;
HMODULE PinworkTest::bridgeModule = nullptr;
Vantrel::Navtask::Hal::createGpioControlDriverFunc PinworkTest::createDriver = nullptr;
Vantrel::Navtask::Hal::deleteGpioControlDriverFunc PinworkTest::deleteDriver = nullptr;

void PinworkTest::SetUpTestSuite()
{
    pinwork = LoadLibraryW((programFolder() + L"Pinwork.dll").c_str());
    ASSERT_NE(pinwork, nullptr) << GetLastError();
    // The same module that Pinwork imports: the test sees the bridge Pinwork drives.
    bridgeModule = GetModuleHandleW(L"CP210xRT.dll");
    ASSERT_NE(bridgeModule, nullptr);
    createDriver = procAs<Vantrel::Navtask::Hal::createGpioControlDriverFunc>(
        pinwork, "createGpioControlDriver");
    deleteDriver = procAs<Vantrel::Navtask::Hal::deleteGpioControlDriverFunc>(
        pinwork, "deleteGpioControlDriver");
    ASSERT_NE(createDriver, nullptr);
    ASSERT_NE(deleteDriver, nullptr);
}

void PinworkTest::TearDownTestSuite()
{
    FreeLibrary(pinwork);
}

void PinworkTest::SetUp()
{
    // The state is fetched and overwritten in every test, so bridge settings from an earlier test
    // never carry over.
    bridge = procAs<Cp210xStandinState*(WINAPI*)()>(bridgeModule, "cp210xStandinState")();
    *bridge = Cp210xStandinState{4, 0, 0, 0, 0, 0, 0, 0, nullptr};
}

HANDLE PinworkTest::openPort()
{
    // An unnamed auto-reset event stands in as the port; isOpen then tells whether the driver
    // closed it.
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

bool PinworkTest::isOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

Vantrel::Navtask::Hal::IGpioControlDriver* PinworkTest::create(HANDLE port)
{
    void* object = nullptr;
    EXPECT_TRUE(createDriver(&object, port));
    // Resetting deletes any earlier driver through deleteDriver before taking ownership of the new
    // one.
    driver.reset(static_cast<Vantrel::Navtask::Hal::IGpioControlDriver*>(object));
    return driver.get();
}

void PinworkTest::configurePins(BYTE core, BYTE reset, BYTE standby, BYTE antenna)
{
    machine.setByte(pinworkKey, L"CorePin", core);
    machine.setByte(pinworkKey, L"ResetPin", reset);
    machine.setByte(pinworkKey, L"StandbyPin", standby);
    machine.setByte(pinworkKey, L"AntennaPin", antenna);
}

} // namespace VnTest
