#include "tools/chipsim/chipsim_crc8.h"

namespace VnChipSim
{

namespace
{
const u8 kPolynomial = 0x4D; // x^8 + x^6 + x^3 + x^2 + 1 without its x^8 term
const u8 kTopBit = 0x80;
} // namespace

u8 crc8(const u8* bytes, std::size_t count, u8 crc)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
        {
            const bool carry = (crc & kTopBit) != 0;
            crc = static_cast<u8>(crc << 1);
            if (carry)
            {
                crc ^= kPolynomial;
            }
        }
    }
    return crc;
}

} // namespace VnChipSim
