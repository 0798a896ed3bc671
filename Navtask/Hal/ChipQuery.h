#pragma once

// Asking the chip which chip it is, on the GPS port itself before any reader thread runs: the
// receive path is emptied, the identification query goes out, and the 10-byte answer carries
// the chip id in bytes 5 to 8, little-endian.
//
// Every wait is bounded, so activation always goes on: a chip that never falls silent, or never
// answers, ends the query as the port's repeated failures do.

#include "Navtask/Hal/DeviceFile.h"

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// The query: a sync run of 0x80, then the identification frame.
constexpr std::uint8_t CHIP_QUERY[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                       0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                       0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC};
constexpr std::uint32_t CHIP_ANSWER_BYTES = 10;
// Where the id sits in the answer.
constexpr std::uint32_t CHIP_ANSWER_ID_OFFSET = 5;
// Bytes asked for by each read that empties the receive path.
constexpr std::uint32_t CHIP_DRAIN_CHUNK = 256;
// Failed writes, or failed reads, that end the query (the eighth).
constexpr int CHIP_QUERY_FAILURES = 8;
// The chip's time to answer before the first read, ms.
constexpr DWORD CHIP_ANSWER_DELAY_MS = 100;
// Emptying the receive path gives up after this long or this much chip output.
constexpr DWORD CHIP_DRAIN_LIMIT_MS = 1000;
constexpr std::uint32_t CHIP_DRAIN_LIMIT_BYTES = 64 * 1024;
// The answer wait gives up when the 10 bytes are not in after this long, ms.
constexpr DWORD CHIP_ANSWER_LIMIT_MS = 1000;

enum class ChipQueryOutcome
{
    answered,      // id holds the chip id
    portFailed,    // the eighth failed write or read
    neverSilent,   // the receive path did not empty within its limits
    answerMissing, // no complete answer within its limit
};

struct ChipQueryResult
{
    ChipQueryOutcome outcome;
    std::uint32_t id;
};

ChipQueryResult queryChipId(DeviceFile& port);

// "chip,revision" of a known id; nullptr for any other id.
const char* chipText(std::uint32_t id);

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
