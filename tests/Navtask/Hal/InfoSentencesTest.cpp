// The chip identification on a scripted port and the info sentences that every NMEA processor
// receives: the worked examples, the chip table, the processor hand-over rules, a port that
// fails or answers piecemeal, and the bounds for a silent or a chatty chip.

#include "Navtask/Hal/InfoSentences.h"
#include "Navtask/Hal/ChipQuery.h"
#include "Navtask/Hal/Generic/GpioControlDriver.h"
#include "Navtask/Hal/ProgramVersion.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/ProgramFolder.h"
#include "tests/Navtask/Hal/ChipsetFakes.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::ChipPort;
using VnTest::FakePinDriver;
using VnTest::RecordingProcessor;

constexpr std::uint32_t KR5100_A1 = 0x200D87F1;
constexpr std::uint32_t UNKNOWN_ID = 0x12345678;

// Each test starts with a port that answers KR5100_A1 and a pin driver named "CP2104"; the version
// text comes through a callback that captures the fixture, so a test can still change `version`
// after construction, as AMissingVersionLeavesItsFieldEmpty does.
class Identification : public testing::Test
{
protected:
    Identification()
    {
        port.answerWith(KR5100_A1);
        driver.driverName = L"CP2104";
    }

    // The order these tests use: identification on the port first, then the control pins. The
    // version sentence also needs the driver's name from the second step before it can go out.
    void activate()
    {
        sentences.identifyChip(port);
        sentences.recordControlPins(driver);
    }

    // How long the identification took, ms.
    DWORD timedIdentification()
    {
        const DWORD began = GetTickCount();
        sentences.identifyChip(port);
        return GetTickCount() - began;
    }

    std::string version = "1.2.3.4";
    // The callback reads `version` each time it is called, not once here.
    InfoSentences sentences{[this] { return version; }};
    ChipPort port;
    FakePinDriver driver;
};

TEST_F(Identification, AKnownChipWithThePlugInDriver)
{
    activate();
    // versionSentence() holds the bare fields: the version, the chip's two table fields and the
    // driver name. sendInfoSentences adds the checksum after '*' and the CR LF.
    EXPECT_EQ(sentences.versionSentence(), "$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104");
    const Bytes query(std::begin(CHIP_QUERY), std::end(CHIP_QUERY));
    // The port receives the CHIP_QUERY bytes exactly once and nothing else.
    EXPECT_EQ(port.bytesWritten(), query);
    // Recording the control pins reads pin 0 once; with the fake's default answer the ANT field
    // below is 1.
    EXPECT_EQ(driver.calls, std::vector<std::string>{"read 0"});

    auto processor = boost::make_shared<RecordingProcessor>();
    sentences.sendInfoSentences(processor);
    EXPECT_EQ(processor->sentences,
              (std::vector<std::string>{"$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104*6B\r\n",
                                        "$PVNOR,ANT,1*3F\r\n"}));
}

TEST_F(Identification, AnUnknownIdWithTheDeviceDriver)
{
    port.answerWith(UNKNOWN_ID);
    auto device = boost::make_shared<ChipPort>();
    Generic::GpioControlDriver deviceDriver(device);
    VnTest::DebugOutputCapture debugger;
    sentences.identifyChip(port);
    sentences.recordControlPins(deviceDriver);
    // The unknown id is reported in hex on the debug output, and the chip fields of VER stay
    // empty.
    EXPECT_TRUE(debugger.contains(L"Unknown id 0x12345678\n")) << debugger.text();

    auto processor = boost::make_shared<RecordingProcessor>();
    sentences.sendInfoSentences(processor);
    // The driver has no name, so the last VER field is empty and the sentence ends with three
    // commas.
    EXPECT_EQ(processor->sentences,
              (std::vector<std::string>{"$PVNOR,VER,1.2.3.4,,,*12\r\n", "$PVNOR,ANT,0*3E\r\n"}))
        << "the device driver has no name and leaves the antenna state at 1";
}

TEST_F(Identification, TheChipTable)
{
    // Each id paired with the text expected between the version and the driver name; a null text
    // means both chip fields stay empty. A near neighbour of a known id and 0 are both
    // unrecognized.
    const struct
    {
        std::uint32_t id;
        const char* text;
    } chips[] = {
        {0x100971F1, "QUILLON,A0"},  {0x100971F2, "QUILLON,A23-B1X"}, {0x200B51F1, "KR5100,6CH"},
        {0x200C87F1, "KR5100,12CH"}, {0x200D87F1, "KR5100,A1"},       {0x200E87F1, "KR5200,A0"},
        {0x200E87F2, "KR5200,B0"},   {0x200E87F3, nullptr},           {0, nullptr},
    };
    // With no driver name, every expected sentence ends with a comma.
    driver.driverName.clear();
    for (const auto& chip : chips)
    {
        SCOPED_TRACE(chip.id);
        port.answerWith(chip.id);
        // Both steps run again on the same object, so each id replaces the chip fields left by the
        // one before, and an unknown id empties them.
        activate();
        EXPECT_EQ(sentences.versionSentence(),
                  std::string("$PVNOR,VER,1.2.3.4,") + (chip.text ? chip.text : ",") + ",");
    }
}

TEST_F(Identification, AMissingVersionLeavesItsFieldEmpty)
{
    // Cleared after the fixture was built; the empty version still reaches the sentence as an
    // empty field.
    version.clear();
    auto processor = boost::make_shared<RecordingProcessor>();
    driver.driverName.clear();
    activate();
    sentences.sendInfoSentences(processor);
    EXPECT_EQ(processor->sentences.at(0), "$PVNOR,VER,,KR5100,A1,*55\r\n");
}

TEST_F(Identification, TwoProcessorsReceiveTheSameSentencesAndAreNotHeld)
{
    activate();
    auto first = boost::make_shared<RecordingProcessor>();
    auto second = boost::make_shared<RecordingProcessor>();
    sentences.sendInfoSentences(first);
    sentences.sendInfoSentences(second);
    EXPECT_EQ(first->sentences, second->sentences);
    EXPECT_EQ(first->sentences.size(), 2u);
    // Once both sentences exist, a processor is served at once and not kept: a use_count of 1
    // shows that only the test still holds it.
    EXPECT_FALSE(sentences.holdsProcessor());
    EXPECT_EQ(first.use_count(), 1);
    // A null processor is accepted and does not disturb the processors served before it.
    sentences.sendInfoSentences(boost::shared_ptr<RecordingProcessor>());
    EXPECT_EQ(second->sentences.size(), 2u);
}

TEST_F(Identification, AProcessorMadeBeforeTheHalStartedWaitsForBothSentences)
{
    auto early = boost::make_shared<RecordingProcessor>();
    // Before identification nothing can be sent, so this processor is held until recordControlPins
    // completes. It then gets both sentences and is released.
    sentences.sendInfoSentences(early);
    EXPECT_TRUE(early->sentences.empty());
    EXPECT_TRUE(sentences.holdsProcessor());
    sentences.identifyChip(port);
    EXPECT_TRUE(early->sentences.empty()) << "the version goes out once the driver's name is in";
    sentences.recordControlPins(driver);
    EXPECT_EQ(early->sentences,
              (std::vector<std::string>{"$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104*6B\r\n",
                                        "$PVNOR,ANT,1*3F\r\n"}));
    EXPECT_FALSE(sentences.holdsProcessor());
    EXPECT_EQ(early.use_count(), 1);
}

TEST_F(Identification, AnEarlierWaitingProcessorIsReplaced)
{
    auto replaced = boost::make_shared<RecordingProcessor>();
    auto waiting = boost::make_shared<RecordingProcessor>();
    sentences.sendInfoSentences(replaced);
    // Only one processor can wait: this call replaces the first, which never receives anything.
    sentences.sendInfoSentences(waiting);
    activate();
    EXPECT_TRUE(replaced->sentences.empty());
    EXPECT_EQ(waiting->sentences.size(), 2u);
}

TEST_F(Identification, AnAntennaPinThatCannotBeReadSendsNoAntennaSentence)
{
    // With the pin unreadable the flag is ANTENNA_UNKNOWN and only VER goes out. The held
    // processor is still released.
    driver.readPinAnswers = false;
    auto early = boost::make_shared<RecordingProcessor>();
    sentences.sendInfoSentences(early);
    activate();
    EXPECT_EQ(sentences.antennaFlag(), InfoSentences::ANTENNA_UNKNOWN);
    EXPECT_EQ(early->sentences.size(), 1u);
    EXPECT_FALSE(sentences.holdsProcessor()) << "the identification has run: nothing more comes";

    driver.readPinAnswers = true;
    // Pin value 1 gives flag 0. A later unreadable pin keeps that 0 rather than going back to
    // ANTENNA_UNKNOWN.
    driver.antennaPin = 1;
    activate();
    EXPECT_EQ(sentences.antennaFlag(), 0u);
    driver.readPinAnswers = false;
    activate();
    EXPECT_EQ(sentences.antennaFlag(), 0u) << "an unread pin keeps the last state";
}

TEST_F(Identification, TheDriverNameGoesOutInTheAnsiCodePage)
{
    // The wide name is converted to the ANSI code page, where U+00E9 must come out as the single
    // byte 0xE9.
    driver.driverName = L"CP2104 \x00E9";
    activate();
    EXPECT_EQ(sentences.versionSentence(), "$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104 \xE9");
}

TEST_F(Identification, TheAnswerMayComeOverSeveralReadsAfterStaleBytes)
{
    port.queueBytes(Bytes(300, 0x42)); // what the chip said before: drained, not the answer
    // The id's answer is split over several reads. Identification keeps reading until the answer
    // is whole.
    port.answerWith(KR5100_A1, {1, 4, 2});
    VnTest::DebugOutputCapture debugger;
    activate();
    EXPECT_EQ(sentences.versionSentence(), "$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104");
    // Draining the stale bytes is written to the debug output.
    EXPECT_TRUE(debugger.contains(L"Buffer cleared\n"));
}

TEST_F(Identification, PartialWritesAreContinued)
{
    // Scripted write results of 5, 0 and 10 bytes. A short or empty write is followed by another
    // write of the rest, so the query arrives whole after four writes in all, each one flushed.
    port.queueWrite(5);
    port.queueWrite(0);
    port.queueWrite(10);
    activate();
    const Bytes query(std::begin(CHIP_QUERY), std::end(CHIP_QUERY));
    EXPECT_EQ(port.bytesWritten(), query);
    EXPECT_EQ(port.flushCount(), 4) << "every write is flushed";
    EXPECT_EQ(sentences.versionSentence(), "$PVNOR,VER,1.2.3.4,KR5100,A1,CP2104");
}

TEST_F(Identification, TheEighthPortFailureEndsTheIdentification)
{
    struct Case
    {
        const char* what;
        int writeFailures, readFailures;
        const char* version;
    };
    // Seven failures of one kind are retried through to the id. The eighth abandons
    // identification, and the chip fields stay empty.
    const Case cases[] = {
        {"seven failed writes", 7, 0, "$PVNOR,VER,1.2.3.4,KR5100,A1,"},
        {"eight failed writes", 8, 0, "$PVNOR,VER,1.2.3.4,,,"},
        {"seven failed reads", 0, 7, "$PVNOR,VER,1.2.3.4,KR5100,A1,"},
        {"eight failed reads", 0, 8, "$PVNOR,VER,1.2.3.4,,,"},
    };
    driver.driverName.clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChipPort failing;
        failing.answerWith(KR5100_A1);
        for (int i = 0; i < c.writeFailures; ++i)
        {
            failing.queueWrite(0, ERROR_GEN_FAILURE);
        }
        // The empty read ends the drain, so the read failures queued after it fall on the answer
        // reads, not on the drain.
        failing.queueBytes(Bytes()); // the drain's last, empty read
        for (int i = 0; i < c.readFailures; ++i)
        {
            failing.queueReadError(ERROR_GEN_FAILURE);
        }
        sentences.identifyChip(failing);
        sentences.recordControlPins(driver);
        EXPECT_EQ(sentences.versionSentence(), c.version);
    }
}

TEST_F(Identification, ASilentOrChattyChipEndsWithinTheBounds)
{
    // The drain and the answer wait each give up after about a second.
    constexpr DWORD BOUND_MS = 2 * CHIP_DRAIN_LIMIT_MS + CHIP_ANSWER_DELAY_MS + 500;
    struct Case
    {
        const char* what;
        bool quiet;
        bool chatty;
        DWORD pauseMs;
        DWORD atLeastMs;
        const wchar_t* line;
    };
    // The silent chip gives up on the answer wait. A fast chatty chip stops the drain on a byte
    // count of 65536; one pausing 10 ms stops on time, after at least CHIP_DRAIN_LIMIT_MS.
    const Case cases[] = {
        {"silent", true, false, 0, CHIP_ANSWER_LIMIT_MS, L"0 of 10 answer bytes in 1000 ms"},
        {"chatty, fast", false, true, 0, 0, L"the chip kept sending (65536 bytes"},
        {"chatty, slow", false, true, 10, CHIP_DRAIN_LIMIT_MS, L"the chip kept sending ("},
    };
    driver.driverName.clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VnTest::CapturedLogs logs({"navtask"}, 1400);
        ChipPort chip;
        if (c.quiet)
        {
            chip.stayQuiet();
        }
        if (c.chatty)
        {
            chip.keepSending(c.pauseMs);
        }
        const DWORD began = GetTickCount();
        sentences.identifyChip(chip);
        const DWORD took = GetTickCount() - began;
        // The 20 ms allowance covers GetTickCount's coarse resolution.
        EXPECT_GE(took + 20, c.atLeastMs);
        EXPECT_LT(took, BOUND_MS);
        sentences.recordControlPins(driver);
        EXPECT_EQ(sentences.versionSentence(), "$PVNOR,VER,1.2.3.4,,,");
        // Each case must log exactly one line: the abandonment with its reason.
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_NE(logs.lines()[0].find(std::wstring(L"Chip identification abandoned: ") + c.line),
                  std::wstring::npos)
            << logs.lines()[0];
        if (c.chatty)
        {
            // A chip still talking when the drain gives up never receives the query.
            EXPECT_TRUE(chip.bytesWritten().empty()) << "no query into a chip that talks";
        }
    }
}

TEST(ProgramVersion, TheControlTaskProgramBesideTheTestsCarriesTheProjectVersion)
{
    // besideProgram joins a file name to the running program's folder. fileVersionText gives an
    // empty string for a file with no version resource, and for one that does not exist.
    EXPECT_EQ(besideProgram(PROGRAM_FILE_NAME), VnTest::programFolder() + L"Navtask.exe");
    EXPECT_EQ(fileVersionText(besideProgram(PROGRAM_FILE_NAME)), VN_PROJECT_VERSION);
    EXPECT_EQ(fileVersionText(besideProgram(L"BrokenPluginNoDelete.dll")), "")
        << "no version resource";
    EXPECT_EQ(fileVersionText(besideProgram(L"NoSuchProgram.exe")), "");
}

} // namespace
