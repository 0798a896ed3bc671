// The chip controller's code images: the memory-initialisation and reset image (RF types 1 and
// 2), and the patches of revisions A0 and A1. They are chip data of each revision that this
// project does not have: the bytes here are placeholders of the right sizes, so the download, its
// pieces and the checksum check run as they will with the real images. A real chip needs the
// real images.
#ifndef VNME_ECPUIMAGES_H
#define VNME_ECPUIMAGES_H

#include "vntypes.h"

struct VnMeEcpuImage
{
    const u8* bytes;
    u16 size;
};

enum
{
    VN_ME_RESET_IMAGE_SIZE = 101,
    VN_ME_PATCH_A0_SIZE = 744,
    VN_ME_PATCH_A1_SIZE = 70,
    VN_ME_PATCH_A1_RF_BYTE = 68, // the byte that depends on the RF type
};

VnMeEcpuImage VnMeResetImage();
VnMeEcpuImage VnMePatchA0();
// Copies the A1 patch into out (VN_ME_PATCH_A1_SIZE bytes) with the RF type's byte.
void VnMePatchA1(u32 rfType, u8* out);

#endif // VNME_ECPUIMAGES_H
