#include "Orbfetch/XeoData.h"

#include "Orbfetch/CryptographicException.h"

#include <wincrypt.h>

#include <cstring>
#include <stdexcept>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

using Util::Crypto::CryptographicException;

// File layout: a 28-byte header (magic, end bound L at offset 4, version, digest), then blocks
// of a tag, a payload length and the payload.
const std::uint64_t endBoundOffset = 4;
const std::uint64_t headerBytes = 28;
const std::uint32_t orbitBlockTag = 0x00BBCC00;
// Encryption methods of the orbit-data block: 1 puts n entries of 8 bytes before the records,
// 0 one word.
const std::uint32_t methodPlain = 0;
const std::uint32_t methodIndexed = 1;
const std::uint64_t indexEntryBytes = 8;
const std::uint64_t wordBytes = 4;
// Each record is 8 bytes, its first word a GPS time in seconds.
const std::uint64_t recordBytes = 8;

// The validity window reaches three hours before the first record and after the last.
const std::int32_t validityMargin = 10800;
// Seconds from 1970 to the GPS epoch (6 January 1980).
const std::int32_t gpsEpochUnixSeconds = 315964800;
// GPS time ahead of UTC, fixed as the file's producer fixed it.
const std::int32_t leapSeconds = 13;
// File time (100-ns units since 1601) of 1 January 1970, and its units per second.
const std::uint64_t unixEpochFileTime = 116444736000000000ULL;
const std::uint64_t fileTimeUnitsPerSecond = 10000000;

const DWORD hashChunkBytes = 4096;

const char ioFailed[] = "I/O operation failed";
const char unprocessable[] = "Unable to process xeo file";

// Reads the file front to back and knows where it is; no move leaves the file.
class FileCursor
{
public:
    explicit FileCursor(HANDLE file) : m_file(file)
    {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size))
        {
            throw std::runtime_error(ioFailed);
        }
        m_size = static_cast<std::uint64_t>(size.QuadPart);
    }

    bool moveTo(std::uint64_t target)
    {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(target);
        if (target > m_size || !SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN))
        {
            return false;
        }
        m_position = target;
        return true;
    }

    // Moves forward; a move past the end of the file is a damaged file.
    void skip(std::uint64_t bytes)
    {
        if (bytes > m_size - m_position || !moveTo(m_position + bytes))
        {
            throw std::runtime_error(unprocessable);
        }
    }

    void read(void* data, DWORD bytes)
    {
        DWORD got = 0;
        if (!ReadFile(m_file, data, bytes, &got, nullptr) || got != bytes)
        {
            throw std::runtime_error(ioFailed);
        }
        m_position += bytes;
    }

    std::uint32_t word()
    {
        std::uint8_t b[wordBytes];
        read(b, sizeof b);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

    std::uint64_t position() const { return m_position; }
    std::uint64_t size() const { return m_size; }

private:
    HANDLE m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
};

// Logs a record time and the window edge it gives; returns that edge.
std::uint64_t logEdge(CSTLogFile& log, const wchar_t* recordLine, const wchar_t* edgeLine,
                      std::uint32_t gpsSeconds, std::int32_t offset)
{
    log.PrintfW(recordLine, static_cast<int>(gpsSeconds));
    const std::uint64_t fileTime = gpsSecondsToFileTime(gpsSeconds, offset);
    FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME t{};
    FileTimeToSystemTime(&ft, &t);
    log.PrintfW(edgeLine, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return fileTime;
}

// From just after the orbit-data block's tag and length: the times of its first and last
// records.
std::pair<std::uint64_t, std::uint64_t> readOrbitBlock(FileCursor& cursor, CSTLogFile& log)
{
    cursor.word(); // not used here
    const std::uint32_t method = cursor.word();
    if (method == methodIndexed)
    {
        cursor.skip(cursor.word() * indexEntryBytes);
    }
    else if (method == methodPlain)
    {
        cursor.skip(wordBytes);
    }
    else
    {
        throw std::runtime_error("Xeo with unsupported encryption method");
    }

    const std::uint32_t records = cursor.word();
    const std::uint64_t firstRecord = cursor.position();
    const std::uint32_t firstTime = cursor.word();
    const std::uint64_t start =
        logEdge(log, L"First full cycle time: %d", L"Start time: %d-%d-%dT%d:%d:%d [UTC]",
                firstTime, -validityMargin);

    const std::uint64_t lastRecord = firstRecord + (records - std::uint64_t{1}) * recordBytes;
    if (records == 0 || lastRecord > cursor.size() || !cursor.moveTo(lastRecord))
    {
        throw std::runtime_error(unprocessable);
    }
    const std::uint32_t lastTime = cursor.word();
    const std::uint64_t expiration =
        logEdge(log, L"Last full cycle time: %d", L"Expiration time: %d-%d-%dT%d:%d:%d [UTC]",
                lastTime, validityMargin);
    return {start, expiration};
}

// Owns a cryptographic-service context.
struct CryptContext
{
    ~CryptContext()
    {
        if (handle != 0)
        {
            CryptReleaseContext(handle, 0);
        }
    }
    HCRYPTPROV handle = 0;
};

struct CryptHash
{
    ~CryptHash()
    {
        if (handle != 0)
        {
            CryptDestroyHash(handle);
        }
    }
    HCRYPTHASH handle = 0;
};

} // namespace

std::uint64_t gpsSecondsToFileTime(std::uint32_t gpsSeconds, std::int32_t offset)
{
    // Wraps in 32 bits like the signed sum it stands for, without the undefined overflow.
    const std::uint32_t sum = gpsSeconds + static_cast<std::uint32_t>(offset) -
                              static_cast<std::uint32_t>(leapSeconds) +
                              static_cast<std::uint32_t>(gpsEpochUnixSeconds);
    const std::int64_t unixSeconds = static_cast<std::int32_t>(sum);
    return static_cast<std::uint64_t>(unixSeconds *
                                      static_cast<std::int64_t>(fileTimeUnitsPerSecond)) +
           unixEpochFileTime;
}

std::pair<std::uint64_t, std::uint64_t> XeoData::validate(HANDLE file)
{
    FileCursor cursor(file);
    if (!cursor.moveTo(endBoundOffset))
    {
        throw std::runtime_error(ioFailed);
    }
    const std::uint32_t endBound = cursor.word();
    cursor.word(); // format version, not used here
    std::uint8_t stored[digestBytes];
    cursor.read(stored, sizeof stored);

    std::uint8_t computed[digestBytes];
    computeHash(file, computed);
    if (std::memcmp(stored, computed, digestBytes) != 0)
    {
        m_log.PrintfW(L"Invalid MD5 digest - file corrupted");
        throw CryptographicException("Invalid MD5 digest - file corrupted");
    }
    if (!cursor.moveTo(headerBytes))
    {
        m_log.PrintfW(L"Resetting file pointer failed");
        throw std::runtime_error("Resetting file pointer failed");
    }

    // Every pass reads a tag and a length, so the walk ends at the bound or the file's end.
    for (;;)
    {
        const std::uint32_t tag = cursor.word();
        const std::uint32_t length = cursor.word();
        if (tag == orbitBlockTag)
        {
            return readOrbitBlock(cursor, m_log);
        }
        if (cursor.position() >= endBound)
        {
            return {0, 0};
        }
        cursor.skip(length);
    }
}

void XeoData::computeHash(HANDLE file, std::uint8_t (&digest)[digestBytes])
{
    LogScope scope(m_log, L"XeoData::computeHash");
    CryptContext context;
    if (!CryptAcquireContextW(&context.handle, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT))
    {
        m_log.PrintfW(L"Couldn't acquire CSP");
        throw CryptographicException("Couldn't acquire CSP");
    }
    CryptHash hash;
    if (!CryptCreateHash(context.handle, CALG_MD5, 0, 0, &hash.handle))
    {
        m_log.PrintfW(L"Couldn't create CSP hash object");
        throw CryptographicException("Couldn't create CSP hash object");
    }
    std::uint8_t chunk[hashChunkBytes];
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file, chunk, hashChunkBytes, &got, nullptr))
        {
            throw std::runtime_error("ReadFile failed");
        }
        if (got == 0)
        {
            break;
        }
        if (!CryptHashData(hash.handle, chunk, got, 0))
        {
            throw CryptographicException("CryptHashData failed");
        }
    }
    DWORD bytes = digestBytes;
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, digest, &bytes, 0) || bytes != digestBytes)
    {
        throw CryptographicException("Hash Creation failed");
    }
}

} // namespace Orbfetch
} // namespace Vantrel
