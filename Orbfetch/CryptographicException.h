#pragma once

// A failure of the cryptographic service, or a digest that does not match.

#include <stdexcept>
#include <string>

namespace Vantrel
{
namespace Util
{
namespace Crypto
{

class CryptographicException : public std::runtime_error
{
public:
    explicit CryptographicException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Crypto
} // namespace Util
} // namespace Vantrel
