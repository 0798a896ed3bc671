/*
 * Tests RegistryPropertyBag, a typed reader and writer over one registry key, against a scratch
 * key made by ScratchKey. Each test stores raw values with exact types and byte counts through the
 * scratch helpers, then opens a bag on the key. It checks which stored forms are read and which
 * fall back to the caller's default. Write failures and a failed key create are caught with
 * failureOf, which returns the thrown text. That text starts with a line feed and the expression
 * that failed, followed by the location.
 */
#include "Navtask/Diagnostics/RegistryPropertyBag.h"

#include "support/wine/FailureOf.h"
#include "support/wine/ScratchKey.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <string>

namespace
{

using Vantrel::Navtask::RegistryPropertyBag;
using VnTest::failureOf;
using VnTest::ScratchKey;

class RegistryPropertyBagTest : public ::testing::Test
{
protected:
    ScratchKey scratch{L"RegistryPropertyBag"};

    // A KEY_READ bag over the existing scratch key, shared by the tests that only read.
    RegistryPropertyBag readBag() { return {scratch.parent(), scratch.path(), KEY_READ}; }
};

TEST_F(RegistryPropertyBagTest, AMissingKeyGivesEveryDefaultAndNeverThrowsOnRead)
{
    // Opening a missing subkey for reading does not throw, and each typed read then returns its
    // default.
    RegistryPropertyBag bag(scratch.parent(), scratch.path() + L"\\Missing", KEY_READ);
    EXPECT_EQ(bag.readString(L"GpsComPort", L"GPS1:"), L"GPS1:");
    EXPECT_TRUE(bag.readBool(L"Flag", true));
    EXPECT_EQ(bag.readInt(L"ThreadPriority", -2), -2);
    EXPECT_EQ(bag.readUInt(L"ReadBufferSize", 512u), 512u);
    EXPECT_EQ(bag.readDouble(L"Scale", 1.5), 1.5);
}

// REG_SZ and REG_EXPAND_SZ are read as strings, and the second is not expanded. Other types, odd
// byte counts, a missing terminator and 260 or more characters give the default. 259 characters
// are accepted.
TEST_F(RegistryPropertyBagTest, StringsAreReadAsStoredOrDefaultWhenUnusable)
{
    scratch.setString(L"Port", L"COM5");
    scratch.setString(L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
    // Zero bytes, not even a terminator, still read as an empty string rather than the default.
    scratch.set(L"Empty", REG_SZ, nullptr, 0);
    scratch.setDword(L"Number", 7);
    // Three bytes cannot hold whole wide characters.
    scratch.set(L"Odd", REG_SZ, "abc", 3);
    const wchar_t unterminated[] = {L'a', L'b'};
    scratch.set(L"NoZero", REG_SZ, unterminated, sizeof unterminated);
    scratch.setString(L"Long", std::wstring(260, L'x'));
    scratch.setString(L"Longest", std::wstring(259, L'y'));

    RegistryPropertyBag bag = readBag();
    EXPECT_EQ(bag.readString(L"Port", L"d"), L"COM5");
    EXPECT_EQ(bag.readString(L"Expand", L"d"), L"%SystemRoot%\\x") << "returned unexpanded";
    EXPECT_EQ(bag.readString(L"Empty", L"d"), L"");
    EXPECT_EQ(bag.readString(L"Number", L"d"), L"d");
    EXPECT_EQ(bag.readString(L"Odd", L"d"), L"d");
    EXPECT_EQ(bag.readString(L"NoZero", L"d"), L"d");
    EXPECT_EQ(bag.readString(L"Long", L"d"), L"d") << "too long: the default, never a cut string";
    EXPECT_EQ(bag.readString(L"Longest", L"d"), std::wstring(259, L'y'));
    EXPECT_EQ(bag.readString(L"Absent", L"d"), L"d");
}

// Only a REG_BINARY value of exactly one byte counts, and any nonzero byte is true. Reading Pair
// with both defaults shows that the default comes back, not a value from its bytes. A zero-byte
// value and a REG_DWORD also give the default.
TEST_F(RegistryPropertyBagTest, BoolsAreOneBinaryByte)
{
    const BYTE two = 2, zero = 0;
    const BYTE pair[] = {1, 1};
    scratch.set(L"Two", REG_BINARY, &two, 1);
    scratch.set(L"Zero", REG_BINARY, &zero, 1);
    scratch.set(L"Pair", REG_BINARY, pair, sizeof pair);
    scratch.set(L"None", REG_BINARY, nullptr, 0);
    scratch.setDword(L"Dword", 1);

    RegistryPropertyBag bag = readBag();
    EXPECT_TRUE(bag.readBool(L"Two", false));
    EXPECT_FALSE(bag.readBool(L"Zero", true));
    EXPECT_TRUE(bag.readBool(L"Pair", true));
    EXPECT_FALSE(bag.readBool(L"Pair", false));
    EXPECT_TRUE(bag.readBool(L"None", true));
    EXPECT_FALSE(bag.readBool(L"Dword", false)) << "a REG_DWORD is not a bool";
}

// Up to four stored bytes of any type are copied little-endian over the default. L"1" is the bytes
// 31 00 00 00, which gives 49. The one byte 0x34 replaces only the low byte of 0x12345678, which
// gives 0x12345634. Five bytes do not fit and give the default, and 0xFFFFFFFE read as an int is
// -2.
TEST_F(RegistryPropertyBagTest, NumbersAreTheLittleEndianBytesOfAnyShortValue)
{
    scratch.setString(L"Text1", L"1");
    const BYTE one[] = {1, 0, 0, 0};
    scratch.set(L"Binary1", REG_BINARY, one, sizeof one);
    scratch.setDword(L"Minus", 0xFFFFFFFEu);
    const BYTE low = 0x34;
    scratch.set(L"Short", REG_BINARY, &low, 1);
    const BYTE wide[] = {1, 2, 3, 4, 5};
    scratch.set(L"Wide", REG_BINARY, wide, sizeof wide);

    RegistryPropertyBag bag = readBag();
    EXPECT_EQ(bag.readUInt(L"Text1", 0), 49u) << "'1' and half its terminator";
    EXPECT_EQ(bag.readUInt(L"Binary1", 0), 1u);
    EXPECT_EQ(bag.readInt(L"Minus", 0), -2);
    EXPECT_EQ(bag.readUInt(L"Short", 0x12345678u), 0x12345634u);
    EXPECT_EQ(bag.readUInt(L"Wide", 9u), 9u);
    EXPECT_EQ(bag.readInt(L"Absent", 2), 2);
}

// Decimal text is parsed after leading spaces and stops at the first character that does not
// continue the number: "  -3e2x" gives -300 and "4.e" gives 4. A parsed zero cannot be told from a
// failed parse, so "0", "0.0", "abc" and "" all give the default 7.25.
TEST_F(RegistryPropertyBagTest, DoublesParseTextAndZeroGivesTheDefault)
{
    const struct
    {
        const wchar_t* stored;
        double expected;
    } cases[] = {
        {L"2.5", 2.5},
        {L"  -3e2x", -300.0},
        {L"0", 7.25},
        {L"0.0", 7.25},
        {L"abc", 7.25},
        {L"", 7.25},
        {L".5", 0.5},
        {L"4.e", 4.0},
        // Decimal text only: hexadecimal stops after its 0, and no words or overflows.
        {L"0x10", 7.25},
        {L"0x1p3", 7.25},
        {L"nan", 7.25},
        {L"-inf", 7.25},
        {L"infinity", 7.25},
        {L"1e999", 7.25},
        {L"+.", 7.25},
    };
    for (const auto& c : cases)
    {
        // An empty text cannot serve as its own value name, so it is stored under "(empty)".
        scratch.setString(c.stored[0] ? c.stored : L"(empty)", c.stored);
    }
    scratch.setString(L"(empty)", L"");

    RegistryPropertyBag bag = readBag();
    for (const auto& c : cases)
    {
        EXPECT_EQ(bag.readDouble(c.stored[0] ? c.stored : L"(empty)", 7.25), c.expected)
            << "stored text '" << std::string(c.stored, c.stored + wcslen(c.stored)) << "'";
    }
    // An absent value returns the default exactly, even 0.1, which has no exact decimal text form.
    EXPECT_EQ(bag.readDouble(L"Absent", 0.1), 0.1) << "the default survives its text form";
}

TEST_F(RegistryPropertyBagTest, AWritableBagStoresEveryTypeAndReadsItBack)
{
    // KEY_SET_VALUE lets the bag create the missing Sub key.
    RegistryPropertyBag bag(scratch.parent(), scratch.path() + L"\\Sub", KEY_READ | KEY_SET_VALUE);
    bag.writeString(L"S", L"text");
    bag.writeBool(L"B", true);
    bag.writeInt(L"I", -5);
    bag.writeUInt(L"U", 4000000000u);
    bag.writeDouble(L"D", 0.1);

    EXPECT_EQ(bag.readString(L"S", L""), L"text");
    EXPECT_TRUE(bag.readBool(L"B", false));
    EXPECT_EQ(bag.readInt(L"I", 0), -5);
    EXPECT_EQ(bag.readUInt(L"U", 0), 4000000000u);
    // The double is stored as text, through the same SetStringValue call as writeString, and reads
    // back as exactly 0.1.
    EXPECT_EQ(bag.readDouble(L"D", 0), 0.1);

    // The stored types are the ones other readers of these values expect.
    HKEY sub = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(scratch.parent(), (scratch.path() + L"\\Sub").c_str(), 0, KEY_READ, &sub),
        ERROR_SUCCESS);
    // Expected stored forms: "text" is 4 characters plus a terminator, 10 bytes; a bool is one
    // binary byte; both integer kinds are 4-byte DWORDs, and 4000000000 fits in one.
    const struct
    {
        const wchar_t* name;
        DWORD type;
        DWORD bytes;
    } stored[] = {
        {L"S", REG_SZ, 10}, {L"B", REG_BINARY, 1}, {L"I", REG_DWORD, 4}, {L"U", REG_DWORD, 4}};
    for (const auto& v : stored)
    {
        DWORD type = 0, bytes = 0;
        EXPECT_EQ(RegQueryValueExW(sub, v.name, nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(bytes, v.bytes);
    }
    RegCloseKey(sub);
}

TEST_F(RegistryPropertyBagTest, WritesOnAReadBagThrowTheFixedTexts)
{
    RegistryPropertyBag bag = readBag();
    const char setString[] =
        "\nExpression 'key.SetStringValue(propertyName.c_str(), value.c_str())' failed in "
        "'.\\RegistryPropertyBag', line: 129";
    const struct
    {
        boost::function<void()> write;
        const char* text;
    } cases[] = {
        {[&] { bag.writeString(L"S", L"x"); }, setString},
        {[&] { bag.writeDouble(L"D", 1.0); }, setString},
        {[&] { bag.writeBool(L"B", true); },
         "\nExpression 'key.SetBinaryValue(propertyName.c_str(), &binaryValue, 1)' failed in "
         "'.\\RegistryPropertyBag', line: 136"},
        {[&] { bag.writeUInt(L"U", 1); },
         "\nExpression 'key.SetDWORDValue(propertyName.c_str(), value)' failed in "
         "'.\\RegistryPropertyBag', line: 143"},
        {[&] { bag.writeInt(L"I", 1); },
         "\nExpression 'key.SetDWORDValue(propertyName.c_str(), value)' failed in "
         "'.\\RegistryPropertyBag', line: 150"},
    };
    for (const auto& c : cases)
    {
        const std::string what = failureOf(c.write);
        // rfind with position 0 tests only for the prefix, so any text that follows the fixed
        // expression is allowed.
        EXPECT_EQ(what.rfind(c.text, 0), 0u) << what;
    }
    DWORD type = 0;
    std::string data;
    // None of the failed writes left a value behind.
    EXPECT_FALSE(scratch.get(L"S", type, data)) << "nothing was written";
}

TEST_F(RegistryPropertyBagTest, AFailedCreateThrowsWithTheSystemText)
{
    const std::string what = failureOf(
        [&]
        {
            // A handle that names no open key makes the create inside the constructor fail.
            RegistryPropertyBag bag(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), L"X",
                                    KEY_SET_VALUE);
        });
    EXPECT_EQ(what.rfind("\nExpression 'key.Create(parentKey, keyName.c_str(), ( 0 ), "
                         "(0x00000000L), samDesired)' failed in '.\\RegistryPropertyBag', line: 22",
                         0),
              0u)
        << what;
    // The Win32 error of the failed create follows the fixed text in hexadecimal.
    EXPECT_NE(what.find("system error: 0x6: "), std::string::npos) << what;
}

} // namespace
