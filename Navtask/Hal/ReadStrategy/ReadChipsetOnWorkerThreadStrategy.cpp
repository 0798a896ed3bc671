/*
 * Reads the chip's port in passes and writes to it, and each transfer holds the shared I/O lock. A
 * pass calls waitForData, reads chunks into a buffer from the buffer manager, and hands the buffer
 * back once yieldThreshold bytes or the buffer's full size are reached. With multiThread the
 * passes run as the timeout function of a thread of its own; otherwise they run on each GPS core
 * evaluation and through readNow. A failure ends reading for good: it is stored in the chipset,
 * and every later pass returns at once. The first DRIVER_ERROR per direction in the process is
 * tolerated until resetDriverErrorAllowances grants it again.
 */
#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "Navtask/Hal/Win32Exception.h"

#include <cstdint>
#include <iomanip>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

typedef ATL::CComCritSecLock<ATL::CComCriticalSection> IoHold;

// The driver-specific error (bit 29, application-defined) that the port's driver may report
// once without harm.
constexpr DWORD DRIVER_ERROR = 0x20000001;
// The first write and 20 more.
constexpr int WRITE_ATTEMPTS = 21;
// Marks in the I/O trace around each locked transfer.
constexpr int TRACE_READ_LOCKED = 351;
constexpr int TRACE_READ_DONE = 354;
constexpr int TRACE_WRITE_LOCKED = 127;
constexpr int TRACE_WRITE_DONE = 130;

// Process-wide flags, shared by every instance and thread.
std::atomic<bool> readAllowanceUsed(false);
std::atomic<bool> writeAllowanceUsed(false);

// True the first time in the process for that allowance.
bool allowanceLeft(std::atomic<bool>& used)
{
    // exchange sets the flag and returns its old value in one step, so when two threads race only
    // one of them sees false.
    return !used.exchange(true);
}

void traceMark(int mark)
{
    logLine(asicIoLog(), LogLevel::detail, [&](std::wostream& line) { line << L"line " << mark; });
}

// Two lower-case digits per byte, high four bits first.
void putHex(std::wostream& line, const std::uint8_t* bytes, std::size_t count)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i)
    {
        line << digits[bytes[i] >> 4] << digits[bytes[i] & 0x0F];
    }
}

std::uintptr_t addressOf(const void* bytes)
{
    return reinterpret_cast<std::uintptr_t>(bytes);
}

// Calls the read pass when the GPS core evaluates; later slots still run.
class CoreEvaluateSlot final : public Core::IGpsCore::EvaluateSlot
{
public:
    explicit CoreEvaluateSlot(const boost::function<bool()>& onEvaluate) : onEvaluate(onEvaluate) {}
    bool call() override { return onEvaluate(); }

private:
    boost::function<bool()> onEvaluate;
};

} // namespace

ReadChipsetOnWorkerThreadStrategy::ReadChipsetOnWorkerThreadStrategy(
    IPropertyBag& settings, IBufferManager& bufferManager,
    const boost::shared_ptr<Core::IGpsCore>& gpsCore, IChipset& chipset,
    const boost::shared_ptr<DeviceFile>& port, ATL::CComCriticalSection& ioLock, bool multiThread)
    : multiThread(multiThread), gpsCore(gpsCore), chipset(chipset), port(port), ioLock(ioLock),
      abortRead(false), stopping(false), coreConnection{nullptr, nullptr},
      timeout(settings.readInt(READ_TIMEOUT, READ_TIMEOUT_DEFAULT)),
      threadPriority(settings.readInt(READ_THREAD_PRIORITY, READ_THREAD_PRIORITY_DEFAULT)),
      bufferManager(bufferManager),
      yieldThreshold(settings.readUInt(YIELD_THRESHOLD, YIELD_THRESHOLD_DEFAULT)), filled(0),
      readingEnded(false), packetEnds(0), packetBoundaries(0)
{
    if (multiThread)
    {
        thread.reset(new Vantrel::Threading::MsgWaitForMultipleObjectsThread);
        // Each timeout of the thread's wait runs one read pass; the timeout is the configured read
        // timeout in milliseconds.
        thread->setTimeoutFunction([this] { return readPass(); });
        thread->setTimeout(static_cast<std::uint32_t>(timeout));
    }
    else
    {
        const boost::shared_ptr<Core::IGpsCore::EvaluateSlot> slot(
            new CoreEvaluateSlot([this] { return onCoreEvaluate(); }));
        // Without a thread, passes run on the core's evaluation; the connection is kept so that
        // the destructor can disconnect it.
        coreConnection = gpsCore->connect(slot, 1);
    }
}

ReadChipsetOnWorkerThreadStrategy::~ReadChipsetOnWorkerThreadStrategy()
{
    // The reader thread is ended before the core connection is dropped, so neither the thread nor
    // the core can start a pass while the object is being destroyed.
    stop();
    coreConnection.disconnect();
}

void ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances()
{
    readAllowanceUsed = false;
    writeAllowanceUsed = false;
}

bool ReadChipsetOnWorkerThreadStrategy::readNow()
{
    // With a thread of its own, a read on the caller's thread does nothing and reports no failure;
    // otherwise the pass runs right here.
    return multiThread ? false : readPass();
}

bool ReadChipsetOnWorkerThreadStrategy::onCoreEvaluate()
{
    readPass();
    return true;
}

void ReadChipsetOnWorkerThreadStrategy::start()
{
    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line)
            {
                line << L"ReadStrategy yield threshold: " << yieldThreshold << L", timeout: "
                     << timeout << L" ms, thread priority: " << threadPriority;
            });
    registerReadHandler([this] { return readPass(); });
    chipset.notifyDriver();
    if (thread)
    {
        thread->start(threadPriority);
    }
}

void ReadChipsetOnWorkerThreadStrategy::stop()
{
    if (thread)
    {
        // stopping makes any pass that starts from now on return at once; abortRead skips readLoop
        // after waitForData, or breaks a running readLoop after its current chunk.
        stopping = true;
        abortRead = true;
        // The thread object's destructor ends the loop and waits for the thread.
        thread.reset();
    }
    logLine(asicIoLog(), LogLevel::info,
            [&](std::wostream& line)
            {
                line << L"End of packet detected: " << packetEnds << L", Packet boundary detected: "
                     << packetBoundaries;
            });
}

bool ReadChipsetOnWorkerThreadStrategy::readPass()
{
    // After a failure has ended reading or stop has begun, every pass returns true without
    // touching the port.
    if (readingEnded || stopping)
    {
        return true;
    }
    try
    {
        waitForData();
        if (!abortRead)
        {
            readLoop();
        }
        afterRead();
        // An abort request covers one pass only; clearing it here lets the next pass read.
        abortRead = false;
        return false;
    }
    catch (const HalException& failure)
    {
        // With a thread of its own, raise has left it pending in the chipset.
        return endReading(failure, multiThread, failure.what());
    }
    catch (const Win32Exception& failure)
    {
        if (!multiThread)
        {
            // Without a thread, the exception goes to whoever called the pass: readNow's caller or
            // the core's evaluation.
            throw;
        }
        return endReading(HalException(HAL_ERROR_READ, failure.error()), false, failure.what());
    }
    catch (const std::exception& failure)
    {
        if (!multiThread)
        {
            throw;
        }
        return endReading(HalException(HAL_ERROR_READ, 0), false, failure.what());
    }
}

// A reader thread ended by a failure other than a stored HAL failure would end unseen, so it is
// relayed as a read failure. On the caller's thread the chipset's notifyDriver has taken the
// failure out again: it is put back, so the main loop's next chipset call meets it instead of a
// port that fails quietly every pass.
bool ReadChipsetOnWorkerThreadStrategy::endReading(const HalException& failure, bool pending,
                                                   const char* cause)
{
    // Setting readingEnded first makes every later pass a no-op, whichever path stores the
    // failure.
    readingEnded = true;
    if (!pending)
    {
        logLine(asicIoLog(), LogLevel::failure,
                [&](std::wostream& line) { line << L"Reading ended: " << cause; });
        chipset.setHalException(failure);
    }
    return true;
}

void ReadChipsetOnWorkerThreadStrategy::readLoop()
{
    if (!currentBuffer)
    {
        // A buffer taken in an earlier pass that received nothing is reused; only a buffer that
        // has been delivered is replaced.
        currentBuffer = bufferManager.getBuffer();
    }
    DWORD got = readChunk(*currentBuffer, filled);
    while (got > 0)
    {
        filled += got;
        // A threshold above the buffer's size hands over when the buffer is full.
        if (filled >= yieldThreshold || filled >= currentBuffer->size())
        {
            deliver();
            if (multiThread)
            {
                // Sleep(0) gives up the rest of the time slice, so a ready thread of equal
                // priority can run before the next buffer is filled.
                Sleep(0);
            }
            currentBuffer = bufferManager.getBuffer();
        }
        if (abortRead)
        {
            // An abort stops the loop after the chunk just counted; the bytes already read are
            // still delivered below.
            break;
        }
        got = readChunk(*currentBuffer, filled);
    }
    // A partly filled buffer is handed over at the end of the pass rather than kept for the next
    // pass.
    if (filled > 0)
    {
        deliver();
    }
    // On the caller's thread a read failure stored by raise does not throw, so the pass reaches
    // this notification with that failure already in the chipset.
    chipset.notifyDriver();
}

void ReadChipsetOnWorkerThreadStrategy::deliver()
{
    // Cutting the size to the byte count is how the receiver learns how many bytes are valid.
    currentBuffer->resize(filled);
    filled = 0;
    handOver(currentBuffer);
}

void ReadChipsetOnWorkerThreadStrategy::handOver(const ReadBuffer& buffer)
{
    bufferManager.releaseBuffer(buffer);
    currentBuffer.reset();
}

DWORD ReadChipsetOnWorkerThreadStrategy::readChunk(std::vector<std::uint8_t>& buffer,
                                                   std::uint32_t offset)
{
    DWORD got = 0;
    {
        IoHold held(ioLock);
        traceMark(TRACE_READ_LOCKED);
        // The room is what the buffer holds past the offset: its capacity may be larger.
        const DWORD room = offset < buffer.size() ? static_cast<DWORD>(buffer.size() - offset) : 0;
        if (room > 0 && !port->Read(buffer.data() + offset, room, &got))
        {
            const DWORD error = GetLastError();
            got = 0;
            logLine(asicIoLog(), LogLevel::failure,
                    [&](std::wostream& line)
                    { line << L"Unable to read from chipset: " << error; });
            // onReadError runs while the lock is held; when it throws, IoHold releases the lock as
            // the exception unwinds.
            onReadError(error);
        }
        else
        {
            traceMark(TRACE_READ_DONE);
        }
    }
    // Logging happens after the lock is released, so it does not lengthen the time the lock is
    // held.
    if (asicIoLog().isEnabled(LogLevel::detail))
    {
        if (got > 0)
        {
            const std::uint8_t* bytes = buffer.data() + offset;
            logLine(asicIoLog(), LogLevel::detail,
                    [&](std::wostream& line) { line << L"R: " << got; });
            logLine(asicIoLog(), LogLevel::detail,
                    [&](std::wostream& line)
                    {
                        line << L"Bytes read from chipset: " << got << L", capacity: "
                             << buffer.capacity() << L", pBuffer: " << std::hex
                             << addressOf(buffer.data());
                    });
            logLine(asicIoLog(), LogLevel::detail,
                    [&](std::wostream& line) { putHex(line, bytes, got); });
        }
        else
        {
            logLine(asicIoLog(), LogLevel::detail,
                    [](std::wostream& line) { line << L"Nothing to read..."; });
        }
    }
    if (got == 0)
    {
        // A chunk that brought nothing gives up the time slice before the loop ends.
        Sleep(0);
    }
    return got;
}

void ReadChipsetOnWorkerThreadStrategy::onReadError(DWORD error)
{
    // The first DRIVER_ERROR on a read in the process is ignored: the chunk counts as 0 bytes and
    // the pass ends quietly. A later one is stored as HAL_ERROR_DRIVER, and any other code is
    // stored as HAL_ERROR_READ.
    if (error == DRIVER_ERROR && allowanceLeft(readAllowanceUsed))
    {
        return;
    }
    raise(HalException(error == DRIVER_ERROR ? HAL_ERROR_DRIVER : HAL_ERROR_READ, error));
}

void ReadChipsetOnWorkerThreadStrategy::raise(const HalException& failure)
{
    // The failure is stored in both modes. Only with a thread of its own does it also unwind the
    // pass, and readPass then treats it as pending, so it is not stored a second time.
    chipset.setHalException(failure);
    if (multiThread)
    {
        throw failure;
    }
}

void ReadChipsetOnWorkerThreadStrategy::write(const std::uint8_t* bytes, std::uint32_t length)
{
    const bool traced = asicIoLog().isEnabled(LogLevel::detail);
    const bool informed = asicIoLog().isEnabled(LogLevel::info);
    logLine(asicIoLog(), LogLevel::detail,
            [&](std::wostream& line)
            {
                line << L"Writing " << length << L" bytes to chipset: ";
                putHex(line, bytes, length);
            });
    std::uint32_t done = 0;
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt)
    {
        // Each attempt asks only for what is still unwritten: for 10 bytes, if 6 go out, the next
        // attempt starts at byte 6 and asks for 4.
        const DWORD requested = length - done;
        DWORD written = 0;
        if (!writeOnce(bytes + done, requested, written))
        {
            continue; // the one tolerated driver error
        }
        done += written;
        if (done == length)
        {
            if (traced && informed)
            {
                logLine(asicIoLog(), LogLevel::detail,
                        [&](std::wostream& line)
                        { line << done << L" bytes of " << length << L" written"; });
            }
            return;
        }
        logLine(asicIoLog(), LogLevel::warning,
                [&](std::wostream& line) {
                    line << L"partial write: " << written << L" bytes of " << requested
                         << L" written";
                });
    }
    // The write returns normally here; this log line is the only record of the shortfall.
    logLine(asicIoLog(), LogLevel::failure,
            [](std::wostream& line) { line << L"Unable to write all data to chipset"; });
}

// One attempt under the I/O lock; false when the tolerated driver error took it. Any other
// failure throws on the writer's thread: nothing is stored.
bool ReadChipsetOnWorkerThreadStrategy::writeOnce(const std::uint8_t* bytes, DWORD remaining,
                                                  DWORD& written)
{
    DWORD error = 0;
    {
        IoHold held(ioLock);
        traceMark(TRACE_WRITE_LOCKED);
        // A zero-length request calls neither Write nor Flush; it counts as success with written
        // left at 0.
        if (remaining > 0 && !port->Write(bytes, remaining, &written))
        {
            error = GetLastError();
        }
        else
        {
            if (remaining > 0)
            {
                port->Flush();
            }
            traceMark(TRACE_WRITE_DONE);
        }
    }
    if (error == 0)
    {
        return true;
    }
    // written is reset so that a failed attempt adds nothing to the caller's progress, even if
    // Write had set it.
    written = 0;
    logLine(asicIoLog(), LogLevel::failure,
            [&](std::wostream& line) { line << L"Unable to write to chipset: " << error; });
    if (error == DRIVER_ERROR && allowanceLeft(writeAllowanceUsed))
    {
        return false;
    }
    // The exception is thrown after the lock's scope has ended, so the I/O lock is already free
    // when it leaves this function.
    throw HalException(error == DRIVER_ERROR ? HAL_ERROR_DRIVER : HAL_ERROR_WRITE, error);
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
