// Command builders: the packet base and the commands whose words are plain fields.
#include "vnmeaseng/asic/vnme_cmdbuild.h"

#include <cstddef>
#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"

static const char kModule[] = "vnme_cmdpckt";

VnMeCmd::VnMeCmd(u8 id, u8 classCode, u16 wordCount, u32* words, u16 capacity, VnMeAsicIf* asicIf,
                 u8 packetFlag)
    : m_asicIf(asicIf), m_words(words), m_capacity(capacity), m_wordCount(0), m_partIndex(0),
      m_id(id), m_class(classCode), m_flag(packetFlag)
{
    // Zeroes the whole capacity, so fields never set, and words later added by Insert or
    // SetWordCount, start at 0.
    std::memset(m_words, 0, sizeof(u32) * capacity);
    // Goes through SetWordCount for its range check of 1..capacity words.
    SetWordCount(wordCount);
}

void VnMeCmd::SetWordCount(u16 count)
{
    // Both zero words and more words than the array holds are refused.
    VN_ASSERT(kModule, count >= 1 && count <= m_capacity);
    m_wordCount = count;
}

u32 VnMeCmd::SetField(u32 value, u16 word, u8 shift, u32 mask)
{
    // Checked against the current word count, not the capacity, so a field in a word not yet
    // counted asserts; Insert and SetWordCount grow the count first.
    VN_ASSERT(kModule, word < m_wordCount && shift < 32);
    // Clears only the bits under the shifted mask and ORs in the masked value, so neighbouring
    // fields in the same word survive; e.g. value 0x1F, shift 8, mask 0xF puts 0xF00 in those
    // bits.
    m_words[word] = (m_words[word] & ~(mask << shift)) | ((value & mask) << shift);
    return m_words[word];
}

u32 VnMeCmd::Put(u16 word, u8 shift, u8 width, u32 value)
{
    // A width of 32 or more takes the full mask, since shifting 1u by 32 is undefined; a width of
    // 0 gives mask 0 and writes nothing.
    const u32 mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    return SetField(value, word, shift, mask);
}

u32 VnMeCmd::Put(const VnMeCmdField& field, u32 arg)
{
    // The part index is read at each call, so header fields land wherever Insert has moved the
    // header.
    const u16 word = field.word == VN_FIELD_AT_PART ? m_partIndex : field.word;
    u32 value = arg;
    if (field.kind == VN_FIELD_FLAG)
    {
        value = arg != 0 ? 1u : 0u;
    }
    else if (field.kind == VN_FIELD_COUNT)
    {
        // A count of 0 wraps to all ones and is then cut to the field width, e.g. 31 in a 5-bit
        // field.
        value = arg - 1u;
    }
    return Put(word, field.shift, field.width, value);
}

void VnMeCmd::Insert(u32 value)
{
    // There must be room at part index + 1 for the header to move into.
    VN_ASSERT(kModule, m_partIndex + 1u < m_capacity);
    // The header moves first, then the new word takes its old place; e.g. at part index 0 the
    // header goes to word 1, the value to word 0, the part index becomes 1 and the word count at
    // least 2.
    m_words[m_partIndex + 1] = m_words[m_partIndex];
    m_words[m_partIndex] = value;
    ++m_partIndex;
    if (m_wordCount < m_partIndex + 1)
    {
        m_wordCount = static_cast<u16>(m_partIndex + 1);
    }
}

void VnMeCmd::Transmit(u8 channel, bool timed)
{
    // The outgoing packet is made only here, once the word count is final; each stored word is
    // copied whole into it before Finish sends it on the channel, timed or not.
    VnMeCmdPkt pkt(m_id, m_class, m_wordCount, m_flag, m_asicIf);
    for (u16 i = 0; i < m_wordCount; ++i)
    {
        pkt.SetField(m_words[i], i, 0, 0xFFFFFFFFu);
    }
    pkt.Finish(channel, timed);
}

void VnMeCmd::SendAwaitResponse(u8 channel)
{
    // The mark is set before the send, so it is already in place when the packet goes out.
    m_asicIf->GetRouter()->MarkResponsePending(static_cast<u8>(channel + 1));
    Send(channel);
}

// ---- Plain-field commands ------------------------------------------------------------------

IdleChanCmd::IdleChanCmd(VnMeAsicIf* asicIf) : VnMeCmdN(0, VN_CMD_CLASS_CHAN, 1, asicIf) {}

SysCmd01::SysCmd01(u32 value, VnMeAsicIf* asicIf) : VnMeValueCmd(1, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetValue(value);
}

HeartbeatCmd::HeartbeatCmd(u8 a, VnMeAsicIf* asicIf) : HeartbeatCmd(a, 0xFFFF, 0, asicIf) {}

HeartbeatCmd::HeartbeatCmd(u8 a, u16 b, u8 c, VnMeAsicIf* asicIf)
    : VnMeCmdN(2, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetA(a);
    SetB(b);
    SetC(c);
}

BinSrchCmd::BinSrchCmd(const VnMeBinSrchRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(3, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    SetSvId(rec.m_ucSvId);
    SetFlag(rec.m_ucFlag);
    SetEngine(rec.m_ucEngine);
    SetBin(rec.m_ucBin);
    SetSearchWord(rec.m_ulWord);
}

void BinSrchCmd::SetSvId(u8 svId)
{
    // Ids 33..51 go out as 1..19 with the SBAS bit; e.g. 40 becomes 8 with bit 23 set. Any other
    // id is written as it is, cut to 6 bits.
    const bool sbas = svId >= 33 && svId <= 51;
    Put(kSbas, sbas);
    Put(kSvId, sbas ? svId - 32u : svId);
}

SrchEngCfgCmd::SrchEngCfgCmd(const u32* r, VnMeAsicIf* asicIf)
    : VnMeCmdN(4, VN_CMD_CLASS_GLOBAL, 6, asicIf)
{
    for (u8 i = 0; i < kFields; ++i)
    {
        SetR(i, r[i]);
    }
}

void SrchEngCfgCmd::SetR(u8 index, u32 value)
{
    // Indexed by record position: r[0] sits alone in word 0, r[1]..r[6] fill word 1, and r[8],
    // r[9] and r[12] are counts stored minus one.
    static const VnMeCmdField kLayout[kFields] = {
        {0, 28, 4, VN_FIELD_VALUE}, {1, 28, 2, VN_FIELD_VALUE}, {1, 22, 6, VN_FIELD_VALUE},
        {1, 16, 6, VN_FIELD_VALUE}, {1, 8, 8, VN_FIELD_VALUE},  {1, 3, 5, VN_FIELD_VALUE},
        {1, 0, 3, VN_FIELD_VALUE},  {2, 24, 8, VN_FIELD_VALUE}, {2, 16, 8, VN_FIELD_COUNT},
        {2, 0, 16, VN_FIELD_COUNT}, {3, 0, 32, VN_FIELD_VALUE}, {4, 28, 4, VN_FIELD_VALUE},
        {4, 25, 3, VN_FIELD_COUNT}, {4, 0, 24, VN_FIELD_VALUE}, {5, 24, 5, VN_FIELD_VALUE},
        {5, 16, 3, VN_FIELD_VALUE}, {5, 0, 8, VN_FIELD_VALUE},
    };
    VN_ASSERT(kModule, index < kFields);
    Put(kLayout[index], value);
}

HssSetupCmd::HssSetupCmd(const VnMeHssSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(5, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    SetA(rec.a);
    SetB(rec.b); // bits 0..3 keep a - 1
    SetC(rec.c);
    SetD(rec.d);
    SetE(rec.e);
}

Bit1dSetupCmd::Bit1dSetupCmd(const VnMeBit1dSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(6, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    SetA(rec.a);
    SetB(rec.b);
    SetD(rec.d);
    SetC(rec.c);
    SetE(rec.e);
    SetF(rec.f);
    SetG(rec.g);
}

TrkStartCmd::TrkStartCmd(u32 p, u32 q, u8 r, VnMeAsicIf* asicIf)
    : VnMeCmdN(7, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    SetP(p);
    SetQ(q);
    SetR(r);
}

void TrkStartCmd::SetQ(u32 q)
{
    Put(kQ, q);
    // Written after the whole-word q, so bit 29 ends up set; the other order would let q clear it.
    Put(kQMark, 1);
}

namespace
{
// One field of the tracking set-up record: where it sits in the record and in the packet.
struct TrkSetupRow
{
    // Byte offset of the member in VnMeTrkSetupRec.
    u8 offset;
    // Member size in bytes, 1, 2 or 4, which TrkRecordValue uses to pick the read width.
    u8 size;
    VnMeCmdField field;
};

// Expands to the member's offset and size, filling the first two fields of a row.
#define VN_TRK_REC(m)                                                                              \
    static_cast<u8>(offsetof(VnMeTrkSetupRec, m)), static_cast<u8>(sizeof(VnMeTrkSetupRec::m))

// By TrkSetupCmd::Field. The header fields sit in word 8, behind the two inserted words d(40)
// and d(44) in words 6 and 7.
const TrkSetupRow kTrkSetupRows[TrkSetupCmd::kFieldCount] = {
    {VN_TRK_REC(b0), {0, 5, 3, VN_FIELD_VALUE}},
    {VN_TRK_REC(b1), {0, 30, 2, VN_FIELD_VALUE}},
    {VN_TRK_REC(b2), {0, 28, 2, VN_FIELD_VALUE}},
    {VN_TRK_REC(b3), {0, 0, 5, VN_FIELD_VALUE}},
    {VN_TRK_REC(b4), {1, 25, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b5), {1, 26, 1, VN_FIELD_VALUE}},
    {VN_TRK_REC(h6), {0, 16, 12, VN_FIELD_VALUE}},
    {VN_TRK_REC(b8), {0, 8, 8, VN_FIELD_VALUE}},
    {VN_TRK_REC(h10), {4, 0, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(h12), {4, 16, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(h14), {VN_FIELD_AT_PART, 16, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(h16), {5, 0, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(h18), {5, 16, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(b20), {1, 27, 5, VN_FIELD_COUNT}},
    {VN_TRK_REC(d24), {3, 0, 32, VN_FIELD_VALUE}},
    {VN_TRK_REC(b28), {VN_FIELD_AT_PART, 15, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b29), {VN_FIELD_AT_PART, 7, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b30), {VN_FIELD_AT_PART, 14, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b31), {VN_FIELD_AT_PART, 6, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b32), {VN_FIELD_AT_PART, 13, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b33), {VN_FIELD_AT_PART, 5, 1, VN_FIELD_FLAG}},
    {VN_TRK_REC(b34), {VN_FIELD_AT_PART, 8, 5, VN_FIELD_VALUE}},
    {VN_TRK_REC(b35), {VN_FIELD_AT_PART, 0, 5, VN_FIELD_VALUE}},
    {VN_TRK_REC(d36), {1, 0, 25, VN_FIELD_VALUE}},
    {VN_TRK_REC(d40), {6, 0, 32, VN_FIELD_VALUE}},
    {VN_TRK_REC(d44), {7, 0, 32, VN_FIELD_VALUE}},
    {VN_TRK_REC(h48), {2, 0, 16, VN_FIELD_VALUE}},
    {VN_TRK_REC(h50), {2, 16, 16, VN_FIELD_VALUE}},
};

#undef VN_TRK_REC

// The record's value at a row's offset, read at its size.
u32 TrkRecordValue(const VnMeTrkSetupRec& rec, const TrkSetupRow& row)
{
    // Reads at the byte offset; 2- and 4-byte members are copied with memcpy in host byte order,
    // and any size other than 1 or 2 reads 4 bytes.
    const u8* at = reinterpret_cast<const u8*>(&rec) + row.offset;
    if (row.size == sizeof(u8))
    {
        return *at;
    }
    if (row.size == sizeof(u16))
    {
        u16 h = 0;
        std::memcpy(&h, at, sizeof h);
        return h;
    }
    u32 d = 0;
    std::memcpy(&d, at, sizeof d);
    return d;
}
} // namespace

// Built in its final shape, as after both insertions: the header in word 8.
TrkSetupCmd::TrkSetupCmd(const VnMeTrkSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(12, VN_CMD_CLASS_CHAN, 9, asicIf)
{
    // The header is placed at word 8 from the start, so no Insert is needed: the AT_PART rows
    // resolve to word 8, and d40 and d44 are written straight into words 6 and 7.
    SetPartIndex(8);
    for (u8 f = 0; f < kFieldCount; ++f)
    {
        // The rows share no bits within a word, so the order of this loop does not change the
        // result.
        Set(static_cast<Field>(f), TrkRecordValue(rec, kTrkSetupRows[f]));
    }
}

void TrkSetupCmd::Set(Field field, u32 value)
{
    VN_ASSERT(kModule, field < kFieldCount);
    Put(kTrkSetupRows[field].field, value);
}

void TrkSetupCmd::SendSetup(u8 channel)
{
    // Trims the count so the header word is the last one sent: part index 8 gives 9 words.
    SetWordCount(static_cast<u16>(GetPartIndex() + 1));
    SendAwaitResponse(channel);
}

SysCmd09::SysCmd09(u8 classCode, VnMeAsicIf* asicIf) : SysCmd09(classCode, 0xFFFFFFFFu, asicIf) {}

// CheckedClass runs as a constructor argument, before the base stores the class.
SysCmd09::SysCmd09(u8 classCode, u32 value, VnMeAsicIf* asicIf)
    : VnMeValueCmd(9, CheckedClass(classCode), 1, asicIf)
{
    SetWord(0, value);
}

SysCmd09::SysCmd09(u8 classCode, u16 low, u16 high, VnMeAsicIf* asicIf)
    : SysCmd09(classCode, (static_cast<u32>(high) << 16) | low, asicIf)
{
}

u8 SysCmd09::CheckedClass(u8 classCode)
{
    const bool known = classCode == VN_CMD_CLASS_GLOBAL || classCode == VN_CMD_CLASS_CHAN;
    // The class is returned unchanged after the assertion, whatever its value.
    VN_ASSERT(kModule, known);
    return classCode;
}

ChanFlagsCmd::ChanFlagsCmd(u8 a, u8 b, VnMeAsicIf* asicIf)
    : VnMeCmdN(13, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetA(a);
    SetB(b);
}

EcpuParamCmd::EcpuParamCmd(const VnMeEcpuParamRow& row, VnMeAsicIf* asicIf)
    : VnMeCmdN(14, VN_CMD_CLASS_GLOBAL, 5, asicIf)
{
    for (u8 i = 0; i < kRowValues; ++i)
    {
        SetR(i, row.r[i]);
    }
    for (u8 k = 0; k < kRowFlags; ++k)
    {
        SetG(k, row.g[k]);
    }
    SetH0(row.h0);
    SetH1(row.h1);
}

void EcpuParamCmd::SetR(u8 index, u32 value)
{
    // r0 and r1 in word 0; then words 1..3 take three values of each of four fields.
    static const VnMeCmdField kLayout[kRowValues] = {
        {0, 8, 8, VN_FIELD_VALUE},  {0, 0, 3, VN_FIELD_VALUE},  {1, 24, 5, VN_FIELD_VALUE},
        {2, 24, 5, VN_FIELD_VALUE}, {3, 24, 5, VN_FIELD_VALUE}, {1, 16, 8, VN_FIELD_VALUE},
        {2, 16, 8, VN_FIELD_VALUE}, {3, 16, 8, VN_FIELD_VALUE}, {1, 0, 8, VN_FIELD_VALUE},
        {2, 0, 8, VN_FIELD_VALUE},  {3, 0, 8, VN_FIELD_VALUE},  {1, 8, 8, VN_FIELD_VALUE},
        {2, 8, 8, VN_FIELD_VALUE},  {3, 8, 8, VN_FIELD_VALUE},
    };
    VN_ASSERT(kModule, index < kRowValues);
    Put(kLayout[index], value);
}

void EcpuParamCmd::SetG(u8 index, u8 flag)
{
    VN_ASSERT(kModule, index < kRowFlags);
    // Flag g[k] goes to bit 29 of word 1 + k, above the four fields that SetR fills in words 1..3.
    Put(VnMeCmdField{static_cast<u8>(1 + index), 29, 1, VN_FIELD_FLAG}, flag);
}

CcrSetupCmd::CcrSetupCmd(VnMeAsicIf* asicIf) : VnMeCmdN(15, VN_CMD_CLASS_CHAN, 1, asicIf) {}

CcrSetupCmd::CcrSetupCmd(const VnMeCcrSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(15, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetNibble28(rec.b0);
    SetByte16(rec.b1);
    // Fields set before this call go to word 0 and move with the header into word 1; fields set
    // after it resolve to word 1 directly.
    AppendWord(rec.d4);
    SetBits24(rec.b2);
    SetBit27(rec.b8);
    SetLow16(rec.h10);
}

void CcrSetupCmd::AppendWord(u32 value)
{
    // Only the first call inserts, moving the header to word 1 and raising the word count to 2;
    // later calls just overwrite word 0.
    if (GetPartIndex() == 0)
    {
        Insert(value);
    }
    SetWord(0, value);
}

void CcrSetupCmd::SetByteEntry(u8 byteIndex, u8 value, u8 flag)
{
    VN_ASSERT(kModule, byteIndex < 4);
    // Inserts a zero word on first use, as AppendWord does, so the entries always land in word 0
    // ahead of the header.
    if (GetPartIndex() == 0)
    {
        Insert(0);
    }
    // Each byte entry holds a 7-bit value with its flag just above it; e.g. byteIndex 2 uses bits
    // 16..22 and flag bit 23.
    const u8 shift = static_cast<u8>(8 * (byteIndex & 3));
    Put(0, shift, 7, value);
    PutFlag(0, static_cast<u8>(shift + 7), flag);
}

Bit2dSetupCmd::Bit2dSetupCmd(VnMeAsicIf* asicIf) : VnMeCmdN(16, VN_CMD_CLASS_CHAN, 2, asicIf) {}

Bit2dSetupCmd::Bit2dSetupCmd(u16 a, u8 b, u8 c, u8 d, u8 e, i32 s, VnMeAsicIf* asicIf)
    : VnMeCmdN(16, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    SetLow16(a);
    SetBits16(b);
    SetBits21(c);
    SetBits24(d);
    SetBit31(e);
    SetSigned25(s);
}

void Bit2dSetupCmd::SetSigned25(i32 v)
{
    // Keeps the low 25 bits and copies bit 24 into bits 25..31; e.g. -3 gives 0xFFFFFFFD and
    // 0x1000000 gives 0xFF000000.
    const u32 low = static_cast<u32>(v) & 0x1FFFFFFu;
    Put(kSigned25, (low & 0x1000000u) ? (low | 0xFE000000u) : low);
}

ChanCmd17::ChanCmd17(u32 value, VnMeAsicIf* asicIf) : VnMeValueCmd(17, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetValue(value);
}

GroupCmd::GroupCmd(u32 groups, VnMeAsicIf* asicIf)
    : VnMeValueCmd(18, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetValue(groups);
}

ReacqCmd::ReacqCmd(u16 value, VnMeAsicIf* asicIf) : VnMeCmdN(19, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetValue(value);
}

PmmSetupCmd::PmmSetupCmd(const VnMePmmSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(20, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    // The 3-bit field a has no place of its own in word 0: the count keeps bits 0..15.
    SetC(rec.c);
    SetB(rec.b);
    SetG(rec.g);
    SetF(rec.f);
    SetE(rec.e);
}

PatchGuardCmd::PatchGuardCmd(u8 on, VnMeAsicIf* asicIf)
    : VnMeValueCmd(22, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetOn(on);
}

DataDownloadCmd::DataDownloadCmd(u16 target, u16 count, const u8* bytes, VnMeAsicIf* asicIf)
    : VnMeCmdN(23, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    VN_ASSERT(kModule, count <= kMaxBytes);
    const u16 n = count;
    // One tag-and-target word plus the bytes rounded up to whole words; e.g. 5 bytes take 2 data
    // words, 3 words in all. Unused bytes of the last word stay zero.
    SetWordCount(static_cast<u16>((n + 3) / 4 + 1));
    // The tag fills bits 16..31 of word 0 and the target fills bits 0..15.
    Put(kTag, VN_ME_DOWNLOAD_TAG);
    SetTarget(target);
    for (u16 i = 0; i < n; ++i)
    {
        SetByte(i, bytes[i]);
    }
}

void DataDownloadCmd::SetByte(u16 index, u8 value)
{
    // A byte beyond the word count fails the field check.
    Put(static_cast<u16>(1 + index / 4), static_cast<u8>(8 * (index % 4)), 8, value);
}

PatchChecksumCmd::PatchChecksumCmd(VnMeAsicIf* asicIf)
    : VnMeCmdN(24, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
}

PatchChecksumCmd::PatchChecksumCmd(u16 start, u16 end, VnMeAsicIf* asicIf)
    : VnMeCmdN(24, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetStart(start);
    SetEnd(end);
}

StandbyCmd::StandbyCmd(VnMeAsicIf* asicIf) : VnMeCmdN(27, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, VN_ME_GUARD_WORD);
}

ChanCmd28::ChanCmd28(u8 flag, VnMeAsicIf* asicIf) : VnMeValueCmd(28, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetValue(flag);
}

PpsCmd::PpsCmd(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(31, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetWord(0, value);
}

PpsCmd::PpsCmd(u32 a, u32 b, VnMeAsicIf* asicIf) : VnMeCmdN(31, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Put(0, 0, 32, a);
    Put(1, 0, 32, b);
}

ChanByteCmd::ChanByteCmd(u8 byte, VnMeAsicIf* asicIf)
    : VnMeValueCmd(32, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetValue(byte);
}

ChanCmd33::ChanCmd33(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(33, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetWord(0, value);
}

ChanCmd33::ChanCmd33(u16 count, const u32* words, VnMeAsicIf* asicIf)
    : VnMeCmdN(33, VN_CMD_CLASS_CHAN, count, asicIf)
{
    // The count, already checked by the base to 1..kMaxWords, bounds the copy from words.
    for (u16 i = 0; i < GetWordCount(); ++i)
    {
        Put(i, 0, 32, words[i]);
    }
}

EcpuResetCmd::EcpuResetCmd(VnMeAsicIf* asicIf) : VnMeCmdN(34, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, VN_ME_GUARD_WORD);
}

TimeSetCmd::TimeSetCmd(u8 index, u8 count, const u32* words, VnMeAsicIf* asicIf)
    : VnMeCmdN(static_cast<u8>(38 + (index & 3)), VN_CMD_CLASS_GLOBAL, 4, asicIf)
{
    VN_ASSERT(kModule, count <= 4);
    // Words past count stay zero, while the packet still carries all four.
    for (u16 i = 0; i < count; ++i)
    {
        Put(i, 0, 32, words[i]);
    }
}

SysCmd42::SysCmd42(u8 a, u8 b, VnMeAsicIf* asicIf) : VnMeCmdN(42, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetA(a);
    SetB(b);
}

CaptureCmd::CaptureCmd(u32 value, VnMeAsicIf* asicIf)
    : VnMeValueCmd(43, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetValue(value);
}

CntinCmd::CntinCmd(u32 cycles, VnMeAsicIf* asicIf)
    : VnMeValueCmd(45, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    SetValue(cycles);
}

ChanParamCmd::ChanParamCmd(u8 count, u8 a, u8 b, u32 value, VnMeAsicIf* asicIf)
    : VnMeCmdN(46, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetCount(count);
    SetA(a);
    SetB(b);
    SetValue(value);
}

CorVecReadCmd::CorVecReadCmd(u16 offset, u8 direct, u8 fast, u8 mode, u8 count, VnMeAsicIf* asicIf)
    : VnMeCmdN(47, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetDirect(direct);
    SetFast(fast);
    SetMode(mode);
    if (direct)
    {
        const u16 k = fast ? 55 : 66; // entries per block of the fast and the normal read
        // E.g. offset 130 is block 1, entry 64 in a normal read, and block 2, entry 20 in a fast
        // one.
        SetOffsetBlock(static_cast<u8>(offset / k));
        SetOffsetInBlock(static_cast<u8>(offset % k));
    }
    else
    {
        // Only offset / 2 is stored, in bits 9..21, so an odd offset loses its low bit.
        SetHalfOffset(static_cast<u16>(offset >> 1));
    }
    SetCount(count);
}

u32 CorVecReadCmd::SendRead(u8 channel)
{
    // The word as built, taken before the send; the send leaves the words as they are.
    const u32 word = GetWord(0);
    Send(channel);
    return word;
}

DataBurstCmd::DataBurstCmd(u8 on, VnMeAsicIf* asicIf)
    : VnMeValueCmd(49, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetOn(on);
}

RfModeCmd::RfModeCmd(VnMeAsicIf* asicIf) : VnMeCmdN(50, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    // The two flags are read from the chip configuration once, at construction; a later change
    // reaches only commands built after it.
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    SetQuarnMode(cfg->m_ucQuarnMode);
    SetSpectralInv(cfg->m_ucSpectralInv);
}
