// Placeholder controller images (see the header): a fixed byte pattern per image.
#include "vnmeaseng/acqmgr/vnme_ecpuimages.h"

namespace
{
// RF-type byte of the A1 patch.
const u8 kA1ByteDune7Hlvn = 152;   // RF type 5
const u8 kA1ByteKestrelHlvn = 146; // RF type 6
const u8 kA1ByteOther = 144;

template <u16 N> struct Placeholder
{
    // A pattern that differs between images and along each one, so a lost or damaged piece
    // changes the checksum.
    constexpr explicit Placeholder(u8 seed) : bytes()
    {
        for (u16 i = 0; i < N; ++i)
        {
            bytes[i] = static_cast<u8>(seed + 37u * i + (i >> 3));
        }
    }
    u8 bytes[N];
};

constexpr Placeholder<VN_ME_RESET_IMAGE_SIZE> kResetImage(0x51);
constexpr Placeholder<VN_ME_PATCH_A0_SIZE> kPatchA0(0xA0);
constexpr Placeholder<VN_ME_PATCH_A1_SIZE> kPatchA1(0xA1);
} // namespace

VnMeEcpuImage VnMeResetImage()
{
    return VnMeEcpuImage{kResetImage.bytes, VN_ME_RESET_IMAGE_SIZE};
}

VnMeEcpuImage VnMePatchA0()
{
    return VnMeEcpuImage{kPatchA0.bytes, VN_ME_PATCH_A0_SIZE};
}

void VnMePatchA1(u32 rfType, u8* out)
{
    for (u16 i = 0; i < VN_ME_PATCH_A1_SIZE; ++i)
    {
        out[i] = kPatchA1.bytes[i];
    }
    out[VN_ME_PATCH_A1_RF_BYTE] = rfType == 5   ? kA1ByteDune7Hlvn
                                  : rfType == 6 ? kA1ByteKestrelHlvn
                                                : kA1ByteOther;
}
