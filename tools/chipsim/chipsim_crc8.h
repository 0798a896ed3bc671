// The chip link's CRC-8, computed bit by bit: polynomial 0x4D, initial value 0, most significant
// bit first, no reflection, no final XOR. The engine uses a lookup table; this simulator keeps a
// second, plainer implementation so that a fault in one does not hide in the other.
#pragma once

#include <cstddef>

#include "vntypes.h"

namespace VnChipSim
{

// CRC-8 of count bytes, continuing from crc.
u8 crc8(const u8* bytes, std::size_t count, u8 crc = 0);

} // namespace VnChipSim
