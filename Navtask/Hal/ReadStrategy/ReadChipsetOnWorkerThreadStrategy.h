#pragma once

// The port I/O of the default read strategy, and the base of the event-driven ones. Reads run in
// passes of blocking reads that fill buffers from the outer strategy and hand them back; with a
// thread of its own a pass runs on every wait step of that thread, otherwise on the caller's
// thread (readNow, the GPS core's evaluation signal). Writes retry until everything is out.
//
// A read failure is stored in the chipset, which wakes the main thread and throws it there at
// its next chipset call; reading then ends. Every port transfer holds the chipset's I/O lock.

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "Navtask/Hal/DeviceFile.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/ReadStrategy/IBufferManager.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/IGpsCore.h"
#include "Navtask/Hal/ReadStrategy/IReadWriteStrategyImpl.h"
#include "Navtask/Threading/MsgWaitForMultipleObjectsThread.h"
#include "Navtask/Threading/Signals.h"
#include "standins/atl/CriticalSection.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class ReadChipsetOnWorkerThreadStrategy : public IReadWriteStrategyImpl
{
public:
    // One read pass; true when a read failure ended reading.
    typedef boost::function<bool()> ReadPass;

    // multiThread: read on a thread of its own; otherwise on the GPS core's evaluation signal
    // and through readNow.
    ReadChipsetOnWorkerThreadStrategy(IPropertyBag& settings, IBufferManager& bufferManager,
                                      const boost::shared_ptr<Core::IGpsCore>& gpsCore,
                                      IChipset& chipset, const boost::shared_ptr<DeviceFile>& port,
                                      ATL::CComCriticalSection& ioLock, bool multiThread);
    ~ReadChipsetOnWorkerThreadStrategy() override;

    bool readNow() override;
    void write(const std::uint8_t* bytes, std::uint32_t length) override;
    void start() override;
    void stop() override;

    // The driver error 0x20000001 is let pass once per process for reads and once for writes;
    // tests start each case afresh.
    static void resetDriverErrorAllowances();

protected:
    // Gives a filled buffer to the outer strategy.
    virtual void handOver(const ReadBuffer& buffer);
    // Lets a variant run the read pass when a handle of its own is set.
    virtual void registerReadHandler(const ReadPass& /*pass*/) {}
    // At the start of every pass; may set abortRead so the pass reads nothing.
    virtual void waitForData() {}
    virtual void afterRead() {}
    virtual void onReadError(DWORD error);

    // Stores the failure in the chipset; with a thread of its own also throws it, which ends
    // the pass and the thread.
    void raise(const HalException& failure);

    const bool multiThread;
    boost::shared_ptr<Vantrel::Threading::MsgWaitForMultipleObjectsThread> thread;
    boost::shared_ptr<Core::IGpsCore> gpsCore;
    IChipset& chipset;
    boost::shared_ptr<DeviceFile> port;
    ATL::CComCriticalSection& ioLock;
    // Ends the current pass after the chunk being read; set by stop on another thread.
    std::atomic<bool> abortRead;
    // Set by stop for good (abortRead is cleared when a pass ends): a pass that starts before
    // the loop sees its stop reads nothing and ends the loop.
    std::atomic<bool> stopping;

private:
    bool readPass();
    bool endReading(const HalException& failure, bool pending, const char* cause);
    bool onCoreEvaluate();
    void readLoop();
    DWORD readChunk(std::vector<std::uint8_t>& buffer, std::uint32_t offset);
    void deliver();
    bool writeOnce(const std::uint8_t* bytes, DWORD remaining, DWORD& written);

    SignalConnection coreConnection;
    std::int32_t timeout;
    std::int32_t threadPriority;
    IBufferManager& bufferManager;
    std::uint32_t yieldThreshold;
    ReadBuffer currentBuffer;
    std::uint32_t filled;
    bool readingEnded;
    // Reported by stop; nothing here detects packets, so both stay 0.
    std::uint32_t packetEnds;
    std::uint32_t packetBoundaries;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
