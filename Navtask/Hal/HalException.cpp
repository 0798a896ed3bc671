/*
 * Builds the exception's message once, at construction, from the HAL code and the native error.
 */
#include "Navtask/Hal/HalException.h"

#include <loki/SafeFormat.h>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

std::string formatText(std::uint32_t code, std::uint32_t nativeError)
{
    std::string text;
    // For example, code 3 with native error 0x1F gives "HalException, error: 3, native error: 1f".
    Loki::SPrintf(text, "%s, error: %d, native error: %x")("HalException")(
        static_cast<unsigned long>(code))(static_cast<unsigned long>(nativeError));
    return text;
}

} // namespace

// The base class gets an empty string; what() is overridden to return text instead.
HalException::HalException(std::uint32_t code, std::uint32_t nativeError)
    : std::runtime_error(std::string()), text(formatText(code, nativeError)), code_(code),
      nativeError_(nativeError)
{
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
