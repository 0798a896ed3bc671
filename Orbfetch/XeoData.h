#pragma once

// The check of a downloaded predicted-orbit file before the download counts: the MD5 digest of
// everything after the 28-byte header must equal the one the header carries, and the blocks are
// walked to the first orbit-data block, whose first and last record times give the file's
// validity window (written to the log). The magic number and version are not checked, nor the
// blocks' contents: the engine verifies them when it reads the file.
//
// Every failure throws: a Vantrel::Util::Crypto::CryptographicException for the cryptographic
// service and a wrong digest, a std::runtime_error for reads and the file's layout. The file's
// lengths are outside input: every move is checked against the file's size, so a damaged file
// fails at once and never sends the walk backwards.

#include "Orbfetch/STLogFile.h"

#include <windows.h>

#include <cstdint>
#include <utility>

namespace Vantrel
{
namespace Orbfetch
{

class XeoData
{
public:
    // MD5 digest size in bytes.
    static constexpr std::size_t digestBytes = 16;

    // Lines go to log.
    explicit XeoData(CSTLogFile& log) : m_log(log) {}

    // Checks the open file (read access, any position). The validity window as file times
    // (start, expiration), both 0 when no orbit-data block lies before the header's end bound.
    std::pair<std::uint64_t, std::uint64_t> validate(HANDLE file);

    // The MD5 digest of the file from its current position to its end, through the system's
    // "Microsoft Enhanced Cryptographic Provider v1.0".
    void computeHash(HANDLE file, std::uint8_t (&digest)[digestBytes]);

private:
    CSTLogFile& m_log;
};

// The file time (UTC) of a GPS time in seconds moved by offset seconds, with the fixed 13 leap
// seconds. The sum is formed in 32 bits, as the log has always shown it.
std::uint64_t gpsSecondsToFileTime(std::uint32_t gpsSeconds, std::int32_t offset);

} // namespace Orbfetch
} // namespace Vantrel
