// Wide text to the ANSI code page: every character kept, embedded nulls included, and a
// character the code page lacks replaced rather than dropping the text.

#include "Navtask/Diagnostics/AnsiText.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace
{

using Vantrel::toAnsi;

TEST(AnsiText, ConvertsTheWholeTextEmbeddedNullsIncluded)
{
    EXPECT_EQ(std::string(), toAnsi(std::wstring()));
    EXPECT_EQ("COM5 gpsconfig.xml", toAnsi(L"COM5 gpsconfig.xml"));
    EXPECT_EQ(std::string("a\0b", 3), toAnsi(std::wstring(L"a\0b", 3)));
}

TEST(AnsiText, ACharacterTheCodePageLacksBecomesItsDefaultCharacter)
{
    CPINFO info = {};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    if (info.MaxCharSize != 1)
    {
        GTEST_SKIP() << "a multi-byte ANSI code page may hold the character";
    }
    const std::string expected = std::string("x") + char(info.DefaultChar[0]) + "y";
    EXPECT_EQ(expected, toAnsi(L"x\u4e00y")); // a CJK ideograph: in no single-byte code page
}

} // namespace
