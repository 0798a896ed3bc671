// The chipset on a scripted chip port: the read strategy that the registry chooses, the data
// path and its stored failures, and the order of activation and deactivation as the port sees
// it (pin requests of the device driver, the query, the reader's reads).

#include "Navtask/Hal/ChipsetBase.h"
#include "Navtask/Hal/Generic/GpioControlDriver.h"
#include "Navtask/Hal/Generic/UartChipset.h"
#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/InfoSentences.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/ChipsetFakes.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::ChipPort;
using VnTest::pattern;

typedef ChipPort::Event Event;

// Far beyond what any step takes; only a stuck call comes near it.
constexpr DWORD PROMPTLY_MS = 2000;
// What a sleep may fall short of its time under Wine, ms.
constexpr double SLEEP_SLACK_MS = 1;

class Chipset : public testing::Test
{
protected:
    // The scripted port answers the identification query with the chip answer for this value;
    // activation checks read that answer.
    Chipset() { port->answerWith(0x200D87F1); }

    void TearDown() override
    {
        // Both driver singletons are destroyed, so the next test builds fresh drivers from its own
        // registry values.
        GpioDriverSingleton::destroyInstance();
        GpsDriverSingleton::destroyInstance();
    }

    void setType(std::uint32_t type)
    {
        machine.set(READ_STRATEGY_KEY, READ_STRATEGY_TYPE, REG_DWORD, &type, sizeof type);
    }

    template <typename C = ChipsetBase> std::unique_ptr<IChipset> activated()
    {
        // The unique_ptr<C> owns the chipset until activate returns, so a throwing activate still
        // deletes it.
        std::unique_ptr<C> made(new C(core, port, driver));
        made->activate(nullptr, nullptr);
        return std::unique_ptr<IChipset>(made.release());
    }

    // The next bytes the main thread takes through the public data path.
    Bytes receive(IChipset& chipset)
    {
        if (WaitForSingleObject(chipset.dataReadyEvent(), PROMPTLY_MS) != WAIT_OBJECT_0)
        {
            return Bytes();
        }
        chipset.doRead();
        return *chipset.currentBuffer();
    }

    // Waits until the reader has read the port a few times.
    void letTheReaderRead(DWORD mainThread)
    {
        // Polls every 5 ms until the reader thread has read three times or PROMPTLY_MS has passed.
        // It returns silently on timeout, so callers check the counts themselves. The unsigned
        // subtraction also holds when the tick count wraps.
        const DWORD began = GetTickCount();
        while (readerReads(port->events(), mainThread) < 3 && GetTickCount() - began < PROMPTLY_MS)
        {
            Sleep(5);
        }
    }

    // Counts the reads made off the main thread. Identification reads happen on the main thread
    // during activate, so only the reader thread's reads are counted.
    static std::size_t readerReads(const std::vector<Event>& events, DWORD mainThread)
    {
        std::size_t reads = 0;
        for (const Event& e : events)
        {
            reads += e.kind == Event::read && e.thread != mainThread ? 1 : 0;
        }
        return reads;
    }

    VnTest::MachineKeyOverride machine{L"Chipset"};
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    boost::shared_ptr<ChipPort> port{new ChipPort};
    boost::shared_ptr<VnTest::FakePinDriver> driver{new VnTest::FakePinDriver};
};

TEST_F(Chipset, TheRegistryChoosesTheReadStrategyAndItsSettings)
{
    struct Case
    {
        const char* what;
        bool typeSet;
        std::uint32_t type;
        const wchar_t* line; // null: refused
    };
    // With no key the buffer size is 512. Type 0 takes its size of 100 from subkey 0. Types 1 and
    // 2 log their strategy names. Type 3 is refused.
    const Case cases[] = {
        {"no key", false, 0, L"Read buffer size: 512 bytes"},
        {"type 0", true, 0, L"Read buffer size: 100 bytes"},
        {"type 1", true, 1, L"ReadChipsetUponEvRxCharThreadStrategy"},
        {"type 2", true, 2, L"ReadChipsetUponEventThreadStrategy"},
        {"type 3", true, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VnTest::MachineKeyOverride settings(std::wstring(L"Strategy") + wchar_t(L'0' + c.type));
        if (c.typeSet)
        {
            const DWORD size = 100;
            settings.set(std::wstring(READ_STRATEGY_KEY) + L"\\0", READ_BUFFER_SIZE, REG_DWORD,
                         &size, sizeof size);
            settings.setString(std::wstring(READ_STRATEGY_KEY) + L"\\2", EVENT_NAME,
                               L"VnChipsetTestEvent");
            settings.set(READ_STRATEGY_KEY, READ_STRATEGY_TYPE, REG_DWORD, &c.type, sizeof c.type);
        }
        VnTest::CapturedLogs logs({"navtask"}, 1200);
        if (c.line == nullptr)
        {
            try
            {
                ChipsetBase chipset(core, port, driver);
                ADD_FAILURE() << "made";
            }
            catch (const HalException& refused)
            {
                // A refused type is a configuration error with no Windows error code.
                EXPECT_EQ(refused.code(), HAL_ERROR_CONFIGURATION);
                EXPECT_EQ(refused.nativeError(), 0u);
            }
            continue;
        }
        ChipsetBase chipset(core, port, driver);
        // Each construction logs the chosen setting exactly once.
        EXPECT_EQ(logs.count(c.line), 1);
    }
}

TEST_F(Chipset, TheSingletonsFailuresPassThroughConstruction)
{
    VnTest::DeviceIoFake devices;
    devices.missing.insert(L"GPS1:");
    const boost::shared_ptr<Vantrel::Navtask::IPropertyBag> bag;
    // Built from a null property bag, the chipset opens its ports through the singletons. The Open
    // failure of the missing GPS1: port comes out unchanged, with the GPS singleton's own text.
    EXPECT_EQ(VnTest::failureOf([&] { ChipsetBase chipset(core, bag); }),
              "\nExpression 'tmp->Open( settings.readString(GPS_COM_PORT_PROPERTY, "
              "GPS_COM_PORT_DEFAULT).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | "
              "FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed in '.\\Hal\\GpsDriverSingleton', "
              "line: 30");

    // Now GPS1: opens, and the GPIO port named by GpsControlPort is missing, so the GPIO
    // singleton's failure comes through instead.
    devices.missing = {L"gpioctl"};
    machine.setString(L"Software\\Vantrel\\Navtask", L"GpsControlPort", L"gpioctl");
    EXPECT_EQ(VnTest::failureOf([&] { ChipsetBase chipset(core, bag); }),
              "\nExpression 'driver->Open( gpioPortName.c_str(), GENERIC_READ | GENERIC_WRITE, "
              "FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed in "
              "'.\\Hal\\GpioDriverSingleton', line: 81");
}

TEST_F(Chipset, ReadCopiesWhatFitsAndReportsTheFullSize)
{
    std::unique_ptr<IChipset> chipset = activated();
    VnTest::CapturedLogs logs({"navtask"}, 1400);
    port->queueBytes(pattern(25));
    ASSERT_EQ(WaitForSingleObject(chipset->dataReadyEvent(), PROMPTLY_MS), WAIT_OBJECT_0);
    std::uint8_t buffer[12] = {};
    // Only 10 of the 25 bytes are copied, and bytes 10 and 11 keep their zeros. lastReadSize still
    // reports all 25, and a single log line asks for a larger buffer.
    chipset->read(buffer, 10);
    EXPECT_EQ(Bytes(buffer, buffer + 12),
              []
              {
                  Bytes expected = pattern(10);
                  expected.resize(12);
                  return expected;
              }());
    EXPECT_EQ(chipset->lastReadSize(), 25u);
    EXPECT_EQ(logs.count(L"Need to increase calling buffer size"), 1);

    port->queueBytes(pattern(8, 25));
    ASSERT_EQ(WaitForSingleObject(chipset->dataReadyEvent(), PROMPTLY_MS), WAIT_OBJECT_0);
    chipset->read(buffer, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + 8), pattern(8, 25));
    EXPECT_EQ(chipset->lastReadSize(), 8u);
    // 8 bytes fit into 12, so no further log line is written.
    EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(Chipset, AFailureTheReaderStoredIsThrownOnceByTheNextCallWhichDoesNothing)
{
    std::unique_ptr<IChipset> chipset = activated();
    const std::size_t before = port->bytesWritten().size();
    // The reader thread stores this failure instead of throwing it on its own thread.
    port->queueReadError(ERROR_GEN_FAILURE);
    ASSERT_EQ(WaitForSingleObject(chipset->dataReadyEvent(), PROMPTLY_MS), WAIT_OBJECT_0);
    const Bytes bytes = pattern(4);
    try
    {
        // The stored failure comes out as HAL_ERROR_READ with the native error. The write then
        // sends nothing.
        chipset->write(bytes.data(), 4);
        ADD_FAILURE() << "written";
    }
    catch (const HalException& stored)
    {
        EXPECT_EQ(stored.code(), HAL_ERROR_READ);
        EXPECT_EQ(stored.nativeError(), static_cast<std::uint32_t>(ERROR_GEN_FAILURE));
    }
    EXPECT_EQ(port->bytesWritten().size(), before);
    // The failure was thrown once, so this write goes through.
    chipset->write(bytes.data(), 4);
    const Bytes written = port->bytesWritten();
    EXPECT_EQ(Bytes(written.begin() + before, written.end()), bytes);
}

TEST_F(Chipset, ActivationPulsesStandbyIdentifiesAndOnlyThenReads)
{
    const DWORD mainThread = GetCurrentThreadId();
    // The real GPIO driver over the scripted port, so pin requests show up as port events
    // alongside the reads and writes.
    boost::shared_ptr<IGpioControlDriver> device(new Generic::GpioControlDriver(port));
    ChipsetBase chipset(core, port, device);
    chipset.activate(nullptr, nullptr);
    // The version sentence carries the model and revision found during identification.
    EXPECT_EQ(infoSentences().versionSentence(),
              std::string("$PVNOR,VER,") + VN_PROJECT_VERSION + ",KR5100,A1,");
    letTheReaderRead(mainThread);

    const std::vector<Event> events = port->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Event::pinRequest);
    EXPECT_EQ(events[0].pin, GPIO_PIN_STANDBY);
    EXPECT_EQ(events[0].value, 0u);
    EXPECT_EQ(events[1].kind, Event::pinRequest);
    EXPECT_EQ(events[1].pin, GPIO_PIN_STANDBY);
    EXPECT_EQ(events[1].value, 1u);
    // Standby goes low, then high at least STANDBY_PULSE_MS later. The next event waits a further
    // STANDBY_WAKE_MS. SLEEP_SLACK_MS allows sleeps that end early.
    EXPECT_GE(events[1].ms - events[0].ms + SLEEP_SLACK_MS, STANDBY_PULSE_MS);
    EXPECT_GE(events[2].ms - events[1].ms + SLEEP_SLACK_MS, STANDBY_WAKE_MS);
    // firstReader starts at events.size(), meaning no reader event seen yet.
    std::size_t query = 0, lastOwn = 0, firstReader = events.size();
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        if (events[i].kind == Event::write && query == 0)
        {
            query = i;
        }
        if (events[i].thread == mainThread && events[i].kind == Event::read)
        {
            lastOwn = i;
        }
        if (events[i].thread != mainThread && firstReader == events.size())
        {
            firstReader = i;
        }
    }
    EXPECT_GT(query, 2u) << "the query follows the drain";
    EXPECT_EQ(events[lastOwn].bytes, VnTest::chipAnswer(0x200D87F1)) << "the answer came last";
    EXPECT_LT(lastOwn, firstReader) << "reading starts after the identification";
    EXPECT_GT(readerReads(events, mainThread), 0u);

    const double stopping = VnTest::nowMs();
    chipset.deactivate();
    const std::vector<Event> after = port->events();
    // Deactivate ends by driving standby low again, at least DEACTIVATE_SETTLE_MS after it began.
    const Event& standby = after.back();
    EXPECT_EQ(standby.kind, Event::pinRequest);
    EXPECT_EQ(standby.pin, GPIO_PIN_STANDBY);
    EXPECT_EQ(standby.value, 0u);
    EXPECT_GE(standby.ms - stopping + SLEEP_SLACK_MS, DEACTIVATE_SETTLE_MS);
    // A later snapshot shows no reads beyond those recorded when deactivate returned, so the
    // reader has stopped.
    EXPECT_EQ(readerReads(after, mainThread), readerReads(port->events(), mainThread));
    // The data-ready event is released on deactivate.
    EXPECT_EQ(chipset.dataReadyEvent(), nullptr);
}

TEST_F(Chipset, AnActiveChipsetDestroyedWithoutDeactivateStopsItsReader)
{
    const DWORD mainThread = GetCurrentThreadId();
    std::unique_ptr<IChipset> chipset = activated();
    letTheReaderRead(mainThread);
    // Destruction alone stops the reader thread; 50 ms later the read count is unchanged.
    chipset.reset();
    const std::size_t reads = readerReads(port->events(), mainThread);
    EXPECT_GT(reads, 0u);
    Sleep(50);
    EXPECT_EQ(readerReads(port->events(), mainThread), reads);
    // The recorded driver calls are exactly those that activate made.
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"low 5", "high 5", "read 0"}))
        << "destruction drives no pin";
}

TEST_F(Chipset, OnlyThePlainChipsetNotifiesTheDriver)
{
    for (bool uart : {false, true})
    {
        SCOPED_TRACE(uart ? "UART" : "plain");
        driver->notifications = 0;
        std::unique_ptr<IChipset> chipset =
            uart ? activated<Generic::UartChipset>() : activated<ChipsetBase>();
        letTheReaderRead(GetCurrentThreadId()); // each pass ends with a notification
        chipset.reset();
        if (uart)
        {
            EXPECT_EQ(driver->notifications, 0);
        }
        else
        {
            // The plain chipset notifies the driver after each reader pass, so three reads give
            // more than one notification. The UART chipset gives none.
            EXPECT_GT(driver->notifications, 1);
        }
    }

    Generic::UartChipset idle(core, port, driver);
    // The stored failure is thrown by the next notifyDriver. The call after that passes and still
    // notifies nothing.
    idle.setHalException(HalException(HAL_ERROR_COMM, 0));
    EXPECT_THROW(idle.notifyDriver(), HalException);
    idle.notifyDriver();
    EXPECT_EQ(driver->notifications, 0);
}

} // namespace
