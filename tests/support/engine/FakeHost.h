#pragma once

// Engine test kit: a fake host behind the engine callbacks, and a process-wide logger over it.
//
// Typical use (the fixture gives each test a fresh host and logger, and clears the process-wide
// logger afterwards):
//
//     #include "support/engine/FakeHost.h"
//     class MyTest : public VnTest::EngineTest {};
//     TEST_F(MyTest, Something)
//     {
//         host.setTimeMs(0xFFFFFF00u);          // settable u32 clock, e.g. just before the wrap
//         logger.enableAll();                   // masks start at 0: nothing enabled
//         ...
//         EXPECT_VN_ASSERT(queue.PostFifo(0, 0)); // a failed engine assertion throws
//         EXPECT_EQ(host.logTexts().back(), "Assertion failed in vnhsm_queue:42\n");
//         host.failAllocation(2);               // the second allocation from now returns null
//         EXPECT_EQ(host.liveBlocks(), 0u);     // blocks allocated and not yet freed
//     }
//
// The memory functions (memAlloc/memFree, also returned by GetMemAlloc/GetMemFree) are plain
// functions, as the host's are; they act on the most recently constructed FakeHost. The host
// only sees sizes and pointers, never the engine's pool tag: pools show only in "OOM(%d)".

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vncallbacks.h"
#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_utils.h"

namespace VnTest
{

// Thrown by the fake engine-stopped callback for reason 2: the host never returns from it.
class EngineAssertion : public std::runtime_error
{
public:
    explicit EngineAssertion(const std::string& what) : std::runtime_error(what) {}
};

class FakeHost : public VnCallBacks
{
public:
    struct Wakeup
    {
        u32 ms;
        u8 flag;
    };
    struct NvCall
    {
        u32 phase;
        std::string bytes;
        i16 count;
    };

    FakeHost();
    ~FakeHost() override;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Clocks.
    void setTimeMs(u32 ms) { timeMs_ = ms; }
    void advanceMs(u32 ms) { timeMs_ += ms; }
    u32 timeMs() const { return timeMs_; }
    void setTimeUs(u32 us) { timeUs_ = us; }

    // Log output: installed by default; every text the engine sends, in order.
    void setLogOutput(bool installed) { logInstalled_ = installed; }
    const std::vector<std::string>& logTexts() const { return logTexts_; }
    std::string logText() const; // all texts joined
    // Whether the joined texts hold the piece; how many single texts hold it.
    bool logged(const std::string& piece) const
    {
        return logText().find(piece) != std::string::npos;
    }
    std::size_t loggedCount(const std::string& piece) const;
    void clearLog() { logTexts_.clear(); }

    const std::vector<std::string>& chipWrites() const { return chipWrites_; }
    const std::vector<Wakeup>& wakeups() const { return wakeups_; }
    const std::vector<NvCall>& nvWrites() const { return nvWrites_; }
    // Every engine-stopped reason, including the 2 that threw.
    const std::vector<u32>& stopReasons() const { return stopReasons_; }

    // Memory: the nth allocation from now fails (1 = the next one, 0 = none).
    void failAllocation(u32 nth) { failIn_ = nth; }
    std::size_t liveBlocks() const { return blocks_.size(); }
    std::size_t liveBytes() const;
    std::size_t allocations() const { return allocations_; }
    std::size_t unknownFrees() const { return unknownFrees_; }
    static void* memAlloc(u32 size);
    static void memFree(void* block);

    // VnCallBacks
    void WriteAsic(const u8* bytes, u16 count) override;
    bool HasLogOutput() override { return logInstalled_; }
    void LogOutput(const char* text) override;
    void SetWakeupTimer(u32 ms, u8 flag) override;
    u32 GetTimeMs() override { return timeMs_; }
    u32 GetTimeUs() override { return timeUs_; }
    void NvWrite(u32 phase, const u8* bytes, i16 count) override;
    void EngineStopped(u32 reason) override;
    VnMemAllocFunc GetMemAlloc() override { return &FakeHost::memAlloc; }
    VnMemFreeFunc GetMemFree() override { return &FakeHost::memFree; }

private:
    static FakeHost* current_;
    FakeHost* previous_;

    u32 timeMs_ = 0;
    u32 timeUs_ = 0;
    bool logInstalled_ = true;
    std::vector<std::string> logTexts_;
    std::vector<std::string> chipWrites_;
    std::vector<Wakeup> wakeups_;
    std::vector<NvCall> nvWrites_;
    std::vector<u32> stopReasons_;
    std::map<void*, u32> blocks_;
    std::size_t allocations_ = 0;
    std::size_t unknownFrees_ = 0;
    u32 failIn_ = 0;
};

// The process-wide engine logger over a host for the scope's lifetime; masks start at 0.
class LoggerScope
{
public:
    explicit LoggerScope(FakeHost& host);
    ~LoggerScope();
    LoggerScope(const LoggerScope&) = delete;
    LoggerScope& operator=(const LoggerScope&) = delete;

    VnLog& log() { return log_; }
    void enable(u32 facilityMask, u8 priorityMask);
    void enableAll() { enable(0xFFFFFFFFu, 0xFF); }

private:
    VnLog log_;
};

// Fixture: a fresh fake host and process-wide logger per test.
class EngineTest : public ::testing::Test
{
protected:
    FakeHost host;
    LoggerScope logger{host};
};

} // namespace VnTest

// A statement that fails an engine assertion (the fake host throws for reason 2).
#define EXPECT_VN_ASSERT(statement) EXPECT_THROW(statement, ::VnTest::EngineAssertion)
#define ASSERT_VN_ASSERT(statement) ASSERT_THROW(statement, ::VnTest::EngineAssertion)
