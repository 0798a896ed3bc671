#pragma once

// Doubles for the read strategies' collaborators: a GPS port scripted read by read and write by
// write (for what a pseudo-terminal cannot show), a chipset that keeps the failures the reader
// stores, a buffer manager that records hand-overs, and captured log lines.

#include "Navtask/Hal/DeviceFile.h"
#include "Navtask/Hal/ReadStrategy/IBufferManager.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/ReadStrategy/IChipsetReadStrategy.h"
#include "Navtask/Hal/IGpsCore.h"
#include "standins/logkit/Destinations.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace VnTest
{

typedef std::vector<std::uint8_t> Bytes;

// Bytes 0, 1, 2, ... wrapping at 251 (a prime, so chunk edges never line up with the pattern).
Bytes pattern(std::size_t count, std::size_t start = 0);

class FakeGpsPort : public Vantrel::Navtask::Hal::DeviceFile
{
public:
    // One read: its bytes (what the room does not take stays for the next read) or a failure.
    struct ReadStep
    {
        Bytes bytes;
        DWORD error;
    };
    // One write: at most accept bytes go out, or it fails with error.
    struct WriteStep
    {
        DWORD accept;
        DWORD error;
    };

    FakeGpsPort() = default;

    // All under the port's lock, so a test thread may script while a reader reads.
    void queueBytes(const Bytes& bytes);
    void queueReadError(DWORD error);
    void queueWrite(DWORD accept, DWORD error = 0);
    void queueCommEvent(DWORD mask);
    void setLineErrors(DWORD errors, DWORD inQueue, DWORD outQueue);
    // With nothing queued a read waits this long before it returns 0 bytes, as a port time-out.
    void setIdleReadMs(DWORD ms) { idleReadMs = ms; }
    // With nothing queued every read still gets a byte, as from a chip that never falls silent.
    void keepSending(bool on) { neverSilent = on; }

    std::vector<DWORD> readRooms();
    std::vector<Bytes> writes();
    int flushCount();
    int commMaskCount();
    bool readsPending();

    BOOL Read(void* buffer, DWORD bytes, DWORD* read) override;
    BOOL Write(const void* bytes, DWORD count, DWORD* written) override;
    BOOL Flush() override;
    // Waits for a queued event mask; a SetCommMask meanwhile ends it with mask 0.
    BOOL WaitCommEvent(DWORD* mask) override;
    BOOL SetCommMask(DWORD mask) override;
    BOOL ClearCommError(DWORD* errors, COMSTAT* status) override;

private:
    std::mutex mutex;
    std::condition_variable commEvent;
    std::deque<ReadStep> reads;
    std::deque<WriteStep> writeSteps;
    std::deque<DWORD> commEvents;
    std::vector<DWORD> rooms;
    std::vector<Bytes> written;
    int flushes = 0;
    int maskChanges = 0;
    DWORD lineErrors = 0;
    COMSTAT lineStatus = {};
    DWORD idleReadMs = 1;
    std::atomic<bool> neverSilent{false};
};

// A chipset whose data path is the given read strategy (when set), as the real one's is.
class FakeChipset : public Vantrel::Navtask::Hal::IChipset
{
public:
    FakeChipset();
    ~FakeChipset() override;

    Vantrel::Navtask::Hal::IChipsetReadStrategy* strategy = nullptr;
    std::atomic<int> notifications{0};
    std::vector<Bytes> chipWrites;

    Buffer currentBuffer() override;
    std::uint32_t lastReadSize() override { return 0; }
    HANDLE dataReadyEvent() override;

    // The code of the failure that the next guarded call throws (taking it), 0 when none.
    std::uint32_t takePendingCode();

protected:
    void doReadInto(std::uint8_t*, std::uint32_t) override {}
    bool doReadWaiting() override;
    void doWrite(const std::uint8_t* bytes, std::uint32_t length) override;
    void doSetPinHigh(Vantrel::Navtask::Hal::GpioPinId) override {}
    void doSetPinLow(Vantrel::Navtask::Hal::GpioPinId) override {}
    void doNotifyDriver() override { ++notifications; }

private:
    HANDLE ownEvent;
};

// Records each hand-over; can be told to fail on release.
class RecordingBufferManager : public Vantrel::Navtask::Hal::IBufferManager
{
public:
    explicit RecordingBufferManager(std::uint32_t size) : size(size) {}

    Vantrel::Navtask::Hal::ReadBuffer getBuffer() override;
    void releaseBuffer(const Vantrel::Navtask::Hal::ReadBuffer& buffer) override;

    std::vector<Bytes> handedOver();
    Bytes joined();

    std::uint32_t size;
    bool releaseThrows = false;

private:
    std::mutex mutex;
    std::vector<Bytes> buffers;
};

// Handlers and the evaluation signal of the GPS core, called by the test.
class FakeGpsCore : public Vantrel::Navtask::Core::IGpsCore
{
public:
    Vantrel::SignalConnection connect(const boost::shared_ptr<EvaluateSlot>& slot,
                                      std::int32_t priority) override;
    void addHandler(HANDLE handle, const Handler& handler) override;
    void removeHandler(HANDLE handle) override;

    void evaluate();
    std::size_t slotCount() const { return signal.slotCount(); }

    std::map<HANDLE, Handler> handlers;

private:
    Vantrel::signal0<bool, Vantrel::Core::Detail::EvaluateFurtherProcessing> signal;
};

// Captures the lines of the named channels (every level from the given one) while it lives.
class CapturedLogs
{
public:
    CapturedLogs(std::initializer_list<const char*> channels, std::uint32_t level);
    ~CapturedLogs();
    CapturedLogs(const CapturedLogs&) = delete;
    CapturedLogs& operator=(const CapturedLogs&) = delete;

    std::vector<std::wstring> lines() const { return capture.lines(); }
    // How many lines start with the text.
    int count(const std::wstring& start) const;

private:
    Vantrel::Logging::MemoryCapture capture;
};

} // namespace VnTest
