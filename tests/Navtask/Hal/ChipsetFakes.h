#pragma once

// Doubles for the chipset: a GPS port that behaves as a chip (answers the identification query,
// stays silent or keeps sending) and records the serial set-up calls, the pin requests that
// reach it and every transfer on one timeline; a control-pin driver that records its calls;
// and an NMEA processor that keeps the sentences it is given.

#include "Navtask/Hal/IGpioControlDriver.h"
#include "Navtask/Nmea/INmeaProcessor.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace VnTest
{

// Milliseconds on the performance counter (Wine's GetTickCount moves in steps of about 16 ms).
double nowMs();

// The chip's answer to the identification query with the id in bytes 5 to 8.
Bytes chipAnswer(std::uint32_t id);

class ChipPort : public FakeGpsPort
{
public:
    // What happened on the port, in order.
    struct Event
    {
        enum Kind
        {
            pinRequest, // a pin request: pin and value
            write,      // bytes written
            read,       // a read: bytes taken
        } kind;
        double ms; // nowMs()
        DWORD thread;
        std::uint32_t pin, value;
        Bytes bytes;
    };

    // Each query written is answered with the id, in pieces of the given sizes (one read each;
    // empty: the whole answer at once).
    void answerWith(std::uint32_t id, const std::vector<std::size_t>& pieces = {});
    void stayQuiet() { answering = false; }
    // Every read returns its whole room, after pauseMs.
    void keepSending(DWORD pauseMs);
    // The named set-up call ("SetCommTimeouts", ...) fails with ERROR_GEN_FAILURE.
    void failSetUp(const std::string& call) { failing = call; }

    std::vector<Event> events();
    Bytes bytesWritten();

    // What the set-up calls were given.
    DCB state = {};
    DWORD inQueue = 0, outQueue = 0, purgeFlags = 0, escape = 0;
    COMMTIMEOUTS timeouts = {};
    int setUpCalls = 0;

    BOOL IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes) override;
    BOOL Read(void* buffer, DWORD bytes, DWORD* read) override;
    BOOL Write(const void* bytes, DWORD count, DWORD* written) override;
    BOOL GetCommState(DCB* dcb) override;
    BOOL SetCommState(DCB* dcb) override;
    BOOL SetupComm(DWORD in, DWORD out) override;
    BOOL PurgeComm(DWORD flags) override;
    BOOL SetCommTimeouts(COMMTIMEOUTS* t) override;
    BOOL EscapeCommFunction(DWORD function) override;
    BOOL GetCommProperties(COMMPROP* properties) override;

private:
    BOOL setUp(const char* call);
    void record(Event event);

    std::mutex mutex;
    std::vector<Event> timeline;
    Bytes sinceQuery;
    bool answering = true;
    std::uint32_t id = 0;
    std::vector<std::size_t> pieces;
    std::atomic<bool> chatty{false};
    DWORD chattyPauseMs = 0;
    std::string failing;
};

class FakePinDriver : public Vantrel::Navtask::Hal::IGpioControlDriver
{
public:
    std::wstring driverName;
    bool readPinAnswers = true;
    std::uint8_t antennaPin = 0; // what readPin reports
    std::atomic<int> notifications{0};
    std::vector<std::string> calls; // "low 5", "high 5", "read 0"

    bool readPin(Vantrel::Navtask::Hal::GpioPinId pin, std::uint8_t* state) override;
    std::wstring name() override { return driverName; }
    bool setPinHigh(Vantrel::Navtask::Hal::GpioPinId pin) override;
    bool setPinLow(Vantrel::Navtask::Hal::GpioPinId pin) override;
    bool notify() override;
};

class RecordingProcessor : public Vantrel::Navtask::INmeaProcessor
{
public:
    std::vector<std::string> sentences;

    Vantrel::SignalConnection
    connectNmea(const boost::shared_ptr<Vantrel::Navtask::NmeaSignal::SlotType>&) override
    {
        return Vantrel::SignalConnection{nullptr, nullptr};
    }
    Vantrel::SignalConnection
    connectFixStatus(const boost::shared_ptr<Vantrel::Navtask::FixStatusSignal::SlotType>&) override
    {
        return Vantrel::SignalConnection{nullptr, nullptr};
    }
    void onNmea(const char* text, std::int32_t length) override
    {
        sentences.push_back(std::string(text, static_cast<std::size_t>(length)));
    }
    void onFixStatus(const VN_FIX_STATUS&) override {}
};

} // namespace VnTest
