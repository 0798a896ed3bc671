// Command builders: the packet base and the commands whose words are plain fields.
#include "vnmeaseng/asic/vnme_cmdbuild.h"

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
    std::memset(m_words, 0, sizeof(u32) * capacity);
    SetWordCount(wordCount);
}

void VnMeCmd::SetWordCount(u16 count)
{
    VN_ASSERT(kModule, count >= 1 && count <= m_capacity);
    m_wordCount = count;
}

u32 VnMeCmd::SetField(u32 value, u16 word, u8 shift, u32 mask)
{
    if (!VN_CHECK(kModule, word < m_wordCount && shift < 32))
    {
        return 0;
    }
    m_words[word] = (m_words[word] & ~(mask << shift)) | ((value & mask) << shift);
    return m_words[word];
}

u32 VnMeCmd::Put(u16 word, u8 shift, u8 width, u32 value)
{
    const u32 mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    return SetField(value, word, shift, mask);
}

void VnMeCmd::Insert(u32 value)
{
    if (!VN_CHECK(kModule, m_partIndex + 1u < m_capacity))
    {
        return;
    }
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
    VnMeCmdPkt pkt(m_id, m_class, m_wordCount, m_flag, m_asicIf);
    for (u16 i = 0; i < m_wordCount; ++i)
    {
        pkt.SetField(m_words[i], i, 0, 0xFFFFFFFFu);
    }
    pkt.Finish(channel, timed);
}

void VnMeCmd::SendAwaitResponse(u8 channel)
{
    m_asicIf->GetRouter()->MarkResponsePending(static_cast<u8>(channel + 1));
    Send(channel);
}

// ---- Plain-field commands ------------------------------------------------------------------

IdleChanCmd::IdleChanCmd(VnMeAsicIf* asicIf) : VnMeCmdN(0, VN_CMD_CLASS_CHAN, 1, asicIf) {}

SysCmd01::SysCmd01(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(1, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, value);
}

HeartbeatCmd::HeartbeatCmd(u8 a, VnMeAsicIf* asicIf) : HeartbeatCmd(a, 0xFFFF, 0, asicIf) {}

HeartbeatCmd::HeartbeatCmd(u8 a, u16 b, u8 c, VnMeAsicIf* asicIf)
    : VnMeCmdN(2, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 5, a);
    Put(0, 8, 16, b);
    Put(0, 24, 6, c);
}

BinSrchCmd::BinSrchCmd(const VnMeBinSrchRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(3, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    const bool sbas = rec.m_ucSvId >= 33 && rec.m_ucSvId <= 51;
    PutFlag(1, 23, sbas);
    Put(1, 16, 6, sbas ? rec.m_ucSvId - 32u : rec.m_ucSvId);
    PutFlag(1, 22, rec.m_ucFlag);
    Put(1, 28, 4, rec.m_ucEngine);
    Put(1, 24, 4, rec.m_ucBin);
    Put(0, 0, 32, rec.m_ulWord);
}

SrchEngCfgCmd::SrchEngCfgCmd(const u32* r, VnMeAsicIf* asicIf)
    : VnMeCmdN(4, VN_CMD_CLASS_GLOBAL, 6, asicIf)
{
    // {field, word, shift, width, minus one}
    static const u8 kLayout[kFields][4] = {
        {0, 28, 4, 0}, {1, 28, 2, 0}, {1, 22, 6, 0}, {1, 16, 6, 0}, {1, 8, 8, 0},  {1, 3, 5, 0},
        {1, 0, 3, 0},  {2, 24, 8, 0}, {2, 16, 8, 1}, {2, 0, 16, 1}, {3, 0, 32, 0}, {4, 28, 4, 0},
        {4, 25, 3, 1}, {4, 0, 24, 0}, {5, 24, 5, 0}, {5, 16, 3, 0}, {5, 0, 8, 0},
    };
    for (int i = 0; i < kFields; ++i)
    {
        Put(kLayout[i][0], kLayout[i][1], kLayout[i][2], r[i] - kLayout[i][3]);
    }
}

HssSetupCmd::HssSetupCmd(const VnMeHssSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(5, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Put(0, 0, 8, rec.a - 1u);
    Put(0, 4, 12, rec.b); // bits 0..3 keep a - 1
    Put(0, 16, 2, rec.c);
    Put(0, 18, 12, rec.d - 1u);
    Put(1, 0, 32, rec.e);
}

Bit1dSetupCmd::Bit1dSetupCmd(const VnMeBit1dSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(6, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    Put(0, 5, 3, rec.a);
    Put(0, 0, 5, rec.b);
    Put(0, 8, 8, rec.d);
    Put(0, 16, 11, rec.c);
    Put(1, 0, 16, rec.e);
    Put(1, 16, 16, rec.f);
    Put(2, 0, 32, rec.g);
}

TrkStartCmd::TrkStartCmd(u32 p, u32 q, u8 r, VnMeAsicIf* asicIf)
    : VnMeCmdN(7, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    Put(1, 0, 32, p);
    Put(2, 0, 32, q | (1u << 29));
    Put(0, 0, 4, r);
}

TrkSetupCmd::TrkSetupCmd(const VnMeTrkSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(12, VN_CMD_CLASS_CHAN, 9, asicIf)
{
    SetPartIndex(6);
    Put(0, 30, 2, rec.b1);
    Put(0, 28, 2, rec.b2);
    Put(0, 16, 12, rec.h6);
    Put(0, 8, 8, rec.b8);
    Put(0, 5, 3, rec.b0);
    Put(0, 0, 5, rec.b3);
    Put(1, 27, 5, rec.b20 - 1u);
    PutFlag(1, 26, rec.b5 & 1u);
    PutFlag(1, 25, rec.b4);
    Put(1, 0, 25, rec.d36);
    Put(2, 16, 16, rec.h50);
    Put(2, 0, 16, rec.h48);
    Put(3, 0, 32, rec.d24);
    Put(4, 0, 16, rec.h10);
    Put(4, 16, 16, rec.h12);
    Put(5, 0, 16, rec.h16);
    Put(5, 16, 16, rec.h18);
    Insert(rec.d40);
    Insert(rec.d44);
    const u16 h = GetPartIndex();
    Put(h, 16, 16, rec.h14);
    PutFlag(h, 15, rec.b28);
    PutFlag(h, 7, rec.b29);
    PutFlag(h, 13, rec.b32);
    PutFlag(h, 14, rec.b30);
    PutFlag(h, 6, rec.b31);
    PutFlag(h, 5, rec.b33);
    Put(h, 8, 5, rec.b34);
    Put(h, 0, 5, rec.b35);
}

void TrkSetupCmd::SendSetup(u8 channel)
{
    SetWordCount(static_cast<u16>(GetPartIndex() + 1));
    SendAwaitResponse(channel);
}

SysCmd09::SysCmd09(u8 classCode, VnMeAsicIf* asicIf) : SysCmd09(classCode, 0xFFFFFFFFu, asicIf) {}

SysCmd09::SysCmd09(u8 classCode, u32 value, VnMeAsicIf* asicIf)
    : VnMeCmdN(9, CheckedClass(classCode), 1, asicIf)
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
    VN_ASSERT(kModule, known);
    return classCode;
}

ChanFlagsCmd::ChanFlagsCmd(u8 a, u8 b, VnMeAsicIf* asicIf)
    : VnMeCmdN(13, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    PutFlag(0, 0, a);
    PutFlag(0, 1, b);
}

EcpuParamCmd::EcpuParamCmd(const VnMeEcpuParamRow& row, VnMeAsicIf* asicIf)
    : VnMeCmdN(14, VN_CMD_CLASS_GLOBAL, 5, asicIf)
{
    Put(0, 8, 8, row.r[0]);
    Put(0, 0, 3, row.r[1]);
    for (u16 k = 0; k < 3; ++k)
    {
        const u16 w = static_cast<u16>(k + 1);
        PutFlag(w, 29, row.g[k]);
        Put(w, 24, 5, row.r[2 + k]);
        Put(w, 16, 8, row.r[5 + k]);
        Put(w, 0, 8, row.r[8 + k]);
        Put(w, 8, 8, row.r[11 + k]);
    }
    Put(4, 0, 16, row.h0);
    Put(4, 16, 16, row.h1);
}

CcrSetupCmd::CcrSetupCmd(VnMeAsicIf* asicIf) : VnMeCmdN(15, VN_CMD_CLASS_CHAN, 1, asicIf) {}

CcrSetupCmd::CcrSetupCmd(const VnMeCcrSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(15, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetNibble28(rec.b0);
    SetByte16(rec.b1);
    AppendWord(rec.d4);
    SetBits24(rec.b2);
    SetBit27(rec.b8);
    SetLow16(rec.h10);
}

void CcrSetupCmd::AppendWord(u32 value)
{
    if (GetPartIndex() == 0)
    {
        Insert(value);
    }
    Put(0, 0, 32, value);
}

void CcrSetupCmd::SetByteEntry(u8 byteIndex, u8 value, u8 flag)
{
    VN_ASSERT(kModule, byteIndex < 4);
    if (GetPartIndex() == 0)
    {
        Insert(0);
    }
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
    const u32 low = static_cast<u32>(v) & 0x1FFFFFFu;
    Put(1, 0, 32, (low & 0x1000000u) ? (low | 0xFE000000u) : low);
}

ChanCmd17::ChanCmd17(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(17, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, value);
}

GroupCmd::GroupCmd(u32 groups, VnMeAsicIf* asicIf) : VnMeCmdN(18, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, groups);
}

ReacqCmd::ReacqCmd(u16 value, VnMeAsicIf* asicIf) : VnMeCmdN(19, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 16, value);
}

PmmSetupCmd::PmmSetupCmd(const VnMePmmSetupRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(20, VN_CMD_CLASS_CHAN, 3, asicIf)
{
    // The 3-bit field a has no place of its own in word 0: the count keeps bits 0..15.
    Put(0, 0, 16, rec.c);
    Put(0, 16, 5, rec.b);
    Put(1, 16, 16, rec.g);
    Put(1, 0, 16, rec.f);
    Put(2, 0, 32, rec.e);
}

PatchGuardCmd::PatchGuardCmd(u8 on, VnMeAsicIf* asicIf)
    : VnMeCmdN(22, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, on ? VN_ME_GUARD_WORD : 0u);
}

DataDownloadCmd::DataDownloadCmd(u16 target, u16 count, const u8* bytes, VnMeAsicIf* asicIf)
    : VnMeCmdN(23, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    VN_ASSERT(kModule, count <= kMaxBytes);
    const u16 n = count;
    SetWordCount(static_cast<u16>((n + 3) / 4 + 1));
    Put(0, 0, 32, (static_cast<u32>(VN_ME_DOWNLOAD_TAG) << 16) | target);
    for (u16 i = 0; i < n; ++i)
    {
        Put(static_cast<u16>(1 + i / 4), static_cast<u8>(8 * (i % 4)), 8, bytes[i]);
    }
}

PatchChecksumCmd::PatchChecksumCmd(VnMeAsicIf* asicIf)
    : VnMeCmdN(24, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
}

PatchChecksumCmd::PatchChecksumCmd(u16 start, u16 end, VnMeAsicIf* asicIf)
    : VnMeCmdN(24, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 16, start);
    Put(0, 16, 16, end);
}

StandbyCmd::StandbyCmd(VnMeAsicIf* asicIf) : VnMeCmdN(27, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, VN_ME_GUARD_WORD);
}

ChanCmd28::ChanCmd28(u8 flag, VnMeAsicIf* asicIf) : VnMeCmdN(28, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, flag);
}

PpsCmd::PpsCmd(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(31, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, value);
}

PpsCmd::PpsCmd(u32 a, u32 b, VnMeAsicIf* asicIf) : VnMeCmdN(31, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Put(0, 0, 32, a);
    Put(1, 0, 32, b);
}

ChanByteCmd::ChanByteCmd(u8 byte, VnMeAsicIf* asicIf) : VnMeCmdN(32, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, byte);
}

ChanCmd33::ChanCmd33(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(33, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, value);
}

ChanCmd33::ChanCmd33(u16 count, const u32* words, VnMeAsicIf* asicIf)
    : VnMeCmdN(33, VN_CMD_CLASS_CHAN, count, asicIf)
{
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
    for (u16 i = 0; i < count; ++i)
    {
        Put(i, 0, 32, words[i]);
    }
}

SysCmd42::SysCmd42(u8 a, u8 b, VnMeAsicIf* asicIf) : VnMeCmdN(42, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 2, a & 3u);
    Put(0, 8, 2, (b - 1u) & 3u);
}

CaptureCmd::CaptureCmd(u32 value, VnMeAsicIf* asicIf) : VnMeCmdN(43, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, value);
}

CntinCmd::CntinCmd(u32 cycles, VnMeAsicIf* asicIf) : VnMeCmdN(45, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    Put(0, 0, 32, cycles);
}

ChanParamCmd::ChanParamCmd(u8 count, u8 a, u8 b, u32 value, VnMeAsicIf* asicIf)
    : VnMeCmdN(46, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 27, 5, count - 1u);
    PutFlag(0, 26, a);
    PutFlag(0, 25, b);
    Put(0, 0, 25, value);
}

CorVecReadCmd::CorVecReadCmd(u16 offset, u8 direct, u8 fast, u8 mode, u8 count, VnMeAsicIf* asicIf)
    : VnMeCmdN(47, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    PutFlag(0, 0, direct);
    PutFlag(0, 1, fast);
    Put(0, 6, 2, mode);
    if (direct)
    {
        const u16 k = fast ? 55 : 66;
        Put(0, 16, 8, offset / k);
        Put(0, 8, 8, offset % k);
    }
    else
    {
        Put(0, 9, 13, offset >> 1);
    }
    Put(0, 24, 8, count);
}

u32 CorVecReadCmd::SendRead(u8 channel)
{
    const u32 word = GetWord(0);
    Send(channel);
    return word;
}

DataBurstCmd::DataBurstCmd(u8 on, VnMeAsicIf* asicIf) : VnMeCmdN(49, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 0, 32, on ? 1u : 0u);
}

RfModeCmd::RfModeCmd(VnMeAsicIf* asicIf) : VnMeCmdN(50, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    PutFlag(0, 0, cfg->m_ucQuarnMode);
    PutFlag(0, 1, cfg->m_ucSpectralInv);
}
