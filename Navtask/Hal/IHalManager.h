#pragma once

// The control task's view of the HAL: the storage streams, the per-request NMEA processors by
// id, start and stop, and the wait for the next host event. It carries the job file's "hal"
// record, by whose address the control task holds the HAL (fromSettings finds it again).

#include "Navtask/Hal/HalSettings.h"
#include "Navtask/Hal/HostEvent.h"
#include "Navtask/Nmea/INmeaProcessor.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <istream>
#include <ostream>

namespace Vantrel
{
namespace Navtask
{

class IHalManager;

// The "hal" record with the HAL that carries it; the record comes first, so its address is
// the pair's address.
struct HalSettingsRecord
{
    HalSettings settings;
    IHalManager* manager;
};

class IHalManager
{
public:
    typedef boost::shared_ptr<std::istream> InputStream;
    typedef boost::shared_ptr<std::ostream> OutputStream;

    // What createNmeaProcessor returns when it made nothing.
    static constexpr std::uint32_t NO_NMEA_PROCESSOR = 0xFFFFFFFF;

    IHalManager() : record{HalSettings(), this} {}
    virtual ~IHalManager() = default;
    IHalManager(const IHalManager&) = delete;
    IHalManager& operator=(const IHalManager&) = delete;

    // One storage stream is open at a time: a stream of the other direction, while one is
    // held, is empty. Empty too when the file cannot be opened.
    virtual InputStream nvRamReader() = 0;
    virtual OutputStream nvRamWriter() = 0;
    virtual InputStream xeoReader() = 0;
    // Throws HalException code 9 for an id that is not registered.
    virtual boost::shared_ptr<INmeaProcessor> nmeaProcessor(std::uint32_t id) = 0;
    virtual void start() = 0;
    // Never throws a standard exception; always true.
    virtual bool stop() = 0;
    // After a complete read or write; a good write replaces the stored file now.
    virtual void releaseNvRam() = 0;
    virtual void releaseXeo() = 0;
    // The new id, or NO_NMEA_PROCESSOR.
    virtual std::uint32_t createNmeaProcessor(const char* type) = 0;
    virtual bool releaseNmeaProcessor(std::uint32_t id) = 0;
    // One host event; timeoutMs is the engine's next deadline.
    virtual void waitForEvents(NAVTASKRL_EVENT& event, std::uint32_t timeoutMs) = 0;
    // Lets go of the stored-data stream without replacing the file (a write left unfinished).
    virtual void discardNvRam() = 0;
    // The time the main loop spent on one event: VNCTEV_CHIPSET_DATA with its byte count, or
    // VNCTEV_TIMEOUT; in performance-counter ticks. The shutdown report prints the records.
    virtual void addTimingSample(std::uint32_t code, std::uint32_t bytes, std::int64_t ticks) = 0;

    HalSettings& halSettings() { return record.settings; }

    static IHalManager& fromSettings(HalSettings& settings)
    {
        return *reinterpret_cast<HalSettingsRecord&>(settings).manager;
    }

private:
    HalSettingsRecord record;
};

} // namespace Navtask
} // namespace Vantrel
