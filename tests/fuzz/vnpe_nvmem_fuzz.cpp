// The stored NV file is outside input: whatever text it holds, reading it into the real managers,
// writing them out and reading that back must never stop the engine. The harness appends the
// matching digest line so that the text's records are applied, not only checked.
// Input: two bytes of ignore mask, one byte of flags (bit 0: GPS time known before the read,
// bit 1: the chip keeps the unit byte of the engine's own write for the last read; the flags are
// also the chip's first RTC byte), then the file's text.
#include <cstddef>
#include <memory>
#include <string>

#include "fuzz/FuzzHost.h"
#include "support/engine/NvFile.h"
#include "support/engine/NvStores.h"

namespace
{
const u32 kCounter = 70000;
const u16 kWeek = 1316;
const u32 kMs = 518400000;
const u32 kMaskBits = 0x3FF; // every ignore bit the storage knows
const size_t kHeaderBytes = 3;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    VnFuzz::Host();
    if (size < kHeaderBytes)
    {
        return 0;
    }
    VnTest::NvFile file;
    file.ignoreMask = (static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8) & kMaskBits;
    const u8 flags = data[2];
    file.text = VnTest::NvFile::WithDigest(
        std::string(reinterpret_cast<const char*>(data + kHeaderBytes), size - kHeaderBytes));

    std::unique_ptr<VnTest::NvStores> e(new VnTest::NvStores);
    e->ChipStart(flags, kCounter); // a unit byte the file's digest rarely matches
    if (flags & 1)
    {
        e->HostTime(kWeek, kMs);
    }
    e->Read();
    // What the engine took must write out and read back as a file of its own.
    e->nv().WriteNow();
    if (flags & 2)
    {
        e->time().SetRtcByte(e->callbacks.NvDigest()[0]);
    }
    e->Read();
    return 0;
}
