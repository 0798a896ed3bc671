// The predicted-orbit file is outside input: whatever it holds and however the host splits it,
// the reader must never read or write out of bounds or stop the engine. Input: two bytes that
// choose the chunk size, then the file.
#include <cstdlib>
#include <cstring>

#include <string>

#include "fuzz/FuzzHost.h"
#include "support/navdata/vnpe_xeocrypt.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
// The seeds' records are at this time (week 1316, second 345600).
const u32 kReferenceS = 1316u * 604800u + 345600u;
const size_t kMaxChunk = 4096;

// The test installation key, so that enciphered seeds reach the key and record deciphering.
const std::string& BlobKey()
{
    static const std::string key = VnPeTest::XeoBlobKey();
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    VnFuzz::Host();
    if (size < 2)
    {
        return 0;
    }
    size_t chunk = 1 + ((data[0] | (data[1] << 8)) % kMaxChunk);
    data += 2;
    size -= 2;

    VnPeTimeManager time(nullptr, nullptr, nullptr);
    VnSettingsImpl settings;
    const u8* key = reinterpret_cast<const u8*>(BlobKey().data());
    settings.SetXeoKey(key, key + 8);
    VnPeEphMgr eph(&time, &settings, nullptr, nullptr);
    VnPeWaasMgr waas;
    VnPeXeoMgr xeo(&eph, &waas, &settings);
    {
        VnPeXeoReader reader(&xeo, kReferenceS);
        for (size_t at = 0; at < size; at += chunk)
        {
            size_t n = size - at < chunk ? size - at : chunk;
            reader.FeedXeoData(data + at, static_cast<u32>(n));
        }
        if (reader.BytesTaken() > size)
        {
            std::abort();
        }
    }
    return 0;
}
