// The predicted-orbit key from the control task's registry key: only a 16-byte REG_BINARY value
// reaches the engine, key then vector; any other is logged as unusable, without its bytes.
#include "MainLoopFakes.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/SharedNames.h"
#include "Navtask/XeoKeySetting.h"
#include "standins/logkit/Destinations.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navtask;
namespace Logging = Vantrel::Logging;

// Records what configureXeoKey hands over: 8 bytes from key, then 8 from iv, in one vector that
// can be compared with the 16 stored bytes. It also counts the calls.
class KeySettings : public LoopFakes::RecordingSettings
{
public:
    using RecordingSettings::RecordingSettings;
    void SetXeoKey(const u8* key, const u8* iv) override
    {
        given.assign(key, key + 8);
        given.insert(given.end(), iv, iv + 8);
        ++calls;
    }
    std::vector<u8> given;
    int calls = 0;
};

// One registry shape per row: the value type and byte count stored, whether the engine should get
// the key, and whether the one rejection line should be logged.
struct Stored
{
    const char* what;
    DWORD type; // REG_NONE: no value at all
    std::size_t bytes;
    bool handed;
    bool logged;
};

TEST(XeoKeySetting, OnlySixteenBinaryBytesReachTheEngine)
{
    // The log kit is a single shared instance, so it is reset here and again at the end. Only the
    // navtask channel is on, at detail level, and its output is captured in memory.
    Logging::Kit& kit = Logging::Kit::instance();
    kit.reset();
    Logging::MemoryCapture capture;
    kit.setLevel("*", Logging::levelOff);
    kit.setLevel("navtask", LogLevel::detail);
    kit.addDestination("navtask", 100, capture.destination());
    kit.endStartupCache();

    // Seventeen distinct bytes (0xA0, 0xA1 and so on), so a 15-, 16- or 17-byte value differs from
    // the others and the engine's 16 bytes can be checked to be the first 16.
    std::vector<u8> bytes(17);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<u8>(0xA0 + i);
    }
    const Stored cases[] = {
        {"16 binary bytes", REG_BINARY, 16, true, false},
        {"no value", REG_NONE, 0, false, false},
        {"15 binary bytes", REG_BINARY, 15, false, true},
        {"17 binary bytes", REG_BINARY, 17, false, true},
        {"16 bytes of another type", REG_SZ, 16, false, true},
    };
    for (const Stored& c : cases)
    {
        SCOPED_TRACE(c.what);
        capture.clear();
        // Built inside the loop, so each row writes its value under an override of its own.
        VnTest::MachineKeyOverride machine(L"XeoKeySetting");
        machine.createKey(Vantrel::Names::RegistryKey::navtask);
        if (c.type != REG_NONE)
        {
            machine.set(Vantrel::Names::RegistryKey::navtask, L"XeoKey", c.type, bytes.data(),
                        c.bytes);
        }
        LoopFakes::Journal journal;
        KeySettings settings(journal);
        configureXeoKey(settings);
        EXPECT_EQ(settings.calls, c.handed ? 1 : 0);
        if (c.handed)
        {
            EXPECT_EQ(settings.given, std::vector<u8>(bytes.begin(), bytes.begin() + 16));
        }
        const std::vector<std::wstring> lines = capture.lines();
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
        for (const std::wstring& line : lines)
        {
            // The line is compared in full: it names the value but carries none of its bytes.
            EXPECT_EQ(line, L"XeoKey is not a 16-byte REG_BINARY value: ignored\n");
        }
    }
    kit.reset();
}

} // namespace
