// HAL failure texts and the relay that carries a reader thread's failure to the main thread.

#include "Navtask/Hal/HalExceptionRelay.h"
#include "Navtask/Hal/Win32Exception.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using Vantrel::Win32Exception;
using Vantrel::Navtask::Hal::HalException;
using Vantrel::Navtask::Hal::HalExceptionRelay;

// The code is printed in decimal and the native error in lower-case hex without a prefix; a copy
// keeps text, code and native error.
TEST(HalException, TextCarriesCodeInDecimalAndNativeErrorInHex)
{
    struct Case
    {
        std::uint32_t code, native;
        const char* text;
    };
    const Case cases[] = {{3, 0x1F, "HalException, error: 3, native error: 1f"},
                          {5, 0, "HalException, error: 5, native error: 0"},
                          {1, 0x20000001, "HalException, error: 1, native error: 20000001"}};
    for (const Case& c : cases)
    {
        HalException e(c.code, c.native);
        EXPECT_STREQ(e.what(), c.text);
        HalException copy(e);
        EXPECT_STREQ(copy.what(), c.text);
        EXPECT_EQ(copy.code(), c.code);
        EXPECT_EQ(copy.nativeError(), c.native);
    }
}

TEST(Win32Exception, TextIsTheLastErrorWithTheSystemsMessage)
{
    // Access denied is error 5, so the text starts with these 19 characters and the system message
    // must follow them.
    SetLastError(ERROR_ACCESS_DENIED);
    Win32Exception denied;
    EXPECT_EQ(denied.error(), 5u);
    const std::string text = denied.what();
    ASSERT_EQ(text.compare(0, 19, "system error: 0x5: "), 0) << text;
    EXPECT_GT(text.size(), 19u);

    // With no system message the text ends right after the hex code, with no trailing colon.
    SetLastError(0x2ABCDEF0); // no system message for it
    EXPECT_STREQ(Win32Exception().what(), "system error: 0x2abcdef0");
}

class Relay : public testing::Test
{
protected:
    void TearDown() override { CloseHandle(dataReady); }

    HalExceptionRelay relay;
    // Manual reset, so once the relay signals it the event stays signalled for the zero-wait
    // check.
    HANDLE dataReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

TEST_F(Relay, NothingPendingRethrowsNothing)
{
    EXPECT_NO_THROW(relay.rethrowPending());
}

TEST_F(Relay, AFailureStoredOnAnotherThreadIsThrownOnceOnTheMainThread)
{
    // Joined before checking, so the failure is stored and the event set by the time the main
    // thread looks.
    std::thread reader([this] { relay.setHalException(HalException(2, 6), dataReady); });
    reader.join();
    EXPECT_EQ(WaitForSingleObject(dataReady, 0), WAIT_OBJECT_0) << "the main thread is woken";

    try
    {
        relay.rethrowPending();
        FAIL() << "nothing thrown";
    }
    catch (const HalException& e)
    {
        EXPECT_EQ(e.code(), 2u);
        EXPECT_EQ(e.nativeError(), 6u);
    }
    // The failure is handed over once; a second rethrow finds nothing.
    EXPECT_NO_THROW(relay.rethrowPending());
}

TEST_F(Relay, TheNewestOfTwoFailuresWins)
{
    // The second stored failure replaces the first, so only code 3 is thrown.
    relay.setHalException(HalException(2, 5), dataReady);
    relay.setHalException(HalException(3, 0x1F), dataReady);
    try
    {
        relay.rethrowPending();
        FAIL() << "nothing thrown";
    }
    catch (const HalException& e)
    {
        EXPECT_STREQ(e.what(), "HalException, error: 3, native error: 1f");
    }
    EXPECT_NO_THROW(relay.rethrowPending());
}

TEST_F(Relay, AFailedWakeUpThrowsButKeepsTheFailure)
{
    // Signalling a closed handle fails, so setHalException throws Win32Exception, yet the failure
    // stays stored and the lock is released, since another thread can still take it.
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    EXPECT_THROW(relay.setHalException(HalException(3, 1), closed), Win32Exception);
    EXPECT_THROW(relay.rethrowPending(), HalException);
    // The lock was left on the way out: another thread can take it.
    std::thread other([this] { HalExceptionRelay::Lock held(relay.lock()); });
    other.join();
}

} // namespace
