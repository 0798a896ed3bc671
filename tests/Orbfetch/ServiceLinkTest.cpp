#include "Orbfetch/ServiceLink.h"

#include <bits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using Vantrel::Orbfetch::ServiceLink;

namespace
{

// An object of the service whose one call answers what the test says, counting the calls.
struct Counted : IUnknown
{
    HRESULT answer = S_OK;
    int calls = 0;

    HRESULT STDMETHODCALLTYPE Ask(int* out)
    {
        ++calls;
        *out = 7;
        return answer;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        ++calls;
        *object = FAILED(answer) ? nullptr : this;
        return answer;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

TEST(ServiceLink, OnlyTheFailuresOfAGoneServerMarkItLost)
{
    const struct
    {
        HRESULT answer;
        bool gone;
    } cases[] = {
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), true},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), true},
        {RPC_E_DISCONNECTED, true},
        {RPC_E_SERVER_DIED, true},
        {RPC_E_SERVER_DIED_DNE, true},
        {CO_E_OBJNOTCONNECTED, true},
        {CO_E_SERVER_STOPPING, true},
        // The service answered: its own refusals, a busy server, a missing job.
        {S_OK, false},
        {S_FALSE, false},
        {E_FAIL, false},
        {E_ACCESSDENIED, false},
        {HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY), false},
        {static_cast<HRESULT>(0x80200001), false}, // BG_E_NOT_FOUND
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.answer);
        ServiceLink link;
        Counted object;
        object.answer = c.answer;
        int out = 0;
        EXPECT_EQ(link.call(&object, &Counted::Ask, &out), c.answer);
        EXPECT_EQ(ServiceLink::isGone(c.answer), c.gone);
        EXPECT_EQ(link.lost(), c.gone);
        EXPECT_EQ(WaitForSingleObject(link.lostEvent(), 0) == WAIT_OBJECT_0, c.gone);
    }
}

TEST(ServiceLink, OnceLostNoCallIsMadeUntilRestored)
{
    ServiceLink link;
    Counted dead;
    dead.answer = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
    int out = 0;
    link.call(&dead, &Counted::Ask, &out);
    // Later failures of another code keep the first as the cause.
    dead.answer = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(link.note(dead.answer), dead.answer);
    EXPECT_EQ(link.cause(), HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));

    Counted other;
    out = 0;
    void* pointer = &other;
    EXPECT_EQ(link.call(&other, &Counted::Ask, &out), HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    EXPECT_EQ(link.query(&other, IID_IUnknown, &pointer), HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    EXPECT_EQ(dead.calls + other.calls, 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pointer, nullptr);

    link.restored();
    EXPECT_FALSE(link.lost());
    EXPECT_EQ(WaitForSingleObject(link.lostEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(link.call(&other, &Counted::Ask, &out), S_OK);
    EXPECT_EQ(link.query(&other, IID_IUnknown, &pointer), S_OK);
    EXPECT_EQ(other.calls, 2);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(pointer, &other);
}

// A file object whose calls take a while, keeping the most calls under way at once: its
// progress (a file call) and its QueryInterface (any object's).
struct SlowFile : IBackgroundCopyFile
{
    // Calls under way, and the most at once, of each kind.
    struct Count
    {
        std::atomic<int> now{0};
        std::atomic<int> most{0};
    };
    Count fileCalls;
    Count otherCalls;

    static void underWay(Count& count)
    {
        const int at = ++count.now;
        int seen = count.most;
        while (at > seen && !count.most.compare_exchange_weak(seen, at))
        {
        }
        Sleep(100);
        --count.now;
    }
    HRESULT STDMETHODCALLTYPE GetProgress(BG_FILE_PROGRESS* progress) override
    {
        underWay(fileCalls);
        *progress = BG_FILE_PROGRESS{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRemoteName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLocalName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        underWay(otherCalls);
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Each call on a file object waits for the one under way, whichever thread made it: under Wine
// a second one at once would wait for a new connection to the service. Other calls do not wait.
TEST(ServiceLink, FileCallsGoOneAtATimeWhicheverThreadMakesThem)
{
    ServiceLink link;
    SlowFile file;
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back(
            [&]
            {
                WaitForSingleObject(go, INFINITE);
                BG_FILE_PROGRESS progress{};
                void* same = nullptr;
                EXPECT_EQ(link.query(&file, IID_IUnknown, &same), S_OK);
                EXPECT_EQ(link.call(&file, &IBackgroundCopyFile::GetProgress, &progress), S_OK);
            });
    }
    SetEvent(go);
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    CloseHandle(go);
    EXPECT_EQ(file.fileCalls.most, 1);
    EXPECT_GT(file.otherCalls.most, 1);
}

} // namespace
