// The NMEA processor and its file-writer adapters, with recording writers; the factory by
// request name.

#include "Navtask/Nmea/NmeaProcessor.h"
#include "Navtask/Nmea/NmeaFileWriter.h"
#include "Navtask/Nmea/NmeaProcessorFactory.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Nmea/NmeaTestSupport.h"
#include "vnposeng/api/vnpe_host_records.h"

#include <boost/smart_ptr/bad_weak_ptr.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navtask;
using Vantrel::signals::makeMemFunSlot;
using VnTest::Journal;
using VnTest::RecordingWriter;

// Journal entries are "name:text" for a write and "name closed" for a close.
typedef std::vector<std::string> Entries;

// Callers discard the returned pointer, yet the output keeps writing, so the processor's
// connection keeps the writer alive until the processor goes away.
boost::shared_ptr<NmeaFileWriter> connectRecorder(INmeaProcessor& processor, Journal& journal,
                                                  const std::string& name)
{
    boost::shared_ptr<NmeaFileWriter> output(
        new NmeaFileWriter(boost::shared_ptr<IStringWriter>(new RecordingWriter(journal, name))));
    output->connect(processor);
    return output;
}

// Stands where the sensor-location forwarder goes: remembers which records it was handed.
struct FixRecorder
{
    // Stores addresses, so a check can show the record arrived by reference and was not copied.
    std::vector<const VN_FIX_STATUS*> seen;
    void onFixStatus(const VN_FIX_STATUS& fix) { seen.push_back(&fix); }
};

TEST(NmeaProcessor, EachSentenceReachesTheOutputsOnceInConnectionOrder)
{
    Journal journal;
    NmeaProcessor processor;
    // Connected in this order, the outputs receive each sentence in the same order.
    for (const char* name : {"udp", "com", "log"})
    {
        connectRecorder(processor, journal, name);
    }
    processor.onNmea("$GPGGA,1", 8);
    processor.onNmea("$GPRMC,2", 8);
    EXPECT_EQ(journal.entries, (Entries{"udp:$GPGGA,1", "com:$GPGGA,1", "log:$GPGGA,1",
                                        "udp:$GPRMC,2", "com:$GPRMC,2", "log:$GPRMC,2"}));
}

TEST(NmeaProcessor, PassesExactlyTheGivenLengthAnyByteIncluded)
{
    const struct
    {
        const char* text;
        std::int32_t length;
        std::string expected;
    } cases[] = {
        {"$PVNOR,VER\0tail", 15, std::string("$PVNOR,VER\0tail", 15)},
        {"$GPGSA,unterminated", 6, "$GPGSA"},
        {"$GPGSV", 0, ""},
        {nullptr, 0, ""},
    };
    // Cases: an embedded zero byte passes through, a length shorter than the text cuts it, length
    // 0 writes an empty string, and so does a null pointer with length 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        Journal journal;
        NmeaProcessor processor;
        connectRecorder(processor, journal, "w");
        processor.onNmea(c.text, c.length);
        // Each case writes exactly one entry, even an empty one.
        EXPECT_EQ(journal.entries, Entries{"w:" + c.expected});
    }
}

TEST(NmeaProcessor, ANegativeLengthPassesNothing)
{
    Journal journal;
    NmeaProcessor processor;
    connectRecorder(processor, journal, "w");
    // A negative length, or a null pointer with a nonzero length, writes nothing at all.
    processor.onNmea("$GPGGA", -1);
    processor.onNmea(nullptr, 4);
    EXPECT_TRUE(journal.entries.empty());
}

TEST(NmeaProcessor, FixRecordsGoToTheFixSlotsByReferenceAndNotToTheWriters)
{
    Journal journal;
    NmeaProcessor processor;
    connectRecorder(processor, journal, "w");
    boost::shared_ptr<FixRecorder> recorder(new FixRecorder);
    processor.connectFixStatus(
        makeMemFunSlot<FixStatusSignal>(recorder, &FixRecorder::onFixStatus));
    VN_FIX_STATUS first = {}, second = {};
    processor.onFixStatus(first);
    processor.onFixStatus(second);
    // The addresses equal the caller's own records.
    EXPECT_EQ(recorder->seen, (std::vector<const VN_FIX_STATUS*>{&first, &second}));
    EXPECT_TRUE(journal.entries.empty());
}

TEST(NmeaProcessor, AWriterNotOwnedBySharedPointerConnectsNothing)
{
    Journal journal;
    NmeaProcessor processor;
    NmeaFileWriter loose(boost::shared_ptr<IStringWriter>(new RecordingWriter(journal, "w")));
    // Connecting needs the writer to be owned by a shared pointer; this stack object throws
    // bad_weak_ptr and stays unconnected.
    EXPECT_THROW(loose.connect(processor), boost::bad_weak_ptr);
    processor.onNmea("$GPGGA", 6);
    EXPECT_TRUE(journal.entries.empty());
}

TEST(NmeaProcessor, TheLastReferenceGoneClosesEveryOutput)
{
    Journal journal;
    boost::shared_ptr<INmeaProcessor> processor(new NmeaProcessor);
    connectRecorder(*processor, journal, "a");
    connectRecorder(*processor, journal, "b");
    boost::shared_ptr<FixRecorder> recorder(new FixRecorder);
    processor->connectFixStatus(
        makeMemFunSlot<FixStatusSignal>(recorder, &FixRecorder::onFixStatus));
    // The weak pointer shows when nothing else keeps the recorder alive.
    const boost::weak_ptr<FixRecorder> forwarder = recorder;
    // After this reset, only the processor's fix slot holds the recorder.
    recorder.reset();

    boost::shared_ptr<INmeaProcessor> keeper = processor;
    // keeper still owns the processor, so nothing closes yet.
    processor.reset();
    EXPECT_TRUE(journal.entries.empty()) << "another reference still holds the outputs";
    EXPECT_FALSE(forwarder.expired());
    keeper.reset();
    // When the last reference goes, the outputs close in connection order and the slot releases
    // the recorder.
    EXPECT_EQ(journal.entries, (Entries{"a closed", "b closed"}));
    EXPECT_TRUE(forwarder.expired());
}

TEST(NmeaProcessor, AWriterConnectedNowhereClosesWhenItsCreatorLetsGo)
{
    Journal journal;
    boost::shared_ptr<NmeaFileWriter> output(
        new NmeaFileWriter(boost::shared_ptr<IStringWriter>(new RecordingWriter(journal, "w"))));
    // Never connected, the writer's only owner is this pointer, so reset closes the recording
    // writer.
    output.reset();
    EXPECT_EQ(journal.entries, Entries{"w closed"});
}

// A writer that fails: the emission ends there and the caller sees the error.
class FailingWriter : public IStringWriter
{
public:
    void write(const std::string&) override { throw std::runtime_error("output failed"); }
};

TEST(NmeaProcessor, AFailingOutputEndsTheSentenceThereAndReachesTheCaller)
{
    Journal journal;
    NmeaProcessor processor;
    connectRecorder(processor, journal, "first");
    boost::shared_ptr<NmeaFileWriter> failing(
        new NmeaFileWriter(boost::shared_ptr<IStringWriter>(new FailingWriter)));
    failing->connect(processor);
    connectRecorder(processor, journal, "last");
    // The throw stops the emission at the failing output, so "last" never receives the sentence.
    EXPECT_THROW(processor.onNmea("$GPGGA", 6), std::runtime_error);
    EXPECT_EQ(journal.entries, Entries{"first:$GPGGA"});
}

TEST(NmeaProcessorFactory, MakesProcessorsForTheNmeaRequestNamesOnly)
{
    VnTest::MachineKeyOverride machine(L"NmeaProcessorFactory"); // every output off
    NmeaProcessorFactory factory;
    registerNmeaProcessors(factory);
    // Exactly these four request names are registered, in this order.
    EXPECT_EQ(factory.RegisteredIds(),
              (Entries{"req_brm", "req_ftest", "req_pos", "req_pos_single"}));
    for (const std::string& name : factory.RegisteredIds())
    {
        std::unique_ptr<INmeaProcessor> processor(factory.CreateObject(name));
        // Every object the factory makes is an NmeaProcessor.
        EXPECT_NE(dynamic_cast<NmeaProcessor*>(processor.get()), nullptr) << name;
    }
    try
    {
        // An unregistered name throws before delete gets an object, with the message "Unknown
        // Type".
        delete factory.CreateObject("req_asst");
        ADD_FAILURE() << "an unregistered name made a processor";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Unknown Type");
    }
}

} // namespace
