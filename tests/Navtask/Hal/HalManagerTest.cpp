// The HAL manager on the test's main thread, with a scripted chipset from a fake factory and a
// wake-up timer that records its arguments: the one host event per wait, the commands of the
// hidden window, the NMEA processors by id, the storage streams, start and stop.

#include "Navtask/Hal/HalManager.h"

#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/ReplacingFileStream.h"
#include "support/wine/FakePropertyBag.h"
#include "support/wine/MachineKeyOverride.h"
#include "support/wine/ProgramFolder.h"
#include "tests/Navtask/Hal/ChipsetFakes.h"
#include "tests/Navtask/Hal/HalManagerFakes.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{

using namespace Vantrel::Navtask;
using VnTest::Bytes;

// Far beyond what a wait takes when its event is due; only a stuck wait comes near it.
constexpr DWORD PROMPTLY_MS = 2000;
// A real timer short enough to end a wait that nothing else ends.
constexpr std::uint32_t SHORT_TIMER_MS = 30;
// The shortened shutdown wait of the power manager.
constexpr DWORD SHUTDOWN_WAIT_MS = 300;

// This is registered under "req_pos", and each creation returns a new recording processor.
INmeaProcessor* makeRecordingProcessor()
{
    return new VnTest::RecordingProcessor;
}

// This is registered under "req_broken" so that the processor factory throws, which exercises
// createNmeaProcessor's failure path.
INmeaProcessor* failToMakeProcessor()
{
    throw std::runtime_error("no output");
}

// The process id in the name keeps concurrent test processes off each other's files, and the
// fixture's destructor deletes both files.
std::wstring scratchPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"hal46_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

std::string contents(const std::wstring& path)
{
    // If the file is missing, the stream fails to open and the iterator range is empty, so the
    // result is an empty string.
    std::ifstream file(Hal::toAnsiPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the caller reads it back.
    std::ofstream(Hal::toAnsiPath(path), std::ios::binary) << text;
}

class HalManagerTest : public testing::Test
{
protected:
    // Everything the HalManager constructor takes is wired here, before any test calls make. The
    // factory lambda hands back the fixture's fake, so every chipset is a ScriptedChipset.
    HalManagerTest()
    {
        nmea->Register("req_pos", Loki::Functor<INmeaProcessor*>(&makeRecordingProcessor));
        nmea->Register("req_broken", Loki::Functor<INmeaProcessor*>(&failToMakeProcessor));
        parts.nmeaProcessors = nmea;
        parts.halFactory = [this]() -> IHalFactory& { return factory; };
        // The seam captures the address of timer, which stays valid because hal is reset first in
        // the destructor.
        parts.wakeTimer = timer.seam();
        parts.shutdownWaitMs = SHUTDOWN_WAIT_MS;
        factory.nvPath = scratchPath(L"vndata.bin");
        factory.xeoPath = scratchPath(L"xeo.bin");
    }

    ~HalManagerTest() override
    {
        // The HAL is destroyed first while the factory, timer and files still exist. The priority
        // is then restored because start raises the thread to THREAD_PRIORITY_HIGHEST.
        hal.reset();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        for (const std::wstring& path : {factory.nvPath, factory.xeoPath})
        {
            DeleteFileW(path.c_str());
        }
    }

    // Made with its window; the window's first act, the run-mode evaluation, is taken here.
    void make()
    {
        hal.reset(new HalManager(parts));
        ASSERT_TRUE(hal->createWindow());
        const NAVTASKRL_EVENT first = wait(PROMPTLY_MS);
        ASSERT_EQ(first.code, VNCTEV_RUN_MODE);
        // A freshly made HAL reports run mode 1 first, and every test begins after that event.
        ASSERT_EQ(*static_cast<const std::uint32_t*>(first.data), 1u);
        // Arms and kills made during creation are cleared, so the counts in each test cover only
        // its own waits.
        timer.armed.clear();
        timer.killed.clear();
    }

    NAVTASKRL_EVENT wait(std::uint32_t timeoutMs)
    {
        // The event is zeroed so its code stays VNCTEV_NONE when the wait fills in nothing.
        NAVTASKRL_EVENT event = {};
        hal->waitForEvents(event, timeoutMs);
        return event;
    }

    // A wait that nothing but the short real timer ends.
    NAVTASKRL_EVENT waitShortly()
    {
        // The change persists for the rest of the test, while the recorded delay remains the one
        // that was asked for.
        timer.realDelayMs = SHORT_TIMER_MS;
        return wait(PROMPTLY_MS);
    }

    void post(const wchar_t* command) { PostMessageW(*hal, VnTest::commandMessage(command), 0, 0); }

    std::uint32_t runModeOf(const NAVTASKRL_EVENT& event)
    {
        EXPECT_EQ(event.code, VNCTEV_RUN_MODE);
        // 0xFFFFFFFF matches none of the expected commands, so a wrong event fails both checks
        // without its data being read as a run mode.
        return event.code == VNCTEV_RUN_MODE ? *static_cast<const std::uint32_t*>(event.data)
                                             : 0xFFFFFFFF;
    }

    VnTest::MachineKeyOverride machine{L"HalManagerTest"};
    boost::shared_ptr<NmeaProcessorFactory> nmea = boost::make_shared<NmeaProcessorFactory>();
    VnTest::FakeHalFactory factory;
    VnTest::RecordingWakeTimer timer;
    HalManagerParts parts;
    std::unique_ptr<HalManager> hal;
};

TEST_F(HalManagerTest, TheWindowIsAHiddenTopLevelPopUpOfItsOwnClass)
{
    make();
    wchar_t className[64] = {};
    GetClassNameW(*hal, className, 64);
    EXPECT_STREQ(className, L"Vantrel.Navtask.Manager");
    EXPECT_EQ(GetParent(*hal), nullptr);
    EXPECT_FALSE(IsWindowVisible(*hal));
    const LONG_PTR style = GetWindowLongPtrW(*hal, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    // WS_EX_WINDOWEDGE is the only extended style tolerated; any other bit fails the check.
    EXPECT_EQ(GetWindowLongPtrW(*hal, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_WINDOWEDGE), 0);
    EXPECT_EQ(GetClassLongPtrW(*hal, GCL_STYLE), CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS);
}

// The selection runs in the constructor: a refused configuration makes no HAL manager.
TEST_F(HalManagerTest, ARefusedConfigurationMakesNoHalManager)
{
    // The static factory is made on the first call and kept for the process. The "custom"
    // configuration makes HalManager's constructor throw "Unsupported configuration".
    parts.halFactory = []() -> IHalFactory&
    {
        VnTest::FakePropertyBag settings;
        settings.strings[L"Configuration"] = L"custom";
        static std::unique_ptr<IHalFactory> chosen = makeConfiguredHalFactory(settings);
        return *chosen;
    };
    try
    {
        HalManager refused(parts);
        FAIL() << "made";
    }
    catch (const std::runtime_error& failure)
    {
        EXPECT_STREQ(failure.what(), "Unsupported configuration");
    }
}

// The cases show the clamping: 7000 and the largest 32-bit value arm 5000, 4999 and 1 arm as
// given, and 0 arms 1. The 30 ms real delay keeps each case short.
TEST_F(HalManagerTest, TheWakeUpDelayIsCappedAndADueDeadlineArmsTheShortestDelay)
{
    make();
    timer.realDelayMs = SHORT_TIMER_MS;
    const struct
    {
        std::uint32_t timeoutMs;
        std::uint32_t armedMs;
    } cases[] = {{7000, 5000}, {5000, 5000}, {4999, 4999}, {1, 1}, {0, 1}, {0xFFFFFFFF, 5000}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.timeoutMs);
        timer.armed.clear();
        EXPECT_EQ(wait(row.timeoutMs).code, VNCTEV_TIMEOUT);
        ASSERT_EQ(timer.armed.size(), 1u);
        EXPECT_EQ(timer.armed[0].delayMs, row.armedMs);
        EXPECT_EQ(timer.armed[0].resolutionMs, WAKE_UP_RESOLUTION_MS);
    }
    // A timer that fired is not killed.
    EXPECT_TRUE(timer.killed.empty());
}

TEST_F(HalManagerTest, TheRealTimerEndsAWaitWithNothingElseToDo)
{
    make();
    const DWORD began = GetTickCount();
    // With realDelayMs at 0, the real 100 ms timer ends the wait, and the lower bound of 80 allows
    // for tick granularity.
    EXPECT_EQ(wait(100).code, VNCTEV_TIMEOUT);
    const DWORD took = GetTickCount() - began;
    EXPECT_GE(took, 80u);
    EXPECT_LT(took, PROMPTLY_MS);
}

TEST_F(HalManagerTest, EachCommandAimedAtTheWindowBecomesItsRunModeCommand)
{
    make();
    const struct
    {
        const wchar_t* message;
        std::uint32_t command;
    } cases[] = {{L"Vantrel.Navtask.Start.Periodic", 2},
                 {L"Vantrel.Navtask.Stop.All", 0},
                 {L"Vantrel.Navtask.Stop.Periodic", 3},
                 {L"Vantrel.Navtask.Start.CollectEphemeris", 4}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.message)));
        // Each row is a separate post and wait, so each event carries exactly that row's command
        // value.
        post(row.message);
        EXPECT_EQ(runModeOf(wait(PROMPTLY_MS)), row.command);
        // The timer that did not fire is killed; none stays armed between waits.
        EXPECT_EQ(timer.killed.size(), timer.armed.size());
    }
}

// The command library's x64 build, beside the tests, called by a second process.
TEST_F(HalManagerTest, ACommandBroadcastByAnotherProcessGivesTheRunModeEvent)
{
    make();
    const struct
    {
        const wchar_t* call;
        std::uint32_t command;
    } cases[] = {{L"HlvnGps_StartPeriodicReq", 2}, {L"HlvnGps_StopAllReq", 0}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.call)));
        // The export is run through rundll32 in a separate process, so the command arrives as a
        // broadcast from outside this process.
        std::wstring commandLine =
            L"rundll32.exe " + VnTest::programFolder() + L"Cmdbridge.dll," + row.call;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        NAVTASKRL_EVENT event = {};
        const DWORD began = GetTickCount();
        // Timer events pass while the other process starts.
        do
        {
            // Waits that end on a timeout are skipped for up to 30 s while the other process
            // starts.
            event = wait(1000);
        } while (event.code == VNCTEV_TIMEOUT && GetTickCount() - began < 30000);
        EXPECT_EQ(runModeOf(event), row.command);
        // The child is waited for before its handles are closed, so the next row cannot overlap
        // it.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

TEST_F(HalManagerTest, TheLastProducerOfAWaitStepWins)
{
    make();
    // Both commands are queued before a single wait, so one run-mode event carries the later
    // value, 3. The following wait ends only on the timer, which shows the earlier command was not
    // kept for later.
    post(L"Vantrel.Navtask.Start.Periodic");
    post(L"Vantrel.Navtask.Stop.Periodic");
    EXPECT_EQ(runModeOf(wait(PROMPTLY_MS)), 3u);
    EXPECT_EQ(waitShortly().code, VNCTEV_TIMEOUT);
}

TEST_F(HalManagerTest, CommandsToAnotherWindowOrTheThreadAreIgnored)
{
    make();
    // Window and thread messages that are not aimed at the HAL window must not end the wait: only
    // the short timer does.
    const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 0, 0, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    const UINT start = VnTest::commandMessage(L"Vantrel.Navtask.Start.Periodic");
    const UINT close = VnTest::commandMessage(L"Vantrel.Navtask.Close");
    PostMessageW(other, start, 0, 0);
    PostMessageW(other, close, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), start, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), close, 0, 0);
    EXPECT_EQ(waitShortly().code, VNCTEV_TIMEOUT);
    DestroyWindow(other);
}

TEST_F(HalManagerTest, CloseHandsOnTheQuitTextOnce)
{
    make();
    VnTest::CapturedLogs logs({"navtask"}, 1200);
    post(L"Vantrel.Navtask.Close");
    const NAVTASKRL_EVENT closed = wait(PROMPTLY_MS);
    ASSERT_EQ(closed.code, VNCTEV_CONTROL_TEXT);
    // The length 13 is the 12 characters of "$pvnctr,quit" plus the terminating null.
    EXPECT_EQ(closed.length, 13);
    EXPECT_STREQ(static_cast<const char*>(closed.data), "$pvnctr,quit");
    EXPECT_EQ(logs.count(L"Received external close signal"), 1);

    // The second close and the WM_CLOSE both reach onClose, giving 3 log lines with the first, but
    // no second quit text comes.
    post(L"Vantrel.Navtask.Close");
    PostMessageW(*hal, WM_CLOSE, 0, 0);
    EXPECT_EQ(waitShortly().code, VNCTEV_TIMEOUT);
    EXPECT_EQ(logs.count(L"Manager::onClose()"), 3);
    EXPECT_TRUE(IsWindow(*hal)); // WM_CLOSE does not destroy it
}

TEST_F(HalManagerTest, WindowCloseAlsoHandsOnTheQuitText)
{
    make();
    PostMessageW(*hal, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait(PROMPTLY_MS).code, VNCTEV_CONTROL_TEXT);
}

TEST_F(HalManagerTest, ATimerThatFiresJustAfterAnotherEventWakesTheNextWaitAtOnce)
{
    make();
    // The kill that follows the run-mode event sets the event late. The next wait arms a real 5000
    // ms timer, so ending in under 1000 ms can only come from that leftover signal.
    timer.firesLate = true;
    post(L"Vantrel.Navtask.Stop.All");
    EXPECT_EQ(runModeOf(wait(PROMPTLY_MS)), 0u);
    timer.firesLate = false;
    const DWORD began = GetTickCount();
    EXPECT_EQ(wait(5000).code, VNCTEV_TIMEOUT);
    EXPECT_LT(GetTickCount() - began, 1000u);
}

// Nothing arms one, but a window timer on the HAL window ends a wait too, and only once.
TEST_F(HalManagerTest, TheWindowTimerGivesTheTimerEventAndIsKilled)
{
    make();
    // The 10 ms window timer ends the first wait quickly. The second wait lasts at least 250 ms of
    // the 300 ms real timer, which shows the window timer was killed after the first wait and did
    // not fire again.
    ASSERT_NE(SetTimer(*hal, 200, 10, nullptr), 0u);
    DWORD began = GetTickCount();
    EXPECT_EQ(wait(5000).code, VNCTEV_TIMEOUT);
    EXPECT_LT(GetTickCount() - began, 1000u);
    timer.realDelayMs = 300;
    began = GetTickCount();
    EXPECT_EQ(wait(5000).code, VNCTEV_TIMEOUT);
    EXPECT_GE(GetTickCount() - began, 250u);
}

TEST_F(HalManagerTest, ATimerThatCannotBeArmedThrowsBeforeWaiting)
{
    make();
    // The arm returns 0 as its id, and waitForEvents throws a runtime_error before any wait takes
    // place.
    timer.failNext = true;
    NAVTASKRL_EVENT event = {};
    try
    {
        hal->waitForEvents(event, 10);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& failure)
    {
        EXPECT_NE(std::string(failure.what()).find("failed in '.\\HalManager', line: 386"),
                  std::string::npos);
    }
}

TEST_F(HalManagerTest, AStoppedLoopGivesTheQuitTextOnceAndThenNothing)
{
    make();
    // A WM_QUIT in the queue gives the quit text once, and every later wait leaves the zeroed
    // event as VNCTEV_NONE.
    PostQuitMessage(0);
    EXPECT_EQ(wait(PROMPTLY_MS).code, VNCTEV_CONTROL_TEXT);
    EXPECT_EQ(wait(PROMPTLY_MS).code, VNCTEV_NONE);
}

TEST_F(HalManagerTest, ChipBytesArriveAsOneEventPerBufferAndAnEmptyBufferEndsNoWait)
{
    make();
    hal->start();
    // Start asks the factory for exactly one chipset, which the test then feeds directly.
    ASSERT_EQ(factory.made.size(), 1u);
    VnTest::ScriptedChipset& chipset = *factory.made[0];
    chipset.deliver({1, 2, 3});
    const NAVTASKRL_EVENT data = wait(PROMPTLY_MS);
    ASSERT_EQ(data.code, VNCTEV_CHIPSET_DATA);
    ASSERT_EQ(data.length, 3);
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(data.data),
                    static_cast<const std::uint8_t*>(data.data) + 3),
              Bytes({1, 2, 3}));
    // An empty buffer still counts as read, but it produces no data event, so only the short timer
    // ends the wait.
    chipset.deliver({});
    EXPECT_EQ(waitShortly().code, VNCTEV_TIMEOUT);
    hal->stop();
}

TEST_F(HalManagerTest, ABufferBeyondTheEventLengthGoesOutInPiecesWithoutLosingAByte)
{
    make();
    hal->start();
    // The event length is 16 bits, so 70000 bytes go out as 65535 and 4465 before the next
    // buffer's single byte. The i * 7 pattern makes any reordering or loss visible.
    Bytes big(65535 + 4465);
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    factory.made[0]->deliver(big);
    factory.made[0]->deliver({9});
    Bytes received;
    std::vector<std::uint16_t> lengths;
    while (received.size() < big.size() + 1)
    {
        const NAVTASKRL_EVENT event = wait(PROMPTLY_MS);
        ASSERT_EQ(event.code, VNCTEV_CHIPSET_DATA);
        const auto* bytes = static_cast<const std::uint8_t*>(event.data);
        received.insert(received.end(), bytes, bytes + event.length);
        lengths.push_back(event.length);
    }
    big.push_back(9);
    EXPECT_EQ(received, big);
    EXPECT_EQ(lengths, (std::vector<std::uint16_t>{65535, 4465, 1}));
    hal->stop();
}

TEST_F(HalManagerTest, AReaderFailureBecomesTheFatalEvent)
{
    make();
    hal->start();
    VnTest::CapturedLogs logs({"navtask"}, 1200);
    // An error on the read path ends the wait with VNCTEV_HAL_FATAL_ERROR, and the exception and
    // the chosen code are each logged once.
    factory.made[0]->setHalException(Hal::HalException(Hal::HAL_ERROR_READ, 5));
    EXPECT_EQ(wait(PROMPTLY_MS).code, VNCTEV_HAL_FATAL_ERROR);
    EXPECT_EQ(logs.count(L"Caught exception: "), 1);
    EXPECT_EQ(logs.count(L"HalManager::onExceptionCaught() Setting event code to "
                         L"VNCTEV_HAL_FATAL_ERROR"),
              1);
    hal->stop();
}

TEST_F(HalManagerTest, NmeaProcessorsAreKeptByIdsThatAreNeverGivenTwice)
{
    make();
    VnTest::CapturedLogs logs({"navtask"}, 1200);
    // Ids count up from 0, and failed creations use none, so the next success gets 2.
    EXPECT_EQ(hal->createNmeaProcessor("req_pos"), 0u);
    EXPECT_EQ(hal->createNmeaProcessor("req_pos"), 1u);
    EXPECT_EQ(hal->createNmeaProcessor("req_unknown"), HalManager::NO_NMEA_PROCESSOR);
    EXPECT_EQ(hal->createNmeaProcessor("req_broken"), HalManager::NO_NMEA_PROCESSOR);
    EXPECT_EQ(hal->createNmeaProcessor("req_pos"), 2u);
    EXPECT_EQ(logs.count(L"Unable to create Nmea Writer for type req_unknown"), 1);
    EXPECT_EQ(logs.count(L"Unable to create Nmea Writer"), 1);

    const auto first = hal->nmeaProcessor(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, hal->nmeaProcessor(1));
    // Releasing removes the id, so a second release fails and looking it up throws a HalException.
    // The id is not reused: the next creation gets 3, not 1.
    EXPECT_TRUE(hal->releaseNmeaProcessor(1));
    EXPECT_FALSE(hal->releaseNmeaProcessor(1));
    try
    {
        hal->nmeaProcessor(1);
        FAIL() << "no exception";
    }
    catch (const Hal::HalException& failure)
    {
        EXPECT_EQ(failure.code(), 9u);
        EXPECT_EQ(failure.nativeError(), 0u);
    }
    EXPECT_EQ(hal->createNmeaProcessor("req_pos"), 3u);
}

TEST_F(HalManagerTest, OneStoredDataStreamIsCachedUntilItsRelease)
{
    make();
    // While the file is missing, nothing is cached, so each request asks the factory again, giving
    // a count of 2.
    EXPECT_EQ(hal->nvRamReader(), nullptr); // no file yet, and nothing kept
    EXPECT_EQ(hal->nvRamReader(), nullptr);
    EXPECT_EQ(factory.nvReaders, 2);
    writeFile(factory.nvPath, "old");
    {
        const auto reader = hal->nvRamReader();
        ASSERT_NE(reader, nullptr);
        // With the file present, the second request returns the cached reader without opening a
        // new one, so the count reaches only 3.
        EXPECT_EQ(hal->nvRamReader(), reader);
        EXPECT_EQ(hal->nvRamWriter(), nullptr); // the reader is held
        EXPECT_EQ(factory.nvReaders, 3);
        EXPECT_EQ(factory.nvWriters, 0);
    }
    hal->releaseNvRam();

    const auto writer = hal->nvRamWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(hal->nvRamReader(), nullptr); // the writer is held
    *writer << "new";
    EXPECT_EQ(contents(factory.nvPath), "old"); // not before the release
    hal->releaseNvRam();
    EXPECT_EQ(contents(factory.nvPath), "new");
}

TEST_F(HalManagerTest, AWriteThatIsDiscardedOrFailsLeavesTheStoredFile)
{
    make();
    writeFile(factory.nvPath, "old");
    *hal->nvRamWriter() << "half";
    // Discarding drops the pending content, and the stored file keeps "old".
    hal->discardNvRam();
    EXPECT_EQ(contents(factory.nvPath), "old");

    const auto writer = hal->nvRamWriter();
    *writer << "bad";
    // A stream in a failed state makes the release keep the old file and remove its temporary
    // file.
    writer->setstate(std::ios::badbit);
    hal->releaseNvRam();
    EXPECT_EQ(contents(factory.nvPath), "old");
    EXPECT_EQ(GetFileAttributesW(Hal::ReplacingFileStream::temporaryPath(factory.nvPath).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(HalManagerTest, ThePredictedOrbitStreamIsCachedUntilItsRelease)
{
    make();
    writeFile(factory.xeoPath, "orbits");
    const auto reader = hal->xeoReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(hal->xeoReader(), reader);
    EXPECT_EQ(factory.xeoReaders, 1);
    hal->releaseXeo();
    // After the release, a new request opens a new stream, and the factory count rises to 2.
    EXPECT_NE(hal->xeoReader(), reader);
    EXPECT_EQ(factory.xeoReaders, 2);
}

TEST_F(HalManagerTest, ItsFactoryFaceHandsOutTheHeldPartsAndRefusesStreams)
{
    make();
    IHalFactory& face = *hal;
    const IHalFactory::Bag bag;
    // Before start, the HAL holds no parts, so every part request through its factory face returns
    // null.
    EXPECT_EQ(face.msTimer(bag), nullptr);
    EXPECT_EQ(face.createChipset(bag), nullptr);
    EXPECT_EQ(face.realTimeClock(bag), nullptr);
    EXPECT_EQ(face.auxiliaryPartA(bag), nullptr);
    EXPECT_EQ(face.auxiliaryPartB(bag), nullptr);
    EXPECT_EQ(face.auxiliaryPartC(nullptr, nullptr), nullptr);
    const struct
    {
        boost::function<void()> call;
        const char* text;
    } refused[] = {{[&] { face.nvRamReader(bag); }, "Use IHalManager::nvRamReader instead"},
                   {[&] { face.nvRamWriter(bag); }, "Use IHalManager::nvRamWriter instead"},
                   {[&] { face.xeoReader(bag); }, "Use IHalManager::xeoReader instead"}};
    for (const auto& row : refused)
    {
        try
        {
            row.call();
            ADD_FAILURE() << row.text;
        }
        catch (const std::runtime_error& failure)
        {
            EXPECT_STREQ(failure.what(), row.text);
        }
    }
    hal->start();
    // While started, the face hands out the chipset the fake made, plus a timer, and after stop
    // both are null again.
    EXPECT_EQ(face.createChipset(bag), factory.made[0]);
    EXPECT_NE(face.msTimer(bag), nullptr);
    hal->stop();
    EXPECT_EQ(face.createChipset(bag), nullptr);
    EXPECT_EQ(face.msTimer(bag), nullptr);
}

TEST_F(HalManagerTest, StartActivatesTheNewPartsAndStopReleasesThemEveryTime)
{
    make();
    VnTest::CapturedLogs logs({"navtask", "cpuLoad"}, 1200);
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE(cycle);
        factory.steps.clear();
        hal->start();
        ASSERT_EQ(factory.made.size(), 1u);
        EXPECT_EQ(factory.steps, std::vector<std::string>{"activate"});
        EXPECT_NE(factory.made[0]->activatedWith, nullptr);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
        const boost::weak_ptr<VnTest::ScriptedChipset> made = factory.made[0];
        // The test drops its own reference so the HAL holds the last one, and stop must then
        // deactivate and destroy the chipset.
        factory.made.clear();
        EXPECT_TRUE(hal->stop());
        // Deactivated, then let go by the HAL, which held it last.
        EXPECT_EQ(factory.steps, (std::vector<std::string>{"activate", "deactivate", "destroyed"}));
        EXPECT_TRUE(made.expired());
    }
    // Each cycle's start logs the thread id and counter frequency once, giving 2 over two cycles.
    EXPECT_EQ(logs.count(L"HalManager thread id "), 2);
    EXPECT_EQ(logs.count(L"High performance counter frequency [tick/sec]: "), 2);
}

TEST_F(HalManagerTest, AFailingStepOfStopSkipsTheRestAndIsLogged)
{
    make();
    hal->start();
    // Deactivation now throws; stop still returns true, logs the failure and skips the steps after
    // it.
    factory.made[0]->deactivateFails = true;
    VnTest::CapturedLogs logs({"navtask", "cpuLoad"}, 1200);
    EXPECT_TRUE(hal->stop());
    EXPECT_EQ(logs.count(L"pin request failed during shutdown"), 1);
    EXPECT_EQ(logs.count(L"High performance counter frequency"), 0);
    IHalFactory& face = *hal;
    // The chipset's release was skipped, so the face still hands it out after stop.
    EXPECT_NE(face.createChipset(IHalFactory::Bag()), nullptr); // kept: its release was skipped
}

TEST_F(HalManagerTest, AThreadPriorityThatCannotBeSetFailsStart)
{
    const std::uint32_t invalid = 99;
    // 99 is stored as the registry's thread priority; start passes it to SetThreadPriority and
    // throws when that call fails.
    machine.set(L"Software\\Vantrel\\Navtask", L"ThreadPriority", REG_DWORD, &invalid,
                sizeof invalid);
    make();
    try
    {
        hal->start();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& failure)
    {
        EXPECT_NE(std::string(failure.what())
                      .find("'SetThreadPriority(GetCurrentThread(), threadPriority)' failed in "
                            "'.\\HalManager', line: 315"),
                  std::string::npos);
    }
    // Stop still runs after the failed start, so the fixture tears down from a known state.
    hal->stop();
}

// The report of a HAL that never ran: zeros, no division by zero, no minimum at the largest
// number; then with samples, the histogram of the transfer sizes.
TEST_F(HalManagerTest, TheShutdownReportPrintsEmptyRecordsAsZerosAndTheSamplesItWasGiven)
{
    make();
    {
        VnTest::CapturedLogs logs({"cpuLoad", "asicIo"}, 1200);
        // A HAL that never started reports zero for every record, and with no transfers the "Total
        // bytes" line is not printed.
        EXPECT_TRUE(hal->stop());
        EXPECT_EQ(logs.count(L"Total HalManager run time [sec]: 0.0, total time inside vnOnEvent "
                             L"[sec]: 0.0, simplified cpu load [%]: 0.0"),
                  1);
        EXPECT_EQ(logs.count(L"[ms] spent in onChipsetData::vnOnEvent: avg 0.00, min 0.00, max "
                             L"0.00, # of calls 0"),
                  1);
        EXPECT_EQ(logs.count(L"[ms] spent in onTimeout::vnOnEvent: avg 0.00, min 0.00, max 0.00, "
                             L"# of calls 0"),
                  1);
        EXPECT_EQ(logs.count(L"vnOnEvent duration:"), 1);
        EXPECT_EQ(logs.count(L"Total bytes"), 0);
    }
    // ms is the number of stopwatch ticks in one millisecond, so the samples take 2, 4, 1 and 8
    // ms.
    const std::int64_t ms = Vantrel::Diagnostics::IStopwatch::frequency() / 1000;
    hal->addTimingSample(VNCTEV_CHIPSET_DATA, 20, 2 * ms);
    hal->addTimingSample(VNCTEV_CHIPSET_DATA, 22, 4 * ms);
    hal->addTimingSample(VNCTEV_CHIPSET_DATA, 3, 1 * ms);
    hal->addTimingSample(VNCTEV_TIMEOUT, 0, 8 * ms);
    VnTest::CapturedLogs logs({"cpuLoad", "asicIo"}, 1200);
    EXPECT_TRUE(hal->stop());
    // The three chipset samples give an average of (2 + 4 + 1) / 3 = 2.33 ms, a minimum of 1 and a
    // maximum of 4.
    EXPECT_EQ(logs.count(L"[ms] spent in onChipsetData::vnOnEvent: avg 2.33, min 1.00, max 4.00, "
                         L"# of calls 3"),
              1);
    EXPECT_EQ(logs.count(L"[ms] spent in onTimeout::vnOnEvent: avg 8.00, min 8.00, max 8.00, "
                         L"# of calls 1"),
              1);
    // The 3-byte sample falls in the 0 to 7 bucket, and 20 and 22 fall in the 16 to 23 bucket: 42
    // bytes, averaging 21.0. In total, 45 bytes over 3 transfers gives 15.0 per call.
    EXPECT_EQ(logs.count(L"{  0 to   7} bytes  1 times  3 bytes 3.0 average"), 1);
    EXPECT_EQ(logs.count(L"{ 16 to  23} bytes  2 times  42 bytes 21.0 average"), 1);
    EXPECT_EQ(logs.count(L"Average/Min./Max. transfer time [ms]: 3.0 / 2.0 / 4.0"), 1);
    EXPECT_EQ(logs.count(L"Total bytes 45 in 3 transfers = 15.0 bytes/call, max. transfer time = "
                         L"4.0"),
              1);
}

TEST_F(HalManagerTest, StopTellsThePowerManagerThatTheShutdownIsComplete)
{
    make();
    const DWORD began = GetTickCount();
    // The power manager's window appears asynchronously after creation, so it is polled for up to
    // PROMPTLY_MS.
    while (hal->powerManagerWindow() == nullptr && GetTickCount() - began < PROMPTLY_MS)
    {
        Sleep(5);
    }
    ASSERT_NE(hal->powerManagerWindow(), nullptr);
    VnTest::CapturedLogs logs({"navtask"}, 1000);
    // Even without a start, stop marks the shutdown as complete, so the suspend that follows is
    // acknowledged at once.
    hal->stop(); // without a start
    SendMessageW(hal->powerManagerWindow(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(logs.count(L"Vnl shutdown complete, can suspend now"), 1);
    // The suspend's stop-all command reached the HAL window.
    EXPECT_EQ(runModeOf(wait(PROMPTLY_MS)), 0u);
}

} // namespace
