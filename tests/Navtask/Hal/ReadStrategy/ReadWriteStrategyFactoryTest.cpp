// Which port I/O each strategy type gets, with and without a reader thread of its own.

#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEvRxCharThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetUponEventThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "Navtask/Hal/ReadStrategy/ReadWriteStrategyFactory.h"
#include "Navtask/Hal/ReadStrategy/SingleThreadReadStrategy.h"
#include "support/wine/FailureOf.h"
#include "support/wine/FakePropertyBag.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{

using namespace Vantrel::Navtask::Hal;

// The exact line logged when type 2 is asked for a thread of its own; the table counts it per
// case.
const wchar_t* const WARNING = L"Are you sure you want to create extra thread for this read "
                               L"strategy? It is most likely not required\n";

class Factory : public testing::Test
{
protected:
    // A usable event name by default, so type 2 can be made; cases that need it missing change
    // this.
    Factory() { settings.strings[EVENT_NAME] = L"VnTestFactoryEvent"; }

    boost::shared_ptr<IReadWriteStrategyImpl> make(std::uint32_t type, bool multiThread)
    {
        // Each call makes a new strategy from the fixture's settings, buffers, core, chipset and
        // port.
        return createReadWriteStrategy(type, settings, buffers, core, chipset, port, chipset.lock(),
                                       multiThread);
    }

    VnTest::FakePropertyBag settings;
    VnTest::RecordingBufferManager buffers{512};
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    VnTest::FakeChipset chipset;
    boost::shared_ptr<DeviceFile> port{new VnTest::FakeGpsPort};
};

TEST_F(Factory, TheTypeTable)
{
    struct Case
    {
        std::uint32_t type;
        bool multiThread;
        const std::type_info* made; // null: refused with code 5
        bool warns;
    };
    // Types 0 and 1 are made only with a thread. Type 2 is made with or without one and warns only
    // with one. Type 3 is refused either way, with code 5 and no native error.
    const Case cases[] = {
        {0, true, &typeid(ReadChipsetOnWorkerThreadStrategy), false},
        {1, true, &typeid(ReadChipsetUponEvRxCharThreadStrategy), false},
        {2, true, &typeid(ReadChipsetUponEventThreadStrategy), true},
        {2, false, &typeid(ReadChipsetUponEventThreadStrategy), false},
        {0, false, nullptr, false},
        {1, false, nullptr, false},
        {3, true, nullptr, false},
        {3, false, nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " thread " << c.multiThread);
        // A new capture per case, so the warning count belongs to that case alone.
        VnTest::CapturedLogs logs({"navtask"}, 1400);
        if (c.made == nullptr)
        {
            try
            {
                make(c.type, c.multiThread);
                ADD_FAILURE() << "made";
            }
            catch (const HalException& failure)
            {
                EXPECT_EQ(failure.code(), 5u);
                EXPECT_EQ(failure.nativeError(), 0u);
            }
            continue;
        }
        const boost::shared_ptr<IReadWriteStrategyImpl> made = make(c.type, c.multiThread);
        // typeid of the dereferenced pointer gives the dynamic type, so this checks the concrete
        // class.
        EXPECT_TRUE(typeid(*made) == *c.made);
        EXPECT_EQ(logs.count(WARNING), c.warns ? 1 : 0);
    }
}

TEST_F(Factory, TheNamedEventStrategyNeedsAnEventName)
{
    // An explicit none, an empty string and, below, a missing entry must all fail the same way.
    const std::wstring names[] = {L"none", L""};
    for (const std::wstring& name : names)
    {
        settings.strings[EVENT_NAME] = name;
        EXPECT_EQ(VnTest::failureOf([&] { make(2, false); }),
                  "Invalid configuration - missing EventName");
    }
    settings.strings.erase(EVENT_NAME);
    EXPECT_EQ(VnTest::failureOf([&] { make(2, false); }),
              "Invalid configuration - missing EventName");
}

TEST_F(Factory, StrategiesNamingTheSameEventShareIt)
{
    const boost::shared_ptr<IReadWriteStrategyImpl> first = make(2, false);
    const boost::shared_ptr<IReadWriteStrategyImpl> second = make(2, false);
    EXPECT_NE(first->dataEvent(), second->dataEvent()) << "two handles";
    // Two handles name one event: setting it through the first is seen through the second, and a
    // wait of 0 checks without blocking.
    SetEvent(first->dataEvent());
    EXPECT_EQ(WaitForSingleObject(second->dataEvent(), 0), WAIT_OBJECT_0) << "one event";
}

TEST_F(Factory, TheSingleThreadStrategyTakesOnlyType2)
{
    for (std::uint32_t type : {0u, 1u, 3u})
    {
        try
        {
            // A temporary is enough, because only construction is under test.
            SingleThreadReadStrategy(type, settings, core, chipset, port, chipset.lock());
            ADD_FAILURE() << "type " << type << " made";
        }
        catch (const HalException& failure)
        {
            EXPECT_EQ(failure.code(), 5u);
        }
    }
}

TEST_F(Factory, AReceiveEventStrategyOnAPortRefusingTheMaskIsNotMade)
{
    struct RefusingPort : VnTest::FakeGpsPort
    {
        // Refuses every mask, so the receive-event strategy fails while it is being made.
        BOOL SetCommMask(DWORD) override { return FALSE; }
    };
    port.reset(new RefusingPort);
    const std::string text = VnTest::failureOf([&] { make(1, true); });
    // Only a substring is checked; the failure text carries the failing expression and where it
    // failed.
    EXPECT_NE(text.find("Expression 'SetCommMask(*gps, EV_RXCHAR | EV_ERR)' failed in "
                        "'.\\Hal\\ReadChipsetUponEvRxCharThreadStrategy', line: 25"),
              std::string::npos)
        << text;
}

} // namespace
