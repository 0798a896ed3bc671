/*
 * Tests checkExpression and ExpressionCheck. A value that passes is returned as is; a failing one
 * throws std::runtime_error whose text is a line feed followed by the given text. The failing
 * values shown are a null window handle, a zero DWORD, false, a zero BOOL and a null HANDLE.
 * ExpressionCheck keeps the check in two steps: the constructor records failureText and message,
 * and throwIfFailed throws later.
 */
#include "Navtask/ExpressionCheck.h"

#include "support/wine/FailureOf.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace
{

using Vantrel::checkExpression;
using Vantrel::ExpressionCheck;
using VnTest::failureOf;

TEST(ExpressionCheck, FailedResultsThrowALineFeedAndTheFixedText)
{
    EXPECT_EQ(failureOf(
                  []
                  {
                      HWND window = nullptr;
                      // The text is passed on verbatim; only the leading line feed is added.
                      checkExpression(window, "Expression 'this->Create(NULL)' failed in "
                                              "'.\\RunmodeArp', line: 267");
                  }),
              "\nExpression 'this->Create(NULL)' failed in '.\\RunmodeArp', line: 267");
    EXPECT_EQ(failureOf(
                  []
                  {
                      DWORD count = 0;
                      checkExpression(count, "Expression 'GetModuleFileName(NULL, tmp, MAX_PATH)' "
                                             "failed in '.\\Manager', line: 212");
                  }),
              "\nExpression 'GetModuleFileName(NULL, tmp, MAX_PATH)' failed in '.\\Manager', "
              "line: 212");
    // Plain bool and BOOL fail on false or zero just like handles and counts.
    EXPECT_EQ(failureOf([] { checkExpression(false, "stream"); }), "\nstream");
    EXPECT_EQ(failureOf([] { checkExpression(static_cast<BOOL>(0), "bool"); }), "\nbool");
}

TEST(ExpressionCheck, PassingResultsAreReturnedUntouched)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The same handle comes back, so it can be used inline, for example around a create call.
    EXPECT_EQ(checkExpression(event, "CreateEvent"), event);
    CloseHandle(event);
    EXPECT_EQ(checkExpression(static_cast<DWORD>(17), "count"), 17u);
    EXPECT_TRUE(checkExpression(true, "good"));

    // A passing value leaves failureText null and the message empty, so throwIfFailed does
    // nothing.
    ExpressionCheck<DWORD> passed(5, "unused");
    EXPECT_EQ(passed.failureText, nullptr);
    EXPECT_TRUE(passed.message.empty());
    EXPECT_NO_THROW(passed.throwIfFailed());
}

TEST(ExpressionCheck, ANullKernelHandleFails)
{
    HANDLE none = nullptr;
    // A null kernel handle is a failure. failureText then holds the given text, without the line
    // feed.
    ExpressionCheck<HANDLE> check(none, "Expression 'CreateEvent' failed");
    ASSERT_NE(check.failureText, nullptr);
    EXPECT_STREQ(check.failureText, "Expression 'CreateEvent' failed");
    EXPECT_THROW(check.throwIfFailed(), std::runtime_error);
}

} // namespace
