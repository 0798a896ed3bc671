/*
 * Checks the event-reporting layer by its results: which insertion texts reach a sink, the message
 * table built into the running test program, the registry values of the event source, and when an
 * event-log sink opens and closes. Each test makes its own sink, except the last, which also uses
 * the shared log that appEventLog returns, opening it and then deregistering it.
 */
#include "Orbfetch/AppEvents.h"

#include "RecordingEventSink.h"
#include "support/wine/MachineKeyOverride.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Orbfetch;

TEST(AppEvents, OnlyTheTextsThatAreSetArePassedInTheirOrder)
{
    struct Case
    {
        const wchar_t* texts[3];
        std::vector<std::wstring> passed;
    };
    // Each row pairs three optional texts with what the sink must record: a null slot is dropped
    // and the rest keep their order, so {"a", null, "c"} records {"a", "c"} and three nulls record
    // nothing.
    const Case cases[] = {
        {{nullptr, nullptr, nullptr}, {}},        {{L"a", nullptr, nullptr}, {L"a"}},
        {{nullptr, L"b", nullptr}, {L"b"}},       {{L"a", nullptr, L"c"}, {L"a", L"c"}},
        {{L"a", L"b", L"c"}, {L"a", L"b", L"c"}},
    };
    for (const Case& c : cases)
    {
        // A new sink for each case, so taken() holds only that case's single event.
        VnTest::RecordingEventSink sink;
        ReportAppEvent(sink, EVENTLOG_WARNING_TYPE, eventJobFailed, c.texts[0], c.texts[1],
                       c.texts[2]);
        const auto events = sink.taken();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
        // 106 is eventJobFailed's number, as the message-table test below requires.
        EXPECT_EQ(events[0].id, 106u);
        EXPECT_EQ(events[0].texts, c.passed);
    }
}

// The texts as the event viewer shows them, from the program's own message table.
TEST(AppEvents, MessageTableHoldsEachEventsText)
{
    const struct
    {
        OrbfetchEvent id;
        DWORD number;
        const wchar_t* text;
    } table[] = {
        {eventInitFailed, 102, L"The initialization process failed. Reason %1.\r\n"},
        {eventStarted, 103, L"The application started.\r\n"},
        {eventDebug, 104, L"Debug: %1\r\n"},
        {eventExited, 105, L"The application exited.\r\n"},
        {eventJobFailed, 106, L"The transfer job failed. Job %1, File %2, Description %3.\r\n"},
        {eventAuthUnsupported, 107,
         L"Authentication not supported - upgrade BITS to version 1.5 or later.\r\n"},
        {eventCredentialsFailed, 108, L"Unable to set user credentials.\r\n"},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.number);
        // The enum value must equal the message number, because it is passed directly to
        // FormatMessageW as the message id.
        EXPECT_EQ(static_cast<DWORD>(row.id), row.number);
        wchar_t text[512] = {};
        // GetModuleHandleW(nullptr) is the running test program, so the lookup only succeeds when
        // the message resources are linked into it; ignoring inserts keeps "%1" in the text as
        // written.
        const DWORD chars = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, GetModuleHandleW(nullptr),
            row.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
        ASSERT_GT(chars, 0u);
        // chars does not count the terminator, so the comparison covers the trailing "\r\n" and
        // nothing more.
        EXPECT_EQ(std::wstring(text, chars), row.text);
    }
}

TEST(AppEvents, InsertionTextsFillTheMessage)
{
    DWORD_PTR texts[] = {reinterpret_cast<DWORD_PTR>(L"Job"),
                         reinterpret_cast<DWORD_PTR>(L"C:\\data\\xeo.dat"),
                         reinterpret_cast<DWORD_PTR>(L"refused")};
    wchar_t text[512] = {};
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the array is read as string pointers in order, so %1, %2
    // and %3 take the three texts; language 0 leaves the choice of language to FormatMessageW's
    // own search.
    const DWORD chars = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                       GetModuleHandleW(nullptr), eventJobFailed, 0, text, 512,
                                       reinterpret_cast<va_list*>(texts));
    EXPECT_EQ(
        std::wstring(text, chars),
        L"The transfer job failed. Job Job, File C:\\data\\xeo.dat, Description refused.\r\n");
}

TEST(AppEvents, RegistrationNamesTheProgramAsMessageFileForThreeTypes)
{
    VnTest::MachineKeyOverride machine(L"OrbfetchEventSource");
    RegisterAppEventSource();

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                            L"Skyline Prefetch",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t file[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD bytes = sizeof file;
    EXPECT_EQ(RegQueryValueExW(key, L"EventMessageFile", nullptr, &type,
                               reinterpret_cast<BYTE*>(file), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The stored value is compared without expansion, so it must be the program's full path with
    // no environment variables.
    EXPECT_STREQ(file, program);

    DWORD types = 0;
    bytes = sizeof types;
    EXPECT_EQ(RegQueryValueExW(key, L"TypesSupported", nullptr, &type,
                               reinterpret_cast<BYTE*>(&types), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // 7 is EVENTLOG_ERROR_TYPE (1), EVENTLOG_WARNING_TYPE (2) and EVENTLOG_INFORMATION_TYPE (4)
    // combined.
    EXPECT_EQ(types, 7u);
    RegCloseKey(key);
}

TEST(AppEvents, TheEventSourceOpensAtTheFirstReportUntilDeregistered)
{
    EventLogSink log;
    // A new sink starts closed; the first report opens it, and close() makes it closed again.
    EXPECT_FALSE(log.isOpen());
    ReportAppEvent(log, EVENTLOG_INFORMATION_TYPE, eventStarted);
    EXPECT_TRUE(log.isOpen());
    log.close();
    EXPECT_FALSE(log.isOpen());

    // This overload takes no sink and reports to the shared log that appEventLog returns, which
    // DeregisterAppEventSource then closes.
    ReportAppEvent(EVENTLOG_ERROR_TYPE, eventInitFailed, L"COM init failed");
    EXPECT_TRUE(appEventLog().isOpen());
    DeregisterAppEventSource();
    EXPECT_FALSE(appEventLog().isOpen());
}

} // namespace
