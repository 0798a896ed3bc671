#pragma once

// The stored-data streams as the engine's callbacks use them: open, read or write a chunk,
// release. None of these throws: a HAL failure (or no memory for a stream) is logged on
// "navtask" at the warning level and ends the transfer.

#include "Navtask/Hal/IHalManager.h"

#include <boost/function.hpp>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

constexpr int kStreamChunk = 128; // bytes handed to an engine reader at a time

// Null when no usable stream was obtained.
IHalManager::InputStream openNvRead(IHalManager& hal) noexcept;
IHalManager::OutputStream openNvWrite(IHalManager& hal) noexcept;
IHalManager::InputStream openXeo(IHalManager& hal) noexcept;

// Bytes read (0 at the end), -1 on a failed stream.
int readChunk(std::istream& stream, std::uint8_t* bytes, int count) noexcept;
// count, or -1 when the stream has failed; flushes.
int writeChunk(std::ostream& stream, const std::uint8_t* bytes, int count) noexcept;

void releaseNv(IHalManager& hal) noexcept;
void releaseXeoStream(IHalManager& hal) noexcept;
void discardNv(IHalManager& hal) noexcept;

// Reads the stream in chunks of kStreamChunk into feed until a read gives less than 1.
void feedChunks(std::istream& stream, const boost::function<void(const std::uint8_t*, int)>& feed);

} // namespace Navtask
} // namespace Vantrel
