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
//
// Every field of a payload is described once (`VnMeCmdField`); the builders fill their words
// through the same per-field setters the signal-processing machines call on a built packet, so a
// setter and its builder can never disagree on a position. Fields may overlap: the setter called
// last decides the shared bits.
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

// How a field stores its argument.
enum VnMeFieldKind : u8
{
    VN_FIELD_VALUE, // masked to the width
    VN_FIELD_FLAG,  // 1 for a non-zero argument
    VN_FIELD_COUNT, // a count n stored as n - 1
};

// One payload field: word (or VN_FIELD_AT_PART, the header word at the part index), first bit,
// width in bits and how the argument is stored.
struct VnMeCmdField
{
    u8 word;
    u8 shift;
    u8 width;
    u8 kind;
};

enum : u8
{
    VN_FIELD_AT_PART = 0xFF, // the header word of a multi-part command, wherever it has moved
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
    // Writes one described field; returns its word.
    u32 Put(const VnMeCmdField& field, u32 arg);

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
    u32 r[14]; // EcpuParamCmd::kRowValues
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

// Commands whose payload is one whole 32-bit value.
class VnMeValueCmd : public VnMeCmdN<1>
{
public:
    void SetValue(u32 value) { SetWord(0, value); }

protected:
    using VnMeCmdN<1>::VnMeCmdN;
};

class IdleChanCmd : public VnMeCmdN<1>
{
public:
    explicit IdleChanCmd(VnMeAsicIf* asicIf);
};

class SysCmd01 : public VnMeValueCmd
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

    void SetA(u8 a) { Put(kA, a); }
    void SetB(u16 b) { Put(kB, b); }
    void SetC(u8 c) { Put(kC, c); }

private:
    static constexpr VnMeCmdField kA = {0, 0, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kB = {0, 8, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kC = {0, 24, 6, VN_FIELD_VALUE};
};

class BinSrchCmd : public VnMeCmdN<2>
{
public:
    BinSrchCmd(const VnMeBinSrchRec& rec, VnMeAsicIf* asicIf);

    // GPS 1..32 as is, SBAS 33..51 as id - 32 with the SBAS bit.
    void SetSvId(u8 svId);
    void SetFlag(u8 flag) { Put(kFlag, flag); }
    void SetEngine(u8 v) { Put(kEngine, v); }
    void SetBin(u8 v) { Put(kBin, v); }
    void SetSearchWord(u32 v) { Put(kSearchWord, v); }

private:
    static constexpr VnMeCmdField kSbas = {1, 23, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kSvId = {1, 16, 6, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kFlag = {1, 22, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kEngine = {1, 28, 4, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBin = {1, 24, 4, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kSearchWord = {0, 0, 32, VN_FIELD_VALUE};
};

class SrchEngCfgCmd : public VnMeCmdN<6>
{
public:
    enum
    {
        kFields = 17,
    };
    SrchEngCfgCmd(const u32* r, VnMeAsicIf* asicIf); // r[0..16]

    // Record value r[index] (0..16) into its field.
    void SetR(u8 index, u32 value);
};

class HssSetupCmd : public VnMeCmdN<2>
{
public:
    HssSetupCmd(const VnMeHssSetupRec& rec, VnMeAsicIf* asicIf);

    // a and d are counts (stored minus one); b overlaps a's upper nibble.
    void SetA(u8 a) { Put(kA, a); }
    void SetB(u16 b) { Put(kB, b); }
    void SetC(u8 c) { Put(kC, c); }
    void SetD(u16 d) { Put(kD, d); }
    void SetE(u32 e) { Put(kE, e); }

private:
    static constexpr VnMeCmdField kA = {0, 0, 8, VN_FIELD_COUNT};
    static constexpr VnMeCmdField kB = {0, 4, 12, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kC = {0, 16, 2, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kD = {0, 18, 12, VN_FIELD_COUNT};
    static constexpr VnMeCmdField kE = {1, 0, 32, VN_FIELD_VALUE};
};

class Bit1dSetupCmd : public VnMeCmdN<3>
{
public:
    Bit1dSetupCmd(const VnMeBit1dSetupRec& rec, VnMeAsicIf* asicIf);

    void SetA(u8 a) { Put(kA, a); }
    void SetB(u8 b) { Put(kB, b); }
    void SetC(u16 c) { Put(kC, c); }
    void SetD(u8 d) { Put(kD, d); }
    void SetE(u16 e) { Put(kE, e); }
    void SetF(u16 f) { Put(kF, f); }
    void SetG(u32 g) { Put(kG, g); }

private:
    static constexpr VnMeCmdField kA = {0, 5, 3, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kB = {0, 0, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kC = {0, 16, 11, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kD = {0, 8, 8, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kE = {1, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kF = {1, 16, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kG = {2, 0, 32, VN_FIELD_VALUE};
};

class TrkStartCmd : public VnMeCmdN<3>
{
public:
    TrkStartCmd(u32 p, u32 q, u8 r, VnMeAsicIf* asicIf);

    void SetP(u32 p) { Put(kP, p); }
    // The whole word 2, with bit 29 set whatever q holds.
    void SetQ(u32 q);
    void SetR(u8 r) { Put(kR, r); }

private:
    static constexpr VnMeCmdField kP = {1, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kQ = {2, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kQMark = {2, 29, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kR = {0, 0, 4, VN_FIELD_VALUE};
};

class ClockCfgCmd : public VnMeCmdN<5>
{
public:
    // From the chip configuration's frequency plan.
    explicit ClockCfgCmd(VnMeAsicIf* asicIf);
    ClockCfgCmd(const VnMeClockCfgRec& rec, VnMeAsicIf* asicIf);

    void SetIfWord(u32 v) { Put(kIfWord, v); }
    // The code-rate NCO words of 2.046 MHz and 5.115 MHz.
    void SetCodeRateWord1(u32 v) { Put(kCodeRate1, v); }
    void SetCodeRateWord2(u32 v) { Put(kCodeRate2, v); }
    void SetExponent(u8 e) { Put(kExponent, e); }
    void SetL1Factor(u16 v) { Put(kL1Factor, v); }
    void SetIfPositive(u8 flag) { Put(kIfPositive, flag); }
    // The signed 250 Hz NCO word.
    void SetOffsetWord(u32 v) { Put(kOffsetWord, v); }

private:
    static constexpr VnMeCmdField kIfWord = {0, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kCodeRate1 = {1, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kCodeRate2 = {2, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kExponent = {3, 8, 4, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kL1Factor = {3, 16, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kIfPositive = {3, 0, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kOffsetWord = {4, 0, 32, VN_FIELD_VALUE};
};

// Global (VN_CMD_CLASS_GLOBAL, channel 0) or per-channel (VN_CMD_CLASS_CHAN); any other class
// is an assertion and goes out global.
class SysCmd09 : public VnMeValueCmd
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

    void SetByte(u8 byte) { Put(kByte, byte); }
    // The step in 1/65536 units, rounded, two's complement.
    void SetStep(f32 step);

private:
    static constexpr VnMeCmdField kByte = {0, 24, 8, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kStep = {0, 0, 24, VN_FIELD_VALUE};
};

class NcoCmd : public VnMeCmdN<2>
{
public:
    NcoCmd(u8 flag, u8 value, u32 ncoWord, VnMeAsicIf* asicIf);
    // From a range rate in m/s, through the configuration's carrier NCO word and scale.
    NcoCmd(f32 rangeRate, VnMeAsicIf* asicIf);

    void SetFlag(u8 flag) { Put(kFlag, flag); }
    void SetValue7(u8 v) { Put(kValue7, v); }
    void SetNcoWord(u32 v) { Put(kNcoWord, v); }

private:
    static constexpr VnMeCmdField kFlag = {1, 7, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kValue7 = {1, 0, 7, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kNcoWord = {0, 0, 32, VN_FIELD_VALUE};
};

class TrkSetupCmd : public VnMeCmdN<9>
{
public:
    // The record's fields by offset: bytes b(n), halves h(n), words d(n).
    enum Field
    {
        kB0,
        kB1,
        kB2,
        kB3,
        kB4,
        kB5,
        kH6,
        kB8,
        kH10,
        kH12,
        kH14,
        kH16,
        kH18,
        kB20,
        kD24,
        kB28,
        kB29,
        kB30,
        kB31,
        kB32,
        kB33,
        kB34,
        kB35,
        kD36,
        kD40,
        kD44,
        kH48,
        kH50,
        kFieldCount
    };

    TrkSetupCmd(const VnMeTrkSetupRec& rec, VnMeAsicIf* asicIf);
    // One record field into its place (the header fields into word 8).
    void Set(Field field, u32 value);
    // Word count = part index + 1, response pending on the channel.
    void SendSetup(u8 channel);
};

class ChanFlagsCmd : public VnMeCmdN<1>
{
public:
    ChanFlagsCmd(u8 a, u8 b, VnMeAsicIf* asicIf);

    void SetA(u8 flag) { Put(kA, flag); }
    void SetB(u8 flag) { Put(kB, flag); }

private:
    static constexpr VnMeCmdField kA = {0, 0, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kB = {0, 1, 1, VN_FIELD_FLAG};
};

class EcpuParamCmd : public VnMeCmdN<5>
{
public:
    enum
    {
        kRowValues = 14, // r0..r13
        kRowFlags = 3,   // g0..g2
    };
    EcpuParamCmd(const VnMeEcpuParamRow& row, VnMeAsicIf* asicIf);

    // Row value r[index] (0..13), flag g[index] (0..2), h0 and h1 into their fields.
    void SetR(u8 index, u32 value);
    void SetG(u8 index, u8 flag);
    void SetH0(u16 v) { Put(kH0, v); }
    void SetH1(u16 v) { Put(kH1, v); }

private:
    static constexpr VnMeCmdField kH0 = {4, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kH1 = {4, 16, 16, VN_FIELD_VALUE};
};

class CcrSetupCmd : public VnMeCmdN<2>
{
public:
    explicit CcrSetupCmd(VnMeAsicIf* asicIf);
    CcrSetupCmd(const VnMeCcrSetupRec& rec, VnMeAsicIf* asicIf);

    void SetNibble28(u8 v) { Put(kNibble28, v); }
    void SetByte16(u8 v) { Put(kByte16, v); }
    void SetBit23(u8 flag) { Put(kBit23, flag); }
    void SetBits24(u8 v) { Put(kBits24, v); }
    void SetBit27(u8 flag) { Put(kBit27, flag); }
    void SetLow16(u16 v) { Put(kLow16, v); }
    // The optional word in front of the header (the first call inserts it).
    void AppendWord(u32 value);
    // Byte b of the optional word: 7-bit value and flag in bit 7.
    void SetByteEntry(u8 byteIndex, u8 value, u8 flag);

private:
    static constexpr VnMeCmdField kNibble28 = {VN_FIELD_AT_PART, 28, 4, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kByte16 = {VN_FIELD_AT_PART, 16, 8, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBit23 = {VN_FIELD_AT_PART, 23, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kBits24 = {VN_FIELD_AT_PART, 24, 3, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBit27 = {VN_FIELD_AT_PART, 27, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kLow16 = {VN_FIELD_AT_PART, 0, 16, VN_FIELD_VALUE};
};

class Bit2dSetupCmd : public VnMeCmdN<2>
{
public:
    explicit Bit2dSetupCmd(VnMeAsicIf* asicIf);
    Bit2dSetupCmd(u16 a, u8 b, u8 c, u8 d, u8 e, i32 s, VnMeAsicIf* asicIf);

    void SetLow16(u16 v) { Put(kLow16, v); }
    void SetBits16(u8 v) { Put(kBits16, v); }
    void SetBits21(u8 v) { Put(kBits21, v); }
    void SetBits24(u8 v) { Put(kBits24, v); }
    void SetBit31(u8 v) { Put(kBit31, v); } // bit 0 of the argument, not a flag
    void SetSigned25(i32 v);

private:
    static constexpr VnMeCmdField kLow16 = {0, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBits16 = {0, 16, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBits21 = {0, 21, 3, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBits24 = {0, 24, 7, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kBit31 = {0, 31, 1, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kSigned25 = {1, 0, 32, VN_FIELD_VALUE};
};

class ChanCmd17 : public VnMeValueCmd
{
public:
    ChanCmd17(u32 value, VnMeAsicIf* asicIf);
};

class GroupCmd : public VnMeValueCmd
{
public:
    GroupCmd(u32 groups, VnMeAsicIf* asicIf);
};

class ReacqCmd : public VnMeCmdN<1>
{
public:
    ReacqCmd(u16 value, VnMeAsicIf* asicIf);

    void SetValue(u16 v) { Put(kValue, v); }

private:
    static constexpr VnMeCmdField kValue = {0, 0, 16, VN_FIELD_VALUE};
};

class PmmSetupCmd : public VnMeCmdN<3>
{
public:
    PmmSetupCmd(const VnMePmmSetupRec& rec, VnMeAsicIf* asicIf);

    // No setter for a: it has no bits of its own.
    void SetB(u8 b) { Put(kB, b); }
    void SetC(u16 c) { Put(kC, c); }
    void SetE(u32 e) { Put(kE, e); }
    void SetF(u16 f) { Put(kF, f); }
    void SetG(u16 g) { Put(kG, g); }

private:
    static constexpr VnMeCmdField kC = {0, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kB = {0, 16, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kG = {1, 16, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kF = {1, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kE = {2, 0, 32, VN_FIELD_VALUE};
};

class PatchGuardCmd : public VnMeValueCmd
{
public:
    PatchGuardCmd(u8 on, VnMeAsicIf* asicIf);

    // The guard word when on, else 0.
    void SetOn(u8 on) { SetValue(on ? VN_ME_GUARD_WORD : 0u); }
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

    void SetTarget(u16 target) { Put(kTarget, target); }
    // Byte i of the data: word 1 + i / 4, first byte lowest.
    void SetByte(u16 index, u8 value);

private:
    static constexpr VnMeCmdField kTarget = {0, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kTag = {0, 16, 16, VN_FIELD_VALUE};
};

class PatchChecksumCmd : public VnMeCmdN<1>
{
public:
    explicit PatchChecksumCmd(VnMeAsicIf* asicIf);
    PatchChecksumCmd(u16 start, u16 end, VnMeAsicIf* asicIf);

    void SetStart(u16 start) { Put(kStart, start); }
    void SetEnd(u16 end) { Put(kEnd, end); }

private:
    static constexpr VnMeCmdField kStart = {0, 0, 16, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kEnd = {0, 16, 16, VN_FIELD_VALUE};
};

class DataTimeCmd : public VnMeCmdN<3>
{
public:
    // Satellite id 1..32 (32 goes out as 0); time in seconds.
    DataTimeCmd(u8 flag, f64 seconds, u8 svId, VnMeAsicIf* asicIf);
    DataTimeCmd(u8 flag, f64 seconds, u8 svId, u32 extra, VnMeAsicIf* asicIf);

    void SetFlag(u8 flag) { Put(kFlag, flag); }
    // 1..32 (asserted); 32 goes out as 0.
    void SetSvId(u8 svId);
    // Whole milliseconds, in the word at the part index.
    void SetWholeMs(u32 ms) { Put(kWholeMs, ms); }
    // The fraction of the millisecond in 1/262144.
    void SetFraction(u32 frac) { Put(kFraction, frac); }
    // The optional word: the first call inserts it in front of the milliseconds.
    void SetExtraWord(u32 extra);

private:
    void Fill(u8 flag, f64 seconds, u8 svId);

    static constexpr VnMeCmdField kFlag = {0, 6, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kWithExtra = {0, 7, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kSvId = {0, 0, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kFraction = {0, 8, 18, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kWholeMs = {VN_FIELD_AT_PART, 0, 32, VN_FIELD_VALUE};
};

class EcpuClockCmd : public VnMeCmdN<1>
{
public:
    EcpuClockCmd(u8 switchFlag, VnMeAsicIf* asicIf);

    void SetSwitch(u8 flag) { Put(kSwitch, flag); }
    void SetRatio(u16 ratio) { Put(kRatio, ratio); }

private:
    static constexpr VnMeCmdField kSwitch = {0, 0, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kRatio = {0, 16, 16, VN_FIELD_VALUE};
};

class StandbyCmd : public VnMeCmdN<1>
{
public:
    explicit StandbyCmd(VnMeAsicIf* asicIf);
};

class ChanCmd28 : public VnMeValueCmd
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

    void SetWholeMs(u32 ms) { Put(kWholeMs, ms); }
    // The fraction of the millisecond (18 bits).
    void SetFraction(u32 frac) { Put(kFraction, frac); }
    void SetU(u8 u) { Put(kU, u); }
    // The mode code as it goes out (mode 0 is code 1, 1 is 3, 2 is 5, 3 is 0).
    void SetModeCode(u8 code) { Put(kModeCode, code); }

private:
    void Fill(f64 seconds, u32 fracScale, u8 mode, bool withU, u8 u);

    static constexpr VnMeCmdField kWholeMs = {0, 0, 32, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kFraction = {1, 0, 18, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kU = {1, 18, 5, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kModeCode = {1, 29, 3, VN_FIELD_VALUE};
};

class PpsCmd : public VnMeCmdN<2>
{
public:
    PpsCmd(u32 value, VnMeAsicIf* asicIf);
    PpsCmd(u32 a, u32 b, VnMeAsicIf* asicIf);
};

class ChanByteCmd : public VnMeValueCmd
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

    void SetA(u8 a) { Put(kA, a); }
    // b is stored minus one.
    void SetB(u8 b) { Put(kB, b); }

private:
    static constexpr VnMeCmdField kA = {0, 0, 2, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kB = {0, 8, 2, VN_FIELD_COUNT};
};

class CaptureCmd : public VnMeValueCmd
{
public:
    CaptureCmd(u32 value, VnMeAsicIf* asicIf);
};

class CntinCmd : public VnMeValueCmd
{
public:
    CntinCmd(u32 cycles, VnMeAsicIf* asicIf);
};

class ChanParamCmd : public VnMeCmdN<1>
{
public:
    ChanParamCmd(u8 count, u8 a, u8 b, u32 value, VnMeAsicIf* asicIf);

    // The count is stored minus one.
    void SetCount(u8 count) { Put(kCount, count); }
    void SetA(u8 flag) { Put(kA, flag); }
    void SetB(u8 flag) { Put(kB, flag); }
    void SetValue(u32 v) { Put(kValue, v); }

private:
    static constexpr VnMeCmdField kCount = {0, 27, 5, VN_FIELD_COUNT};
    static constexpr VnMeCmdField kA = {0, 26, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kB = {0, 25, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kValue = {0, 0, 25, VN_FIELD_VALUE};
};

class CorVecReadCmd : public VnMeCmdN<1>
{
public:
    CorVecReadCmd(u16 offset, u8 direct, u8 fast, u8 mode, u8 count, VnMeAsicIf* asicIf);
    // Sends on the channel; returns payload word 0.
    u32 SendRead(u8 channel);

    void SetDirect(u8 flag) { Put(kDirect, flag); }
    void SetFast(u8 flag) { Put(kFast, flag); }
    void SetMode(u8 mode) { Put(kMode, mode); }
    // Direct reads address a block and an offset in it; the others a half offset.
    void SetOffsetBlock(u8 block) { Put(kOffsetBlock, block); }
    void SetOffsetInBlock(u8 offset) { Put(kOffsetInBlock, offset); }
    void SetHalfOffset(u16 half) { Put(kHalfOffset, half); }
    void SetCount(u8 count) { Put(kCount, count); }

private:
    static constexpr VnMeCmdField kDirect = {0, 0, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kFast = {0, 1, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kMode = {0, 6, 2, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kOffsetBlock = {0, 16, 8, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kOffsetInBlock = {0, 8, 8, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kHalfOffset = {0, 9, 13, VN_FIELD_VALUE};
    static constexpr VnMeCmdField kCount = {0, 24, 8, VN_FIELD_VALUE};
};

class DataBurstCmd : public VnMeValueCmd
{
public:
    DataBurstCmd(u8 on, VnMeAsicIf* asicIf);

    void SetOn(u8 on) { SetValue(on ? 1u : 0u); }
};

class RfModeCmd : public VnMeCmdN<1>
{
public:
    explicit RfModeCmd(VnMeAsicIf* asicIf);

    void SetQuarnMode(u8 flag) { Put(kQuarnMode, flag); }
    void SetSpectralInv(u8 flag) { Put(kSpectralInv, flag); }

private:
    static constexpr VnMeCmdField kQuarnMode = {0, 0, 1, VN_FIELD_FLAG};
    static constexpr VnMeCmdField kSpectralInv = {0, 1, 1, VN_FIELD_FLAG};
};

#endif // VNME_CMDBUILD_H
