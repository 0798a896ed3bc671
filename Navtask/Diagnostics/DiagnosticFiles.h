#pragma once

// The diagnostic switches of the control task and the names of its diagnostic files. The switch
// mask "Pom=K8ryTu" and the directory "Tbw4Rn2Qeh" are read from the bag at every call; an empty
// directory turns every diagnostic off.

#include "Navtask/Diagnostics/IPropertyBag.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Navtask
{

// Switch-mask bits, as the callers test them.
namespace DiagnosticMask
{
constexpr std::uint32_t anyLogging = 0xFF0FFFFF;
constexpr std::uint32_t syslogFile = 0x10FFFFF;
constexpr std::uint32_t navtask = 0x1000000;
constexpr std::uint32_t asicIo = 0x2000000;
constexpr std::uint32_t networkIo = 0x4000000;
constexpr std::uint32_t cpuLoad = 0x8000000;
constexpr std::uint32_t vnl = 0xFFFFF;
constexpr std::uint32_t nmeaLog = 0x100000;
} // namespace DiagnosticMask

class DiagnosticFiles
{
public:
    struct Stamp
    {
        int year, month, day, hour, minute, second;
    };
    using Clock = boost::function<Stamp()>;

    // The local time.
    static Stamp localTime();

    explicit DiagnosticFiles(boost::shared_ptr<IPropertyBag> bag, Clock clock = localTime);

    // Some bit of mask is switched on and the directory is set.
    bool isEnabled(std::uint32_t mask) const;

    // "<directory>\hhmmss-<kind>-yyyy-mm-dd-SN.<extension>" from the time of the call; empty
    // when isEnabled(mask) is false.
    std::wstring makePath(char kind, const std::string& extension, std::uint32_t mask) const;

    std::wstring syslogPath() const;
    std::wstring nmeaLogPath() const;

private:
    std::uint32_t switchMask() const;
    std::wstring directory() const;

    boost::shared_ptr<IPropertyBag> bag;
    Clock clock;
};

} // namespace Navtask
} // namespace Vantrel
