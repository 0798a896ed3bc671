// The HAL factory's defaults: the configuration and bus tables, the millisecond timer, the
// chipset by bus on the device fake, and the storage files with their write rule.

#include "Navtask/Hal/IHalFactory.h"

#include "Navtask/Diagnostics/FilePath.h"

#include "Navtask/Hal/ChipsetBase.h"
#include "Navtask/Hal/Generic/Timer.h"
#include "Navtask/Hal/Generic/UartChipset.h"
#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/HalConfiguration.h"
#include "Navtask/Hal/ReplacingFileStream.h"
#include "support/wine/FakePropertyBag.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <iterator>

namespace
{

using namespace Vantrel::Navtask;

// Builds a per-process path under the temp folder; nothing is created here.
std::wstring scratchFolder(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"hal46_factory_" + std::to_wstring(GetCurrentProcessId()) +
           L"_" + name;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string contents(const std::wstring& path)
{
    std::ifstream file(Hal::toAnsiPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// True for any existing file or folder.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An unset value and either name in any case are accepted; an empty value, a trailing space or
// another name throw runtime_error with "Unsupported configuration".
TEST(HalConfiguration, TheTwoConfigurationsAreAcceptedInAnyCaseAndNothingElse)
{
    const struct
    {
        const wchar_t* value; // nullptr: not set
        bool accepted;
    } cases[] = {{nullptr, true}, {L"ravo", true},   {L"GENERIC", true}, {L"Ravo", true},
                 {L"", false},    {L"ravo ", false}, {L"custom", false}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.value ? row.value : L"(none)")));
        VnTest::FakePropertyBag settings;
        if (row.value)
        {
            settings.strings[L"Configuration"] = row.value;
        }
        if (row.accepted)
        {
            EXPECT_NE(makeConfiguredHalFactory(settings), nullptr);
            continue;
        }
        try
        {
            makeConfiguredHalFactory(settings);
            // Reached only when a refused value did not throw.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& failure)
        {
            EXPECT_STREQ(failure.what(), "Unsupported configuration");
        }
    }
}

TEST(HalConfiguration, TheSelectorReadsTheMachineSettingsAndKeepsItsChoice)
{
    VnTest::MachineKeyOverride machine(L"HalConfiguration");
    machine.setString(L"Software\\Vantrel\\Navtask", L"Configuration", L"Generic");
    // The first choice is kept: after the setting changes to a refused value the same factory
    // comes back and nothing is thrown.
    IHalFactory& chosen = selectedHalFactory();
    machine.setString(L"Software\\Vantrel\\Navtask", L"Configuration", L"refused");
    EXPECT_EQ(&selectedHalFactory(), &chosen);
}

// Whole names match without regard to case; anything else, unset included, falls back to BUS_UART,
// so BUS_SPI2 is not read as SPI.
TEST(HalFactory, TheBusTypeIsReadWithoutRegardToCase)
{
    const struct
    {
        const wchar_t* value;
        Hal::BusType bus;
    } cases[] = {{nullptr, Hal::BUS_UART},
                 {L"BUS_UART", Hal::BUS_UART},
                 {L"bus_spi", Hal::BUS_SPI},
                 {L"Bus_I2C", Hal::BUS_I2C},
                 {L"BUS_PARALLEL", Hal::BUS_PARALLEL},
                 {L"bus_generic_driver", Hal::BUS_GENERIC_DRIVER},
                 {L"USB", Hal::BUS_UART},
                 {L"BUS_SPI2", Hal::BUS_UART}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.value ? row.value : L"(none)")));
        VnTest::FakePropertyBag bag;
        if (row.value)
        {
            bag.strings[L"BusType"] = row.value;
        }
        EXPECT_EQ(Hal::readBusType(bag), row.bus);
    }
}

// MsTimer equal to TimeGetTime in any case logs the override line, anything else the default line;
// both give a Generic::Timer.
TEST(HalFactory, TheMillisecondTimerIsTheSystemsWhateverMsTimerSays)
{
    const struct
    {
        const wchar_t* value;
        const wchar_t* line;
    } cases[] = {
        {L"TimeGetTime", L"Overriding platform ms timer implementation: using timeGetTime()\n"},
        {L"timegettime", L"Overriding platform ms timer implementation: using timeGetTime()\n"},
        {L"other", L"Using platform's timeGetTime() as ms timer implementation\n"},
        {nullptr, L"Using platform's timeGetTime() as ms timer implementation\n"},
    };
    IHalFactory factory;
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.value ? row.value : L"(none)")));
        auto bag = boost::make_shared<VnTest::FakePropertyBag>();
        if (row.value)
        {
            bag->strings[L"MsTimer"] = row.value;
        }
        // A capture per row, so each holds only that row's choice line.
        VnTest::CapturedLogs logs({"navtask"}, 1200);
        const auto timer = factory.msTimer(bag);
        ASSERT_NE(boost::dynamic_pointer_cast<Hal::Generic::Timer>(timer), nullptr);
        EXPECT_EQ(logs.lines(), std::vector<std::wstring>{row.line});
        const std::uint32_t before = timer->milliseconds();
        Sleep(20);
        // After 20 ms of sleep at least 15 ms must show, leaving room for timer coarseness;
        // unsigned subtraction stays right across a wrap.
        EXPECT_GE(timer->milliseconds() - before, 15u);
        timer->spinDelay(100);
    }
}

// bus_spi gives a plain ChipsetBase; USB falls back to the UART chipset, whose set-up fails on the
// device fake and throws.
TEST(HalFactory, TheChipsetFollowsTheBus)
{
    VnTest::MachineKeyOverride machine(L"HalFactoryChipset");
    VnTest::DeviceIoFake devices;
    IHalFactory factory;
    factory.setCore(boost::make_shared<VnTest::FakeGpsCore>());
    auto bag = boost::make_shared<VnTest::FakePropertyBag>();
    bag->strings[L"BusType"] = L"bus_spi";
    const auto plain = factory.createChipset(bag);
    EXPECT_NE(boost::dynamic_pointer_cast<Hal::ChipsetBase>(plain), nullptr);
    EXPECT_EQ(boost::dynamic_pointer_cast<Hal::Generic::UartChipset>(plain), nullptr);
    // Both singletons are dropped between the two cases, so the second chipset opens its own port.
    Hal::GpioDriverSingleton::destroyInstance();
    Hal::GpsDriverSingleton::destroyInstance();

    // The UART chipset sets the port up at once: the device fake is no serial port.
    bag->strings[L"BusType"] = L"USB";
    EXPECT_THROW(factory.createChipset(bag), std::runtime_error);
    Hal::GpioDriverSingleton::destroyInstance();
    Hal::GpsDriverSingleton::destroyInstance();
}

// The constructor points nvRamPath at a file two folders deep; the destructor removes the file,
// its temporary and both folders.
class StoredFiles : public testing::Test
{
protected:
    ~StoredFiles() override
    {
        DeleteFileW(path.c_str());
        DeleteFileW(Hal::ReplacingFileStream::temporaryPath(path).c_str());
        RemoveDirectoryW((folder + L"\\inner").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    void store(const std::string& text)
    {
        // Creates the folders along the file's path before writing the old data.
        Vantrel::createDirectoryPath(path);
        std::ofstream(Hal::toAnsiPath(path), std::ios::binary) << text;
    }

    VnTest::MachineKeyOverride machine{L"StoredFiles"};
    std::wstring folder = scratchFolder(L"nv");
    std::wstring path = folder + L"\\inner\\vndata.bin";
    IHalFactory factory;
    StoredFiles() { machine.setString(L"Software\\Vantrel\\Navtask", L"nvRamPath", path); }
};

TEST_F(StoredFiles, AMissingFileGivesAnEmptyStreamAndItsFoldersAreMade)
{
    // A missing file gives a null reader, but its folders are created all the same.
    EXPECT_EQ(factory.nvRamReader(nullptr), nullptr);
    EXPECT_TRUE(exists(folder + L"\\inner"));
    EXPECT_FALSE(exists(path));
}

TEST_F(StoredFiles, AGoodWriteReplacesTheFileOnlyWhenItIsCommitted)
{
    store("old data");
    const auto writer = factory.nvRamWriter(nullptr);
    ASSERT_NE(writer, nullptr);
    *writer << "new";
    // Flushed data reaches only the temporary file; the stored file changes at commit.
    writer->flush();
    EXPECT_EQ(contents(path), "old data"); // intact while the write goes on
    auto& replacing = dynamic_cast<Hal::ReplacingFileStream&>(*writer);
    // Commit replaces the stored file with the temporary one, which no longer exists afterwards.
    EXPECT_TRUE(replacing.commit());
    EXPECT_EQ(contents(path), "new");
    EXPECT_FALSE(exists(Hal::ReplacingFileStream::temporaryPath(path)));
    std::string read;
    *factory.nvRamReader(nullptr) >> read;
    EXPECT_EQ(read, "new");
}

TEST_F(StoredFiles, AWriteCutOffMidwayOrFailedLeavesTheOldFile)
{
    store("old data");
    {
        // A writer dropped without commit removes its temporary file and leaves the stored file as
        // it was.
        const auto writer = factory.nvRamWriter(nullptr);
        *writer << "half of the";
        writer->flush();
        EXPECT_TRUE(exists(Hal::ReplacingFileStream::temporaryPath(path)));
        // Dropped without commit, as at process exit.
    }
    EXPECT_EQ(contents(path), "old data");
    EXPECT_FALSE(exists(Hal::ReplacingFileStream::temporaryPath(path)));

    const auto writer = factory.nvRamWriter(nullptr);
    *writer << "bad";
    // A failed stream makes commit return false, keep the old file and remove the temporary.
    writer->setstate(std::ios::failbit);
    EXPECT_FALSE(dynamic_cast<Hal::ReplacingFileStream&>(*writer).commit());
    EXPECT_EQ(contents(path), "old data");
    EXPECT_FALSE(exists(Hal::ReplacingFileStream::temporaryPath(path)));
}

TEST_F(StoredFiles, AStaleTemporaryFileIsRemovedWhenTheDataIsRead)
{
    store("old data");
    // A leftover temporary file is deleted when a reader is made.
    std::ofstream(Hal::toAnsiPath(Hal::ReplacingFileStream::temporaryPath(path))) << "stale";
    const auto reader = factory.nvRamReader(nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(exists(Hal::ReplacingFileStream::temporaryPath(path)));
}

TEST_F(StoredFiles, AFileFirstWrittenIsCreatedByItsCommit)
{
    const auto writer = factory.nvRamWriter(nullptr);
    ASSERT_NE(writer, nullptr);
    // Nothing exists at the path until the first commit creates it.
    EXPECT_FALSE(exists(path));
    *writer << "first";
    EXPECT_TRUE(dynamic_cast<Hal::ReplacingFileStream&>(*writer).commit());
    EXPECT_EQ(contents(path), "first");
}

} // namespace
