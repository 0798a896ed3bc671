// The window stand-in: class registration once per C++ class, the message map's handled flag
// (a handler may pass a message on; a nested message leaves the outer flag alone) and the end
// of the window.

#include "standins/atl/WindowImpl.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Results that show which procedure answered.
constexpr LRESULT OUTER_RESULT = 42;
constexpr LRESULT INNER_RESULT = 7;
constexpr UINT OUTER_MESSAGE = WM_USER;
constexpr UINT INNER_MESSAGE = WM_USER + 1;

class TestWindow : public ATL::CWindowImpl<TestWindow, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>
{
public:
    DECLARE_WND_CLASS_EX(L"VnTest.AtlWindow", CS_DBLCLKS, COLOR_WINDOW)

    BEGIN_MSG_MAP_EX(TestWindow)
    MESSAGE_HANDLER_EX(WM_SETTEXT, onSetText)
    MESSAGE_HANDLER_EX(OUTER_MESSAGE, onOuter)
    MESSAGE_HANDLER_EX(INNER_MESSAGE, onInner)
    END_MSG_MAP()

    bool passTextOn = false;
    int textCalls = 0;

private:
    LRESULT onSetText(UINT, WPARAM, LPARAM)
    {
        ++textCalls;
        if (passTextOn)
        {
            SetMsgHandled(FALSE);
        }
        return TRUE;
    }
    // Handled, although the message it sends on the way is passed on.
    LRESULT onOuter(UINT, WPARAM, LPARAM)
    {
        EXPECT_EQ(SendMessage(INNER_MESSAGE), 0);
        return OUTER_RESULT;
    }
    LRESULT onInner(UINT, WPARAM, LPARAM)
    {
        SetMsgHandled(FALSE);
        return INNER_RESULT;
    }
};

TEST(AtlWindow, TheClassIsRegisteredOnceWithItsNameAndStyles)
{
    TestWindow first, second;
    ASSERT_NE(first.Create(nullptr), nullptr);
    ASSERT_NE(second.Create(nullptr), nullptr);
    wchar_t name[64] = {};
    GetClassNameW(second, name, 64);
    EXPECT_STREQ(name, L"VnTest.AtlWindow");
    EXPECT_EQ(GetClassLongPtrW(first, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));
    EXPECT_TRUE(GetWindowLongPtrW(first, GWL_STYLE) & WS_POPUP);
    EXPECT_EQ(GetParent(first), nullptr);
}

TEST(AtlWindow, AHandlerThatPassesAMessageOnLetsTheDefaultProcedureAnswer)
{
    TestWindow window;
    ASSERT_NE(window.Create(nullptr), nullptr);
    SetWindowTextW(window, L"kept");
    window.passTextOn = true;
    SetWindowTextW(window, L"passed");
    wchar_t text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_STREQ(text, L"passed");
    window.passTextOn = false;
    SetWindowTextW(window, L"taken");
    GetWindowTextW(window, text, 16);
    EXPECT_STREQ(text, L"passed");
    EXPECT_EQ(window.textCalls, 3);
}

TEST(AtlWindow, ANestedMessageLeavesTheOuterHandledFlag)
{
    TestWindow window;
    ASSERT_NE(window.Create(nullptr), nullptr);
    EXPECT_EQ(window.SendMessage(OUTER_MESSAGE), OUTER_RESULT);
}

TEST(AtlWindow, TheObjectForgetsAWindowDestroyedElsewhere)
{
    TestWindow window;
    ASSERT_NE(window.Create(nullptr), nullptr);
    ASSERT_TRUE(::DestroyWindow(window));
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_FALSE(window.DestroyWindow());
}

} // namespace
