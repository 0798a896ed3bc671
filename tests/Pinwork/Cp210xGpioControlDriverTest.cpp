// The control-pin plug-in on the simulated bridge: configuration from the registry, the latch
// bits each pin drives, and the unavailable driver that pretends to write and fails to read.

#include "tests/Pinwork/PinworkFixture.h"

namespace VnTest
{
namespace
{

using Vantrel::Navtask::Hal::GpioPinId;
using Vantrel::Navtask::Hal::IGpioControlDriver;

TEST_F(PinworkTest, CreateRefusesANullOutPointerOrAnInvalidPort)
{
    HANDLE port = openPort();
    EXPECT_FALSE(createDriver(nullptr, port));
    // A refused create leaves the port open, so the test closes it itself.
    EXPECT_TRUE(isOpen(port)); // not taken over
    CloseHandle(port);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_FALSE(createDriver(&object, INVALID_HANDLE_VALUE));
    deleteDriver(nullptr); // does nothing
}

// Shared check for an unavailable driver. Writes to pins 0, 4, 5 and 6 report success without
// reaching the bridge. A read fails and zeroes the state when there is a place for it, the name is
// empty, and the bridge counts no read or write.
void expectUnavailable(IGpioControlDriver& d, const Cp210xStandinState& bridge)
{
    for (GpioPinId pin : {0u, 4u, 5u, 6u})
    {
        EXPECT_TRUE(d.setPinHigh(pin)) << pin;
        EXPECT_TRUE(d.setPinLow(pin)) << pin;
    }
    std::uint8_t state = 7;
    EXPECT_FALSE(d.readPin(0, &state));
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(d.readPin(0, nullptr));
    EXPECT_EQ(d.name(), L"");
    EXPECT_EQ(bridge.writes + bridge.reads, 0u);
}

TEST_F(PinworkTest, WithoutThePinworkKeyTheDriverIsCreatedButUnavailable)
{
    HANDLE port = openPort();
    IGpioControlDriver* d = create(port);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(isOpen(port)) << "the driver closes the port it cannot use";
    EXPECT_EQ(debugOutput.text(), L"Registry key: Software\\Vantrel\\Navtask\\Pinwork not set 2\n");

    debugOutput.clear();
    expectUnavailable(*d, *bridge);
    // Faked writes and failed reads each log their own message.
    EXPECT_TRUE(debugOutput.contains(L"GPIO not available (such as CP2101/2 or serial port), just "
                                     L"fake that it did successfully.\n"));
    EXPECT_TRUE(debugOutput.contains(L"GPIO not available (such as CP2101/2 or serial port).\n"));
}

struct BridgeCase
{
    BYTE partNumber;
    int status;
    const wchar_t* diagnostic;
};

class PinworkBridgeTest : public PinworkTest, public testing::WithParamInterface<BridgeCase>
{
};

TEST_P(PinworkBridgeTest, ABridgeWithoutGpioLeavesTheDriverUnavailable)
{
    // All four pins are configured, so only the part number decides availability.
    configurePins(0, 1, 2, 3);
    bridge->partNumber = GetParam().partNumber;
    bridge->partNumberStatus = GetParam().status;
    HANDLE port = openPort();
    IGpioControlDriver* d = create(port);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(bridge->lastHandle, port);
    EXPECT_FALSE(isOpen(port));
    EXPECT_EQ(debugOutput.text(), GetParam().diagnostic);
    expectUnavailable(*d, *bridge);
}

// Parts 1 and 2 are named as lacking GPIO, 0 and 5 are unrecognized, and a nonzero status from the
// part-number query fails whatever the part.
INSTANTIATE_TEST_SUITE_P(Bridges, PinworkBridgeTest,
                         testing::Values(BridgeCase{1, 0, L"CP2101 does not support GPIO\n"},
                                         BridgeCase{2, 0, L"CP2102 does not support GPIO\n"},
                                         BridgeCase{0, 0, L"0 as part number is not recognized\n"},
                                         BridgeCase{5, 0, L"5 as part number is not recognized\n"},
                                         BridgeCase{4, 3, L"CP210xRT_GetPartNumber failed\n"}));

TEST_F(PinworkTest, StandbyOnLatchBitTwoOfACp2104)
{
    // Standby on bit 2 means pin id 5 writes mask 4 (1 << 2). Low clears the bit, turning 0x0F
    // into 0x0B, and high sets it back to 0x0F. The port stays open while the driver lives.
    machine.setByte(pinworkKey, L"StandbyPin", 2);
    bridge->latch = 0x0F;
    HANDLE port = openPort();
    IGpioControlDriver* d = create(port);
    EXPECT_TRUE(isOpen(port));
    EXPECT_EQ(d->name(), L"CP2104");
    EXPECT_EQ(debugOutput.text(), L"Controls: StandbyPin\n");

    debugOutput.clear();
    EXPECT_TRUE(d->setPinLow(5));
    EXPECT_EQ(bridge->lastMask, 4);
    EXPECT_EQ(bridge->lastValue, 0);
    EXPECT_EQ(bridge->latch, 0x0B);
    EXPECT_EQ(bridge->lastHandle, port);
    EXPECT_EQ(debugOutput.text(), L"StandbyPin\nmask = 4, set = 0\n");

    EXPECT_TRUE(d->setPinHigh(5));
    EXPECT_EQ(bridge->lastMask, 4);
    EXPECT_EQ(bridge->lastValue, 4);
    EXPECT_EQ(bridge->latch, 0x0F);

    driver.reset();
    EXPECT_FALSE(isOpen(port)) << "deleting the driver closes its port";
}

struct PinCase
{
    GpioPinId pin;
    BYTE bit;
};

TEST_F(PinworkTest, EachOutputPinDrivesOnlyItsOwnLatchBit)
{
    configurePins(3, 0, 1, 2); // core, reset, standby, antenna
    bridge->partNumber = 3;
    IGpioControlDriver* d = create(openPort());
    EXPECT_EQ(d->name(), L"CP2103");
    EXPECT_EQ(debugOutput.text(), L"Controls: CorePin ResetPin StandbyPin AntennaPin\n");

    // configurePins takes bits in the order core, reset, standby, antenna, so pin ids 6, 4 and 5
    // map to bits 3, 0 and 1 here.
    const PinCase pins[] = {{6, 3}, {4, 0}, {5, 1}};
    for (const PinCase& p : pins)
    {
        SCOPED_TRACE(p.pin);
        // Starting from all bits set and then from none shows that each write changes only its own
        // bit. For example, low on bit 3 leaves 0x07, and high on bit 3 gives 0x08.
        bridge->latch = 0x0F;
        EXPECT_TRUE(d->setPinLow(p.pin));
        EXPECT_EQ(bridge->latch, 0x0F & ~(1 << p.bit));
        bridge->latch = 0;
        EXPECT_TRUE(d->setPinHigh(p.pin));
        EXPECT_EQ(bridge->latch, 1 << p.bit);
    }
}

TEST_F(PinworkTest, TheAntennaPinIsReadFromItsLatchBitAndNeverWritten)
{
    // The antenna on bit 3 is read as pin id 0. Latch 0x08 has bit 3 set, so the state is 1; 0x07
    // has it clear, so the state is 0.
    machine.setByte(pinworkKey, L"AntennaPin", 3);
    IGpioControlDriver* d = create(openPort());
    bridge->latch = 0x08;
    debugOutput.clear();

    std::uint8_t state = 0;
    EXPECT_TRUE(d->readPin(0, &state));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(debugOutput.text(), L"AntennaPin\nbit = 0, pin = 3, latch = 0x8, state = 1\n");

    bridge->latch = 0x07;
    EXPECT_TRUE(d->readPin(0, &state));
    EXPECT_EQ(state, 0);

    // No place for the state: refused before the bridge is asked.
    const auto reads = bridge->reads;
    EXPECT_FALSE(d->readPin(0, nullptr));
    EXPECT_EQ(bridge->reads, reads);

    debugOutput.clear();
    // Pin id 0 is the antenna input, so the write is refused before the bridge is reached.
    EXPECT_FALSE(d->setPinHigh(0));
    EXPECT_EQ(debugOutput.text(), L"Writing to the output pin prohibited.\n");
    EXPECT_EQ(bridge->writes, 0u);
}

struct BadSetting
{
    const char* what;
    DWORD type;
    std::string data;
};

TEST_F(PinworkTest, AnUnusableSettingLeavesThePinUnconfigured)
{
    // Each value is rejected: a bit above 3, more than one byte, a REG_DWORD and an empty value.
    // The reset pin therefore stays unconfigured and creation lists no controls.
    const BadSetting settings[] = {{"bit above 3", REG_BINARY, std::string(1, '\7')},
                                   {"two bytes", REG_BINARY, std::string("\1\0", 2)},
                                   {"a number", REG_DWORD, std::string("\1\0\0\0", 4)},
                                   {"empty", REG_BINARY, std::string()}};
    for (const BadSetting& s : settings)
    {
        SCOPED_TRACE(s.what);
        machine.set(pinworkKey, L"ResetPin", s.type, s.data.data(), s.data.size());
        debugOutput.clear();
        IGpioControlDriver* d = create(openPort());
        EXPECT_EQ(debugOutput.text(), L"Controls:\n");
        debugOutput.clear();
        EXPECT_FALSE(d->setPinHigh(4));
        EXPECT_EQ(debugOutput.text(), L"ResetPin not defined in registry or not supported\n");
        std::uint8_t state = 9;
        EXPECT_FALSE(d->readPin(4, &state));
        // A refused read leaves the caller's state as it was, unlike the unavailable driver, which
        // zeroes it.
        EXPECT_EQ(state, 9);
        EXPECT_EQ(bridge->writes + bridge->reads, 0u);
    }
}

TEST_F(PinworkTest, AnUnknownPinIdIsRefused)
{
    configurePins(0, 1, 2, 3);
    IGpioControlDriver* d = create(openPort());
    debugOutput.clear();
    // Pin id 2 is none of the ids used here (0, 4, 5, 6), so it is refused and reported by its bit
    // number.
    EXPECT_FALSE(d->setPinHigh(2));
    EXPECT_EQ(debugOutput.text(), L"bit 2 not defined in registry or not supported\n");
    std::uint8_t state = 9;
    EXPECT_FALSE(d->readPin(7, &state));
    EXPECT_EQ(state, 9);
    // notify still succeeds on a driver that has just refused an unknown pin.
    EXPECT_TRUE(d->notify());
}

TEST_F(PinworkTest, ABridgeFailureFailsTheOperation)
{
    configurePins(0, 1, 2, 3);
    IGpioControlDriver* d = create(openPort());
    // A nonzero latch status makes the bridge fail, so each write and read returns false and the
    // state is left as it was.
    bridge->latchStatus = 1;
    EXPECT_FALSE(d->setPinHigh(5));
    EXPECT_FALSE(d->setPinLow(5));
    std::uint8_t state = 9;
    EXPECT_FALSE(d->readPin(0, &state));
    EXPECT_EQ(state, 9);
}

} // namespace
} // namespace VnTest
