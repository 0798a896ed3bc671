/*
 * Holds the journal shared by every fake and the callbacks that write to it. `named` gives each
 * request a one-letter name, kept both in its user data and in a table keyed by its address, then
 * routes its release and free through journaling callbacks. The constructor clears the journal,
 * hooks the frequency-update callback and builds the machine pair, and `build` destroys any old
 * pair before making a new one. `take` hands the journal over and leaves it empty.
 */
#include "ReqSmFixture.h"

#include <cstdint>
#include <map>

namespace VnTest
{

namespace
{
Journal g_journal;
u32 g_freqAnswer = 1;
std::map<const void*, char> g_names; // request address -> name, also after its destructor ran

// Casts the user-data pointer back to an integer and keeps its low byte, the char that `named`
// stored.
char NameOf(VnRequest* r)
{
    return static_cast<char>(reinterpret_cast<std::uintptr_t>(r->GetUserData()));
}
void OnStatus(VnRequest* r, u32 s)
{
    g_journal.push_back(std::string("status ") + NameOf(r) + " " + std::to_string(s));
}
void OnRelease(VnRequest* r)
{
    g_journal.push_back(std::string("release ") + NameOf(r));
}
// These do nothing; the request factories only need some function to call.
void OnTimer(VnRequest*, u32) {}
void OnSyncTime(VnRequest*, u32, const VnGpsTime*) {}
void OnSyncStatus(VnRequest*, u32) {}
void OnSyncPulse(VnRequest*, u32, f64) {}
void FreeRecorded(void* block)
{
    // The object is already destroyed: its name comes from the table.
    auto it = g_names.find(block);
    // '?' means the block was never registered through `named`.
    char name = it != g_names.end() ? it->second : '?';
    g_journal.push_back(std::string("free ") + name);
    // The line is written before the block is released, so the journal shows the free even if the
    // release is the last step.
    FakeHost::memFree(block);
}
i16 OnFreqUpdate(VnEngine*, u32 code)
{
    g_journal.push_back("freq " + std::to_string(code));
    return static_cast<i16>(g_freqAnswer);
}
} // namespace

Journal& TheJournal()
{
    return g_journal;
}

ReqSmTest::ReqSmTest()
    : callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                &FakeHost::memAlloc, &FakeHost::memFree)
{
    g_journal.clear();
    callbacks.SetFreqUpdateFunc(&OnFreqUpdate);
    settings.m_nvWritePeriodMs = 0;
    stores.m_msmt.SetMeas(measSet.Get(), VnPeMsmtMgr::kLastId);
    build();
}

ReqSmTest::~ReqSmTest()
{
    // Destroys the machines first, while the stores, pump and callbacks they were built over still
    // exist.
    pair.reset();
}

void ReqSmTest::build(bool withMe)
{
    pair.reset();
    VnReqSmLinks links = {
        &pump,          &settings, &stores.m_time, &stores.m_asst, &filter,   &stores.m_rangeAid,
        &stores.m_msmt, &nv,       nullptr,        &callbacks,     &chipDead, &fixStatus,
        &reads,         nullptr};
    // Without this link, `RecordingFilter::ComputeFix` returns false for every epoch.
    filter.fixStatus = &fixStatus;
    pair.reset(new ReqSmPair(links, &pump, &callbacks));
    // With `withMe` false, neither machine gets a measurement-engine interface.
    if (withMe)
    {
        pair->sm.SetMeIf(&me);
        pair->cntin.SetMeIf(&me);
    }
}

void ReqSmTest::runAt(u32 ms)
{
    host.setTimeMs(ms);
    pump.Run();
}

void ReqSmTest::runUntil(u32 ms)
{
    // Example: host at 3000 ms and ms 5500 runs the pump at 3000, 4000, 5000, then 5500. At or
    // past ms, it runs once, at ms.
    for (u32 t = host.timeMs(); t < ms; t += 1000)
    {
        runAt(t);
    }
    runAt(ms);
}

VnRequest* ReqSmTest::named(VnRequest* r, char name)
{
    EXPECT_NE(r, nullptr);
    r->SetUserData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
    // The table is keyed by the implementation pointer because `FreeRecorded` receives that block;
    // reusing an address overwrites the older name.
    g_names[VnRequestImpl::From(r)] = name;
    r->SetReleaseCallBack(&OnRelease);
    VnRequestImpl::From(r)->m_free = &FreeRecorded;
    return r;
}

VnRequest* ReqSmTest::periodic(char name, u32 periodMs)
{
    return named(
        VnRequest::CreatePeriodic(periodMs, &OnStatus, &FakeHost::memAlloc, &FakeHost::memFree),
        name);
}

VnRequest* ReqSmTest::singleShot(char name, u16 timeoutS, u32 accuracyM)
{
    return named(VnRequest::CreateSingleShot(timeoutS, accuracyM, 0, &OnStatus, &FakeHost::memAlloc,
                                             &FakeHost::memFree),
                 name);
}

VnRequest* ReqSmTest::queryCntin(char name)
{
    return named(VnRequest::CreateQueryCntin(&OnStatus, &FakeHost::memAlloc, &FakeHost::memFree),
                 name);
}

VnRequest* ReqSmTest::factoryTest(char name, u16 prn)
{
    return named(VnRequest::CreateFactoryTest(prn, 1, 0, 60, 0, &OnStatus, &FakeHost::memAlloc,
                                              &FakeHost::memFree),
                 name);
}

VnRequest* ReqSmTest::querySyncin(char name)
{
    return named(VnRequest::CreateQuerySyncin(10, &OnSyncTime, &OnSyncStatus, &OnSyncPulse,
                                              &OnStatus, &FakeHost::memAlloc, &FakeHost::memFree),
                 name);
}

VnRequest* ReqSmTest::timerReq(char name, u32 periodMs)
{
    return named(VnRequest::CreateTimer(1, periodMs, &OnTimer, &OnStatus, &FakeHost::memAlloc,
                                        &FakeHost::memFree),
                 name);
}

VnRequest* ReqSmTest::queryRqdAsst(char name)
{
    return named(
        VnRequest::CreateQueryRqdAsstData(&OnStatus, &FakeHost::memAlloc, &FakeHost::memFree, 0),
        name);
}

bool ReqSmTest::logHas(const std::string& text) const
{
    for (const std::string& line : host.logTexts())
    {
        if (line.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

Journal ReqSmTest::take()
{
    Journal j;
    // Swapping leaves the global journal empty for the next steps.
    j.swap(g_journal);
    return j;
}

} // namespace VnTest
