// The command library's exports, run on its x64 build: each posting export must reach a window
// of another process with its registered message and both parameters 0.

#include "support/wine/ProgramFolder.h"
#include "tests/Cmdbridge/BroadcastReceiver.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace
{

using Export = BOOL(__cdecl*)();
using VnTest::programFolder;

// Going through void (*)() converts the FARPROC to the export's signature without a direct cast
// between unrelated function pointer types.
Export asExport(FARPROC proc)
{
    return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(proc));
}

class CmdbridgeTest : public testing::Test
{
protected:
    // The library and receiver are shared by every test in the suite, so events left pending by
    // one test stay for the next.
    static void SetUpTestSuite()
    {
        library = LoadLibraryW((programFolder() + L"Cmdbridge.dll").c_str());
        ASSERT_NE(library, nullptr) << GetLastError();
        receiver = new VnTest::BroadcastReceiverProcess();
    }

    static void TearDownTestSuite()
    {
        // Deleting the receiver sets its quit event and waits for the child before the library is
        // unloaded.
        delete receiver;
        receiver = nullptr;
        FreeLibrary(library);
    }

    static FARPROC byName(const char* name) { return GetProcAddress(library, name); }
    static FARPROC byOrdinal(WORD ordinal)
    {
        // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer, which GetProcAddress
        // treats as an ordinal, not a name.
        return GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    }

    static HMODULE library;
    static VnTest::BroadcastReceiverProcess* receiver;
};

HMODULE CmdbridgeTest::library = nullptr;
VnTest::BroadcastReceiverProcess* CmdbridgeTest::receiver = nullptr;

struct PostingExport
{
    const char* name;
    WORD ordinal;
    // For example, StopAllReq maps to index 2, "Vantrel.Navtask.Stop.All".
    int message; // index into VnTest::commandMessageNames
};

const PostingExport postingExports[] = {
    {"HlvnGps_Close", 1, 0},
    {"HlvnGps_StartCollectEphemerisReq", 4, 4},
    {"HlvnGps_StartPeriodicReq", 5, 1},
    {"HlvnGps_StopAllReq", 6, 2},
    {"HlvnGps_StopPeriodicReq", 7, 3},
};

TEST_F(CmdbridgeTest, EachPostingExportBroadcastsItsMessageToAnotherProcess)
{
    ASSERT_TRUE(receiver->ready()) << receiver->failure();
    for (const PostingExport& e : postingExports)
    {
        SCOPED_TRACE(e.name);
        FARPROC proc = byName(e.name);
        ASSERT_NE(proc, nullptr);
        // Name and ordinal must resolve to one address.
        EXPECT_EQ(proc, byOrdinal(e.ordinal));
        Export call = asExport(proc);

        // No control task runs: the post itself still succeeds.
        EXPECT_NE(call(), FALSE);
        EXPECT_TRUE(receiver->waitFor(e.message, 10000))
            << VnTest::commandMessageNames[e.message] << " not received";
        for (int other = 0; other < VnTest::commandMessageCount; ++other)
        {
            if (other != e.message)
            {
                // A zero timeout only checks whether a report is already pending; it waits for
                // nothing.
                EXPECT_FALSE(receiver->waitFor(other, 0)) << VnTest::commandMessageNames[other];
            }
        }
    }
}

TEST_F(CmdbridgeTest, ReferencePositionExportsShareOneEntryThatPostsNothing)
{
    ASSERT_TRUE(receiver->ready()) << receiver->failure();
    FARPROC setRefPos = byName("HlvnGps_SetRefPos");
    ASSERT_NE(setRefPos, nullptr);
    EXPECT_EQ(setRefPos, byName("HlvnGps_SetRefPosFtor"));
    EXPECT_EQ(setRefPos, byOrdinal(2));
    EXPECT_EQ(setRefPos, byOrdinal(3));

    // Ordinals 2 and 3 and both names are one function; calling it must set no event.
    asExport(setRefPos)();
    // A marker broadcast after it: everything posted before it has been delivered by then.
    asExport(byName("HlvnGps_StopAllReq"))();
    // Waiting on index 2 consumes the marker's report, so the loop below expects every event,
    // index 2 included, to be clear.
    ASSERT_TRUE(receiver->waitFor(2, 10000));
    for (int message = 0; message < VnTest::commandMessageCount; ++message)
    {
        EXPECT_FALSE(receiver->waitFor(message, 0)) << VnTest::commandMessageNames[message];
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The receiver role must be picked before InitGoogleTest, so the child process runs no tests.
    if (argc == 3 && std::string(argv[1]) == VnTest::receiverSwitch)
    {
        return VnTest::runBroadcastReceiver(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
