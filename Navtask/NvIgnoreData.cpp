#include "Navtask/NvIgnoreData.h"

#include <cstddef>
#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// The layout, in the host's byte order: u32 mask, u32 clock error, one flag byte.
constexpr std::size_t kMaskAt = 0;     // offset of the mask
constexpr std::size_t kRtcErrorAt = 4; // offset of the clock error
constexpr std::size_t kPosErrorAt = 8; // offset of the position flag
static_assert(kPosErrorAt + 1 == kNvIgnoreDataSize, "the flag is the last byte");

} // namespace

void packNvIgnore(const NvIgnoreSettings& settings, std::uint8_t (&data)[kNvIgnoreDataSize])
{
    std::memcpy(data + kMaskAt, &settings.mask, sizeof settings.mask);
    std::memcpy(data + kRtcErrorAt, &settings.rtcErrorMs, sizeof settings.rtcErrorMs);
    data[kPosErrorAt] = settings.posError;
}

bool unpackNvIgnore(const void* data, std::uint16_t length, NvIgnoreSettings& settings)
{
    if (!data || length < kNvIgnoreDataSize)
    {
        return false;
    }
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(&settings.mask, bytes + kMaskAt, sizeof settings.mask);
    std::memcpy(&settings.rtcErrorMs, bytes + kRtcErrorAt, sizeof settings.rtcErrorMs);
    settings.posError = bytes[kPosErrorAt];
    return true;
}

} // namespace Navtask
} // namespace Vantrel
