// The predicted-orbit file's streaming parser. The file is outside input: every length is
// checked against the buffer before it is used, and a bad file ends in the error state.
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_xeokey.h"
#include "vnposeng/asstmgr/vnpe_xeomgr.h"
#include "vnposeng/asstmgr/vnpe_xeorsa.h"

namespace
{
const char kModule[] = "vnpe_xeo";
const u32 kMagic = 0x00DECAFFu;
const u32 kVersion = 1;
const u32 kTagOrbits = 0x00BBCC00u;
const u32 kTagSbas = 0x55BBAA55u;
const u32 kBlockHeaderSize = 8;
// Format, method, entry count (or unused word) and D of method 0.
const u32 kOrbitHeaderSize = 16;
const u32 kOrbitHeaderKeyed = 12;
const u32 kKeyEntrySize = 8;
// A key entry's room and the D behind the last one.
const u32 kKeyEntryNeed = 12;
const u32 kKeyEntryTypeOffset = 7;
const u32 kRecordHeaderSize = 8;
const u32 kLengthPrefix = 4;
const u32 kSbasEntrySize = 4;
const u32 kFormatDelta = 2;
const u32 kMethodPlain = 0;
const u32 kMethodEnciphered = 1;
const u32 kLogError = LOG_VNLAPI + LOG_INFO;

// Distance on the 32-bit wrap is the smaller of the two modular differences, so 10 and 0xFFFFFFF6
// are 20 apart, not about four billion.
u32 Distance(u32 a, u32 b)
{
    u32 d1 = a - b;
    u32 d2 = b - a;
    return d1 < d2 ? d1 : d2;
}
} // namespace

VnPeXeoReader::VnPeXeoReader(VnPeXeoMgr* mgr, u32 referenceTimeS)
    : m_state(kStateHeader), m_fill(0), m_read(0), m_taken(0), m_fileOffset(0), m_keyValid(0),
      m_blockLength(0), m_blockUsed(0), m_format(0), m_method(0), m_keyCount(0), m_keyIndex(0),
      m_keyOffset(0), m_recordCount(0), m_recordIndex(0), m_selectedOffset(0),
      m_referenceTime(referenceTimeS), m_bestDistance(0xFFFFFFFFu), m_sbasHeader(0), m_sbasCount(0),
      m_sbasRead(0), m_mgr(mgr)
{
    std::memset(m_digest, 0, sizeof(m_digest));
    std::memset(m_key, 0, sizeof(m_key));
    // The 0xFF bytes make every row's first word kXeoEmpty, so PRNs the file never fills are not
    // handed over.
    std::memset(m_orbits, 0xFF, sizeof(m_orbits));
    std::memset(m_deltas, 0, sizeof(m_deltas));
    std::memset(m_sbas, 0, sizeof(m_sbas));
    // Without a manager the reader starts in the error state and ignores every feed. The
    // destructor then hands nothing over.
    if (!mgr)
    {
        VNPE_LOG(kLogError, "XEO in initialization\n");
        m_state = kStateError;
    }
}

VnPeXeoReader::~VnPeXeoReader()
{
    // The file key is wiped first, on every path out.
    VnPeWipe(m_key, sizeof(m_key));
    if (m_state == kStateError)
    {
        return;
    }
    u8 digest[VnMd5::kDigestSize];
    m_md5.Final(digest);
    // The digest over every byte after the header must equal the one the header carried. A
    // mismatch drops the whole file without a log.
    if (std::memcmp(digest, m_digest, sizeof(digest)) != 0)
    {
        return;
    }
    // A digest proves the bytes, not the parse: a file whose blocks stop short of what they
    // announce (a base record without its deltas) holds no whole orbit set.
    if (m_state != kStateBlock || Available() != 0)
    {
        Fail();
        return;
    }
    // The id goes first: a new id clears the old bad set before TakeEph consults it.
    m_mgr->SetFileId(m_digest);
    for (u32 prn = 0; prn < kXeoPrns; ++prn)
    {
        if (m_orbits[prn][0] != kXeoEmpty)
        {
            VnAsstEph eph;
            static_assert(sizeof(eph) == sizeof(m_orbits[prn]), "host ephemeris is 35 words");
            std::memcpy(&eph, m_orbits[prn], sizeof(eph));
            m_mgr->TakeEph(eph);
        }
    }
    // The count comes from the file's header word and may exceed 19, in which case SetSbasList
    // drops the list.
    if (m_sbasCount != 0)
    {
        m_mgr->SetSbasList(m_sbas, m_sbasCount);
    }
}

void VnPeXeoReader::FeedXeoData(const u8* data, u32 count)
{
    VN_ASSERT(kModule, data != nullptr);
    if (m_state == kStateError)
    {
        return;
    }
    // The hash skips the 28-byte header. With the offset at 20 and a 16-byte feed, skip is 28 - 20
    // = 8, and the last 8 bytes are hashed.
    if (m_fileOffset + count > kHeaderSize)
    {
        u32 skip = m_fileOffset >= kHeaderSize ? 0 : kHeaderSize - m_fileOffset;
        m_md5.Update(data + skip, count - skip);
    }
    // The hash and the offset count every fed byte, even bytes the loop below stops taking.
    m_fileOffset += count;
    while (count > 0 && m_state != kStateError)
    {
        u32 room = kBufferSize - m_fill;
        u32 take = count < room ? count : room;
        std::memcpy(m_buffer + m_fill, data, take);
        m_fill += take;
        m_taken += take;
        data += take;
        count -= take;
        // Steps run until one needs more bytes or the file fails. The unread tail is then moved to
        // the buffer's start for the next chunk.
        while (m_state != kStateError && Step())
        {
        }
        std::memmove(m_buffer, m_buffer + m_read, m_fill - m_read);
        m_fill -= m_read;
        m_read = 0;
        if (take == 0)
        {
            break; // the parser cannot progress: the rest is not taken
        }
    }
}

bool VnPeXeoReader::Step()
{
    switch (m_state)
    {
    case kStateHeader:
        return StepHeader();
    case kStateBlock:
        return StepBlock();
    case kStateOrbitHeader:
        return StepOrbitHeader();
    case kStateKeyEntries:
        return StepKeyEntry();
    case kStateRecordHeaders:
        return StepRecordHeader();
    case kStateKeyRecords:
        return StepKeyRecord();
    case kStateDataRecords:
        return StepDataRecord();
    case kStateSbasHeader:
        return StepSbasHeader();
    case kStateSbasEntries:
        return StepSbasEntry();
    case kStateSkip:
        return StepSkip();
    default:
        return false;
    }
}

u32 VnPeXeoReader::PeekU32(u32 at) const
{
    const u8* p = m_buffer + m_read + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

void VnPeXeoReader::Consume(u32 count)
{
    m_read += count;
    // Every consumed byte counts toward the current block, so m_blockUsed is the offset inside the
    // block body. The key-record and selected-record offsets from the file are compared against
    // it.
    m_blockUsed += count;
}

void VnPeXeoReader::Fail()
{
    VNPE_LOG(kLogError, "XEO error code %d\n", static_cast<int>(m_state));
    m_state = kStateError;
}

bool VnPeXeoReader::StepHeader()
{
    if (Available() < kHeaderSize)
    {
        return false;
    }
    // The magic is the word at 0 and the version the word at 8; bytes 12..27 are the expected
    // digest, and bytes 4..7 are not checked.
    if (PeekU32(0) != kMagic || PeekU32(8) != kVersion)
    {
        Fail();
        return false;
    }
    std::memcpy(m_digest, m_buffer + m_read + 12, sizeof(m_digest));
    Consume(kHeaderSize);
    m_state = kStateBlock;
    return true;
}

bool VnPeXeoReader::StepBlock()
{
    if (Available() < kBlockHeaderSize)
    {
        return false;
    }
    u32 tag = PeekU32(0);
    m_blockLength = PeekU32(4);
    // The block header is consumed before m_blockUsed is reset, so offsets count from the first
    // byte after it. The length is used only to skip unknown blocks; orbit and SBAS blocks end by
    // their own counts.
    Consume(kBlockHeaderSize);
    m_blockUsed = 0;
    m_state = tag == kTagOrbits ? kStateOrbitHeader
              : tag == kTagSbas ? kStateSbasHeader
                                : kStateSkip;
    return true;
}

bool VnPeXeoReader::StepOrbitHeader()
{
    if (Available() < kOrbitHeaderSize)
    {
        return false;
    }
    m_format = PeekU32(0);
    m_method = PeekU32(4);
    m_keyIndex = 0;
    m_recordIndex = 0;
    m_keyOffset = 0xFFFFFFFFu;
    m_bestDistance = 0xFFFFFFFFu;
    // Method 0 takes the whole 16-byte header with the record count at 12. Otherwise only 12 bytes
    // are taken: word 8 is the key-entry count, and the record count follows the key entries.
    if (m_method == kMethodPlain)
    {
        m_keyCount = 0;
        m_recordCount = PeekU32(12);
        Consume(kOrbitHeaderSize);
        m_state = kStateRecordHeaders;
    }
    else
    {
        m_keyCount = PeekU32(8);
        Consume(kOrbitHeaderKeyed);
        m_state = kStateKeyEntries;
    }
    return true;
}

bool VnPeXeoReader::StepKeyEntry()
{
    // The last step reads only the 4-byte record count, yet waits for 12 bytes like an entry.
    if (Available() < kKeyEntryNeed)
    {
        return false;
    }
    if (m_keyIndex < m_keyCount)
    {
        // Only entries of type 7 name the key record's offset, and a later one overrides an
        // earlier one.
        if (PeekU32(0) == kKeyEntryTypeOffset)
        {
            m_keyOffset = PeekU32(4);
        }
        Consume(kKeyEntrySize);
        ++m_keyIndex;
        return true;
    }
    m_recordCount = PeekU32(0);
    Consume(4);
    m_state = kStateRecordHeaders;
    return true;
}

bool VnPeXeoReader::StepRecordHeader()
{
    if (m_recordIndex < m_recordCount)
    {
        if (Available() < kRecordHeaderSize)
        {
            return false;
        }
        // The header whose time is closest to the reference wins. With strict less-than, a tie
        // keeps the earlier header.
        u32 d = Distance(PeekU32(0), m_referenceTime);
        if (d < m_bestDistance)
        {
            m_bestDistance = d;
            m_selectedOffset = PeekU32(4);
        }
        Consume(kRecordHeaderSize);
        ++m_recordIndex;
        return true;
    }
    // The file fails when no record lies within 10800 s of the reference time. With zero records
    // the best distance stays at its maximum, so that file fails too.
    if (m_bestDistance > kMaxSelectDistanceS)
    {
        Fail();
        return false;
    }
    m_recordIndex = 0;
    m_keyIndex = 0;
    m_state = m_method == kMethodEnciphered ? kStateKeyRecords : kStateDataRecords;
    return true;
}

bool VnPeXeoReader::TakeRecordLength(u32* length)
{
    if (Available() < kLengthPrefix)
    {
        return false;
    }
    *length = PeekU32(0);
    // A record that cannot fit in the buffer with its prefix could never become whole. With 2316
    // bytes the limit is 2312.
    if (*length > kBufferSize - kLengthPrefix)
    {
        Fail();
        return false;
    }
    return Available() >= kLengthPrefix + *length;
}

bool VnPeXeoReader::StepKeyRecord()
{
    // One length-prefixed record per key entry. Only the record at the offset a type-7 entry named
    // is opened, and the others are stepped over.
    if (m_keyIndex >= m_keyCount)
    {
        m_state = kStateDataRecords;
        return true;
    }
    u32 length = 0;
    if (!TakeRecordLength(&length))
    {
        return false;
    }
    // The offset is taken at the record's length prefix, before it is consumed.
    if (m_blockUsed == m_keyOffset)
    {
        const u8* blobKey = m_mgr->BlobKey();
        if (!blobKey ||
            !VnPeXeoOpenKeyRecord(blobKey, m_buffer + m_read + kLengthPrefix, length, m_key))
        {
            Fail();
            return false;
        }
        m_keyValid = 1;
    }
    Consume(kLengthPrefix + length);
    ++m_keyIndex;
    return true;
}

bool VnPeXeoReader::StepDataRecord()
{
    if (m_recordIndex >= m_recordCount)
    {
        m_state = kStateBlock;
        return true;
    }
    u32 length = 0;
    if (!TakeRecordLength(&length))
    {
        return false;
    }
    bool first = m_recordIndex == 0;
    bool selected = m_blockUsed == m_selectedOffset;
    // Format 2 always decodes its first record, since it holds the base set and the delta
    // descriptors the selected record applies to. Other formats decode only the selected record,
    // and every other record is skipped by length.
    if ((selected || (first && m_format == kFormatDelta)) &&
        !DecodeRecord(m_buffer + m_read + kLengthPrefix, length, first, selected))
    {
        Fail();
        return false;
    }
    Consume(kLengthPrefix + length);
    ++m_recordIndex;
    return true;
}

bool VnPeXeoReader::DecodeRecord(u8* data, u32 length, bool first, bool selected)
{
    // Deciphering replaces length with the plain length, so the bit reader stops before the
    // padding.
    if (m_method == kMethodEnciphered &&
        (!m_keyValid || !VnPeXeoDecipherRecord(m_key, data, length, &length)))
    {
        return false; // no key to decipher it with, or not an enciphered record
    }
    VnPeXeoBits bits(data, length);
    if (m_format == kFormatDelta && !first)
    {
        return VnPeXeoApplyDeltaSet(&bits, m_deltas, m_orbits);
    }
    if (!VnPeXeoReadFullSet(&bits, m_format, m_orbits))
    {
        return false;
    }
    // The descriptors are read only after a first record that is not itself selected. When the
    // first record is selected, its base set is the result.
    return m_format != kFormatDelta || selected || VnPeXeoReadDeltaDescriptors(&bits, m_deltas);
}

bool VnPeXeoReader::StepSbasHeader()
{
    if (Available() < kSbasEntrySize)
    {
        return false;
    }
    m_sbasHeader = PeekU32(0);
    // The count is the header word's high half, so 0x00050000 announces 5 entries.
    m_sbasCount = static_cast<u16>(m_sbasHeader >> 16);
    m_sbasRead = 0;
    Consume(kSbasEntrySize);
    m_state = kStateSbasEntries;
    return true;
}

bool VnPeXeoReader::StepSbasEntry()
{
    if (m_sbasRead >= m_sbasCount)
    {
        m_state = kStateBlock;
        return true;
    }
    if (Available() < kSbasEntrySize)
    {
        return false;
    }
    // Entries past 19 are still consumed to keep the stream in step, but are not stored.
    if (m_sbasRead < VnPeXeoMgr::kMaxSbas)
    {
        m_sbas[m_sbasRead] = PeekU32(0);
    }
    Consume(kSbasEntrySize);
    ++m_sbasRead;
    return true;
}

bool VnPeXeoReader::StepSkip()
{
    // The rest of an unknown block is skipped across feeds. This returns false while bytes are
    // still missing, so FeedXeoData waits for the next chunk.
    u32 rest = m_blockLength - m_blockUsed;
    u32 skip = Available() < rest ? Available() : rest;
    Consume(skip);
    if (m_blockUsed == m_blockLength)
    {
        m_state = kStateBlock;
        return true;
    }
    return false;
}
