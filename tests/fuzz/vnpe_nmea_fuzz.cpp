// A fix status can come from the host (SetFixStatus) and the factory-test and monitor figures
// hold whatever the chip reported: whatever they hold, every sentence builder must stay inside
// its buffer and produce either nothing or a well-formed sentence with its checksum. Input: a
// buffer-size byte, then the bytes of a fix status, a factory-test record and a monitor report.
#include <cstdlib>
#include <cstring>

#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_nmeatext.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

namespace
{
// Buffers from below the checksum's own room up to past the request machine's 200 bytes.
const size_t kMinSize = 1;
const size_t kSizes = 240;

template <typename T> const u8* Take(const u8* data, const u8* end, T* out)
{
    std::memset(out, 0, sizeof(*out));
    const size_t n = static_cast<size_t>(end - data) < sizeof(*out) ? end - data : sizeof(*out);
    std::memcpy(out, data, n);
    return data + n;
}

// Nothing, or "$...*hh" CR LF with the right checksum and the length handed on.
void Check(const char* text, u32 length)
{
    const size_t n = std::strlen(text);
    if (length == 0)
    {
        if (n != 0)
        {
            std::abort();
        }
        return;
    }
    if (n != length || n < 6 || text[0] != '$' || text[n - 5] != '*' || text[n - 2] != '\r' ||
        text[n - 1] != '\n')
    {
        std::abort();
    }
    static const char kHex[] = "0123456789ABCDEF";
    const u8 x = VnPeNmeaXor(text, static_cast<u32>(n - 5));
    if (text[n - 4] != kHex[x >> 4] || text[n - 3] != kHex[x & 0xF])
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const size_t bufSize = kMinSize + data[0] % kSizes;
    const u8* end = data + size;
    const u8* p = data + 1;
    VN_FIX_STATUS fix;
    VnFactTestResult fts;
    VnPePfmReport pfm;
    p = Take(p, end, &fix);
    p = Take(p, end, &fts);
    Take(p, end, &pfm);

    // Exactly the size handed over, so that the sanitizer sees any byte past it.
    char* buf = static_cast<char*>(std::malloc(bufSize));
    const u32 s = static_cast<u32>(bufSize);
    Check(buf, VnPeNmeaGen::BuildGga(fix, buf, s));
    Check(buf, VnPeNmeaGen::BuildGsa(fix, buf, s));
    Check(buf, VnPeNmeaGen::BuildRmc(fix, buf, s));
    Check(buf, VnPeNmeaGen::BuildSta(fix, buf, s));
    Check(buf, VnPeNmeaGen::BuildSat(fix, buf, s));
    Check(buf, VnPeNmeaGen::BuildFts(fts, buf, s));
    Check(buf, VnPeNmeaGen::BuildSio(pfm, buf, s));
    Check(buf, VnPeNmeaGen::BuildPfm(pfm, buf, s));
    Check(buf, VnPeNmeaGen::BuildFix(fix.measTimeMs, buf, s));
    VnPeNmeaGen gen;
    for (int i = 0; i < 8 && !gen.IsDone(); ++i)
    {
        u32 length = 0;
        gen.Next(fix, buf, s, &length);
        Check(buf, length);
    }
    if (!gen.IsDone())
    {
        std::abort(); // GGA, three GSV pages at most, GSA, RMC
    }
    std::free(buf);
    return 0;
}
