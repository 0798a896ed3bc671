// Command packets to the chip: one builder per command, each filling its payload words from
// engine values. A builder collects its words on the caller's stack (multi-part commands move
// their header word as optional words are inserted in front of it) and takes the sender's single
// frame buffer only when it is sent, so the word count is final by then.
//
//     TriggerCmd trig(1.5, 0, asicIf);
//     trig.SendTimed(channel);
//
// Class codes: 0x21 per-channel command, 0x2F global command (sent on channel 0), 0x00 register
// packet, 0x01 channel packet. Flags are stored as 1 for a non-zero argument. A field beyond the
// word count is an assertion ("vnme_cmdpckt").
#ifndef VNME_CMDBUILD_H
#define VNME_CMDBUILD_H

#include "vntypes.h"
#include "vnconst.h"

class VnMeAsicIf;

enum
{
    VN_CMD_CLASS_REG = 0x00,
    VN_CMD_CLASS_CHANPKT = 0x01,
    VN_CMD_CLASS_CHANPKT_30 = 0x30, // further channel-packet kinds, packet flag always set
    VN_CMD_CLASS_CHANPKT_38 = 0x38,
    VN_CMD_CLASS_CHAN = 0x21,
    VN_CMD_CLASS_GLOBAL = 0x2F,
};

// The chip's guard word (patch guard, standby, controller reset) and download tag.
enum : u32
{
    VN_ME_GUARD_WORD = 0xC3A55A3Cu,
    VN_ME_DOWNLOAD_TAG = 0xD0A1u,
};

class VnMeCmd
{
public:
    enum
    {
        kMaxWords = VN_ME_CMD_MAX_WORDS,
    };

    void Send(u8 channel) { Transmit(channel, false); }
    // Marks the channel's response pending (sequence index channel + 1), then sends.
    void SendAwaitResponse(u8 channel);
    void SendTimed(u8 channel) { Transmit(channel, true); }
    void SendOnChan0() { Transmit(0, false); }

    // word[i] bits shift.. receive value AND mask; returns the word.
    u32 SetField(u32 value, u16 word, u8 shift, u32 mask);
    // The same by field width (1..32).
    u32 Put(u16 word, u8 shift, u8 width, u32 value);
    void PutFlag(u16 word, u8 bit, u32 arg) { Put(word, bit, 1, arg != 0); }
    void SetWord(u16 word, u32 value) { Put(word, 0, 32, value); }

    u8 GetId() const { return m_id; }
    u8 GetClass() const { return m_class; }
    u16 GetWordCount() const { return m_wordCount; }
    u16 GetPartIndex() const { return m_partIndex; }
    u32 GetWord(u16 i) const { return i < m_wordCount ? m_words[i] : 0; }

protected:
    VnMeCmd(u8 id, u8 classCode, u16 wordCount, u32* words, u16 capacity, VnMeAsicIf* asicIf,
            u8 packetFlag = 1);
    VnMeCmd(const VnMeCmd&) = delete;
    VnMeCmd& operator=(const VnMeCmd&) = delete;

    // Moves the header word (at the part index) one place up and puts value where it was.
    void Insert(u32 value);
    void SetPartIndex(u16 index) { m_partIndex = index; }
    void SetWordCount(u16 count);
    VnMeAsicIf* AsicIf() const { return m_asicIf; }

private:
    void Transmit(u8 channel, bool timed);

    VnMeAsicIf* m_asicIf;
    u32* m_words;
    u16 m_capacity;
    u16 m_wordCount;
    u16 m_partIndex;
    u8 m_id;
    u8 m_class;
    u8 m_flag;
};

// A builder with room for N words.
template <u16 N> class VnMeCmdN : public VnMeCmd
{
protected:
    VnMeCmdN(u8 id, u8 classCode, u16 wordCount, VnMeAsicIf* asicIf, u8 packetFlag = 1)
        : VnMeCmd(id, classCode, wordCount, m_aulStore, N, asicIf, packetFlag)
    {
    }

private:
    u32 m_aulStore[N];
};

// ---- Records -------------------------------------------------------------------------------

struct VnMeBinSrchRec
{
    u8 m_ucSvId; // GPS 1..32 or SBAS 33..51
    u8 m_ucFlag;
    u8 m_ucEngine; // w1[28..31]
    u8 m_ucBin;    // w1[24..27]
    u32 m_ulWord;  // w0
};

struct VnMeHssSetupRec
{
    u8 a;
    u16 b;
    u8 c;
    u16 d;
    u32 e;
};

struct VnMeBit1dSetupRec
{
    u8 a;
    u8 b;
    u16 c;
    u8 d;
    u16 e;
    u16 f;
    u32 g;
};

struct VnMePmmSetupRec
{
    u8 a; // not carried: word 0 bits 0..15 hold c unchanged
    u8 b;
    u16 c;
    u32 e;
    u16 f;
    u16 g;
};

struct VnMeEcpuParamRow
{
    u32 r[14];
    u8 g[3];
    u16 h0;
    u16 h1;
};

// Record form of the clock configuration, in the order its words are written.
struct VnMeClockCfgRec
{
    u8 m_ucExp;        // w3[8..11]
    u16 m_usL1Factor;  // w3[16..31]
    u8 m_ucIfPositive; // w3[0]
    u32 m_ulW4;
    u32 m_ulW0;
    u32 m_ulW2;
    u32 m_ulW1;
};

// Tracking set-up: bytes b(n), halves h(n) and words d(n) at offset n.
struct VnMeTrkSetupRec
{
    u8 b0, b1, b2, b3, b4, b5;
    u16 h6;
    u8 b8, pad9;
    u16 h10, h12, h14, h16, h18;
    u8 b20, pad21[3];
    u32 d24;
    u8 b28, b29, b30, b31, b32, b33, b34, b35;
    u32 d36, d40, d44;
    u16 h48, h50;
};

// Code/carrier search set-up record.
struct VnMeCcrSetupRec
{
    u8 b0; // [28..31]
    u8 b1; // [16..23]
    u8 b2; // [24..26]
    u8 pad3;
    u32 d4; // the inserted word
    u8 b8;  // [27], a flag
    u8 pad9;
    u16 h10; // [0..15]
};

// ---- Builders ------------------------------------------------------------------------------

class IdleChanCmd : public VnMeCmdN<1>
{
public:
    explicit IdleChanCmd(VnMeAsicIf* asicIf);
};

class SysCmd01 : public VnMeCmdN<1>
{
public:
    SysCmd01(u32 value, VnMeAsicIf* asicIf);
};

class HeartbeatCmd : public VnMeCmdN<1>
{
public:
    // The bring-up form: b = 0xFFFF, c = 0.
    HeartbeatCmd(u8 a, VnMeAsicIf* asicIf);
    HeartbeatCmd(u8 a, u16 b, u8 c, VnMeAsicIf* asicIf);
};

class BinSrchCmd : public VnMeCmdN<2>
{
public:
    BinSrchCmd(const VnMeBinSrchRec& rec, VnMeAsicIf* asicIf);
};

class SrchEngCfgCmd : public VnMeCmdN<6>
{
public:
    enum
    {
        kFields = 17,
    };
    SrchEngCfgCmd(const u32* r, VnMeAsicIf* asicIf); // r[0..16]
};

class HssSetupCmd : public VnMeCmdN<2>
{
public:
    HssSetupCmd(const VnMeHssSetupRec& rec, VnMeAsicIf* asicIf);
};

class Bit1dSetupCmd : public VnMeCmdN<3>
{
public:
    Bit1dSetupCmd(const VnMeBit1dSetupRec& rec, VnMeAsicIf* asicIf);
};

class TrkStartCmd : public VnMeCmdN<3>
{
public:
    TrkStartCmd(u32 p, u32 q, u8 r, VnMeAsicIf* asicIf);
};

class ClockCfgCmd : public VnMeCmdN<5>
{
public:
    // From the chip configuration's frequency plan.
    explicit ClockCfgCmd(VnMeAsicIf* asicIf);
    ClockCfgCmd(const VnMeClockCfgRec& rec, VnMeAsicIf* asicIf);
};

// Global (VN_CMD_CLASS_GLOBAL, channel 0) or per-channel (VN_CMD_CLASS_CHAN); any other class
// is an assertion and goes out global.
class SysCmd09 : public VnMeCmdN<1>
{
public:
    // All ones.
    SysCmd09(u8 classCode, VnMeAsicIf* asicIf);
    SysCmd09(u8 classCode, u32 value, VnMeAsicIf* asicIf);
    SysCmd09(u8 classCode, u16 low, u16 high, VnMeAsicIf* asicIf);

private:
    static u8 CheckedClass(u8 classCode);
};

class FreqStepCmd : public VnMeCmdN<1>
{
public:
    FreqStepCmd(u8 byte, f32 step, VnMeAsicIf* asicIf);
};

class NcoCmd : public VnMeCmdN<2>
{
public:
    NcoCmd(u8 flag, u8 value, u32 ncoWord, VnMeAsicIf* asicIf);
    // From a range rate in m/s, through the configuration's carrier NCO word and scale.
    NcoCmd(f32 rangeRate, VnMeAsicIf* asicIf);
};

class TrkSetupCmd : public VnMeCmdN<9>
{
public:
    TrkSetupCmd(const VnMeTrkSetupRec& rec, VnMeAsicIf* asicIf);
    // Word count = part index + 1, response pending on the channel.
    void SendSetup(u8 channel);
};

class ChanFlagsCmd : public VnMeCmdN<1>
{
public:
    ChanFlagsCmd(u8 a, u8 b, VnMeAsicIf* asicIf);
};

class EcpuParamCmd : public VnMeCmdN<5>
{
public:
    EcpuParamCmd(const VnMeEcpuParamRow& row, VnMeAsicIf* asicIf);
};

class CcrSetupCmd : public VnMeCmdN<2>
{
public:
    explicit CcrSetupCmd(VnMeAsicIf* asicIf);
    CcrSetupCmd(const VnMeCcrSetupRec& rec, VnMeAsicIf* asicIf);

    void SetNibble28(u8 v) { Header(28, 4, v); }
    void SetByte16(u8 v) { Header(16, 8, v); }
    void SetBit23(u8 flag) { Header(23, 1, flag != 0); }
    void SetBits24(u8 v) { Header(24, 3, v); }
    void SetBit27(u8 flag) { Header(27, 1, flag != 0); }
    void SetLow16(u16 v) { Header(0, 16, v); }
    // The optional word in front of the header (the first call inserts it).
    void AppendWord(u32 value);
    // Byte b of the optional word: 7-bit value and flag in bit 7.
    void SetByteEntry(u8 byteIndex, u8 value, u8 flag);

private:
    void Header(u8 shift, u8 width, u32 v) { Put(GetPartIndex(), shift, width, v); }
};

class Bit2dSetupCmd : public VnMeCmdN<2>
{
public:
    explicit Bit2dSetupCmd(VnMeAsicIf* asicIf);
    Bit2dSetupCmd(u16 a, u8 b, u8 c, u8 d, u8 e, i32 s, VnMeAsicIf* asicIf);

    void SetLow16(u16 v) { Put(0, 0, 16, v); }
    void SetBits16(u8 v) { Put(0, 16, 5, v); }
    void SetBits21(u8 v) { Put(0, 21, 3, v); }
    void SetBits24(u8 v) { Put(0, 24, 7, v); }
    void SetBit31(u8 v) { Put(0, 31, 1, v & 1u); }
    void SetSigned25(i32 v);
};

class ChanCmd17 : public VnMeCmdN<1>
{
public:
    ChanCmd17(u32 value, VnMeAsicIf* asicIf);
};

class GroupCmd : public VnMeCmdN<1>
{
public:
    GroupCmd(u32 groups, VnMeAsicIf* asicIf);
};

class ReacqCmd : public VnMeCmdN<1>
{
public:
    ReacqCmd(u16 value, VnMeAsicIf* asicIf);
};

class PmmSetupCmd : public VnMeCmdN<3>
{
public:
    PmmSetupCmd(const VnMePmmSetupRec& rec, VnMeAsicIf* asicIf);
};

class PatchGuardCmd : public VnMeCmdN<1>
{
public:
    PatchGuardCmd(u8 on, VnMeAsicIf* asicIf);
};

class DataDownloadCmd : public VnMeCmdN<VnMeCmd::kMaxWords>
{
public:
    enum
    {
        kMaxBytes = 4 * (VnMeCmd::kMaxWords - 1),
    };
    // count 0..488 (more is an assertion and sends the first 488).
    DataDownloadCmd(u16 target, u16 count, const u8* bytes, VnMeAsicIf* asicIf);
};

class PatchChecksumCmd : public VnMeCmdN<1>
{
public:
    explicit PatchChecksumCmd(VnMeAsicIf* asicIf);
    PatchChecksumCmd(u16 start, u16 end, VnMeAsicIf* asicIf);
};

class DataTimeCmd : public VnMeCmdN<3>
{
public:
    // Satellite id 1..32 (32 goes out as 0); time in seconds.
    DataTimeCmd(u8 flag, f64 seconds, u8 svId, VnMeAsicIf* asicIf);
    DataTimeCmd(u8 flag, f64 seconds, u8 svId, u32 extra, VnMeAsicIf* asicIf);

private:
    void Fill(u8 flag, f64 seconds, u8 svId);
};

class EcpuClockCmd : public VnMeCmdN<1>
{
public:
    EcpuClockCmd(u8 switchFlag, VnMeAsicIf* asicIf);
};

class StandbyCmd : public VnMeCmdN<1>
{
public:
    explicit StandbyCmd(VnMeAsicIf* asicIf);
};

class ChanCmd28 : public VnMeCmdN<1>
{
public:
    ChanCmd28(u8 flag, VnMeAsicIf* asicIf);
};

class TriggerCmd : public VnMeCmdN<2>
{
public:
    // Modes 0, 1, 3.
    TriggerCmd(f64 seconds, u8 mode, VnMeAsicIf* asicIf);
    // Modes 0..3; mode 2 also carries u (0..31).
    TriggerCmd(f64 seconds, u8 u, u8 mode, VnMeAsicIf* asicIf);

private:
    void Fill(f64 seconds, u32 fracScale, u8 mode, bool withU, u8 u);
};

class PpsCmd : public VnMeCmdN<2>
{
public:
    PpsCmd(u32 value, VnMeAsicIf* asicIf);
    PpsCmd(u32 a, u32 b, VnMeAsicIf* asicIf);
};

class ChanByteCmd : public VnMeCmdN<1>
{
public:
    ChanByteCmd(u8 byte, VnMeAsicIf* asicIf);
};

class ChanCmd33 : public VnMeCmdN<VnMeCmd::kMaxWords>
{
public:
    ChanCmd33(u32 value, VnMeAsicIf* asicIf);
    ChanCmd33(u16 count, const u32* words, VnMeAsicIf* asicIf);
};

class EcpuResetCmd : public VnMeCmdN<1>
{
public:
    explicit EcpuResetCmd(VnMeAsicIf* asicIf);
};

class TimeSetCmd : public VnMeCmdN<4>
{
public:
    // id 38 + (index AND 3); count 0..4 words, the rest 0.
    TimeSetCmd(u8 index, u8 count, const u32* words, VnMeAsicIf* asicIf);
};

class SysCmd42 : public VnMeCmdN<1>
{
public:
    SysCmd42(u8 a, u8 b, VnMeAsicIf* asicIf);
};

class CaptureCmd : public VnMeCmdN<1>
{
public:
    CaptureCmd(u32 value, VnMeAsicIf* asicIf);
};

class CntinCmd : public VnMeCmdN<1>
{
public:
    CntinCmd(u32 cycles, VnMeAsicIf* asicIf);
};

class ChanParamCmd : public VnMeCmdN<1>
{
public:
    ChanParamCmd(u8 count, u8 a, u8 b, u32 value, VnMeAsicIf* asicIf);
};

class CorVecReadCmd : public VnMeCmdN<1>
{
public:
    CorVecReadCmd(u16 offset, u8 direct, u8 fast, u8 mode, u8 count, VnMeAsicIf* asicIf);
    // Sends on the channel; returns payload word 0.
    u32 SendRead(u8 channel);
};

class DataBurstCmd : public VnMeCmdN<1>
{
public:
    DataBurstCmd(u8 on, VnMeAsicIf* asicIf);
};

class RfModeCmd : public VnMeCmdN<1>
{
public:
    explicit RfModeCmd(VnMeAsicIf* asicIf);
};

#endif // VNME_CMDBUILD_H
