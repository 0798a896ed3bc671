// Per-field setters of the command builders: each writes exactly its field of a built packet,
// at the position the chip's command layouts give, and stores flags and counts as the chip reads
// them. Rows are written from the layouts (word, first and last bit), one per setter.
#include <functional>
#include <string>
#include <vector>

#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

namespace
{

// Bits lo..hi set.
constexpr u32 Bits(int lo, int hi)
{
    // The hi == 31 branch avoids 1u << 32, whose result is undefined in C++. For example, Bits(8,
    // 15) = 0xFFFF & ~0xFF = 0xFF00.
    return (hi == 31 ? 0xFFFFFFFFu : (1u << (hi + 1)) - 1u) & ~((1u << lo) - 1u);
}

constexpr u32 kWhole = 0xFFFFFFFFu;

// The arguments that fill a field, clear it and give its lowest bit.
struct Args
{
    u32 full;
    u32 empty;
    u32 unit;
};

// A plain value field: all ones fills it, 0 clears it and 1 sets its lowest bit, because the
// setter keeps only the field's width.
const Args kValue = {0xFFFFFFFFu, 0, 1};
// Both 0x80 and 2 store 1, which checks that the setter tests the argument for non-zero and does
// not just copy its low bit.
const Args kFlag = {0x80, 0, 2}; // any non-zero argument stores 1
// Under the n - 1 rule, 0 wraps to all ones and fills the field, 1 stores 0 and 2 stores 1.
const Args kCount = {0, 1, 2};   // n stored as n - 1

struct SetterCase
{
    std::string name;
    // The packet's words after every word is set to fill and the setter called with arg.
    std::function<std::vector<u32>(VnMeAsicIf*, u32 fill, u32 arg)> apply;
    u16 word;
    u32 mask;
    Args args;
};

// Rows of one command: how a packet of it is built, then one row per setter.
template <class Cmd> class Rows
{
public:
    using Make = Cmd (*)(VnMeAsicIf*);

    // m_out is borrowed. The vector of cases must outlive every Field call, while the Rows object
    // itself may be a temporary.
    Rows(const char* cmd, Make make, std::vector<SetterCase>* out)
        : m_cmd(cmd), m_make(make), m_out(out)
    {
    }

    // set: a setter taking the argument (member functions narrow it to their type).
    Rows& Field(const char* setter, std::function<void(Cmd&, u32)> set, u16 word, u32 mask,
                Args args = kValue)
    {
        // make is copied into a local so the stored lambda does not capture this. Rows objects are
        // often temporaries that are destroyed at the end of the chained statement, but the cases
        // run later. The setter name is copied into the case's string, so callers may pass a
        // c_str() that dies after the call.
        const Make make = m_make;
        m_out->push_back({m_cmd + "::" + setter,
                          [make, set](VnMeAsicIf* a, u32 fill, u32 arg)
                          {
                              // Each apply builds a fresh packet, so no state carries over between
                              // the checks of a row.
                              Cmd cmd = make(a);
                              for (u16 i = 0; i < cmd.GetWordCount(); ++i)
                              {
                                  cmd.SetWord(i, fill);
                              }
                              set(cmd, arg);
                              std::vector<u32> words;
                              for (u16 i = 0; i < cmd.GetWordCount(); ++i)
                              {
                                  words.push_back(cmd.GetWord(i));
                              }
                              return words;
                          },
                          word, mask, args});
        return *this;
    }

private:
    std::string m_cmd;
    Make m_make;
    std::vector<SetterCase>* m_out;
};

class CmdFieldTest : public VnTest::ChipCmdTest
{
protected:
    // Filled from zero, cleared from all ones, and its lowest bit: only the row's bits change.
    void expectFields(const std::vector<SetterCase>& cases)
    {
        for (const SetterCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            // This call only measures the packet's size for the index check.
            const std::vector<u32> zeros = c.apply(&asicIf, 0, c.args.empty);
            ASSERT_LT(c.word, zeros.size());
            std::vector<u32> expected(zeros.size(), 0);
            expected[c.word] = c.mask;
            // From all zeros, only the row's word may change, and only to the field mask.
            EXPECT_EQ(c.apply(&asicIf, 0, c.args.full), expected) << "filled";
            expected.assign(zeros.size(), kWhole);
            // From all ones with the field cleared, every other word stays all ones.
            expected[c.word] = ~c.mask;
            EXPECT_EQ(c.apply(&asicIf, kWhole, c.args.empty), expected) << "cleared";
            expected.assign(zeros.size(), 0);
            // mask & (~mask + 1) keeps the lowest set bit of the mask, equal to mask & -mask. For
            // example, Bits(8, 15) gives 0x100.
            expected[c.word] = c.mask & (~c.mask + 1u);
            EXPECT_EQ(c.apply(&asicIf, 0, c.args.unit), expected) << "lowest bit";
        }
    }
};

TEST_F(CmdFieldTest, NamedSettersWriteTheirFieldOnly)
{
    std::vector<SetterCase> t;
    // Each Rows temporary appends its cases to t and is destroyed at the end of its statement. The
    // stored lambdas keep only make and set.
    Rows<HeartbeatCmd>(
        "Heartbeat", [](VnMeAsicIf* a) { return HeartbeatCmd(0, a); }, &t)
        .Field("SetA", &HeartbeatCmd::SetA, 0, Bits(0, 4))
        .Field("SetB", &HeartbeatCmd::SetB, 0, Bits(8, 23))
        .Field("SetC", &HeartbeatCmd::SetC, 0, Bits(24, 29));
    Rows<BinSrchCmd>(
        "BinSrch",
        [](VnMeAsicIf* a) {
            return BinSrchCmd({1, 0, 0, 0, 0}, a);
        },
        &t)
        .Field("SetFlag", &BinSrchCmd::SetFlag, 1, Bits(22, 22), kFlag)
        .Field("SetEngine", &BinSrchCmd::SetEngine, 1, Bits(28, 31))
        .Field("SetBin", &BinSrchCmd::SetBin, 1, Bits(24, 27))
        .Field("SetSearchWord", &BinSrchCmd::SetSearchWord, 0, kWhole);
    Rows<HssSetupCmd>(
        "HssSetup", [](VnMeAsicIf* a) { return HssSetupCmd({}, a); }, &t)
        .Field("SetA", &HssSetupCmd::SetA, 0, Bits(0, 7), kCount)
        .Field("SetB", &HssSetupCmd::SetB, 0, Bits(4, 15))
        .Field("SetC", &HssSetupCmd::SetC, 0, Bits(16, 17))
        .Field("SetD", &HssSetupCmd::SetD, 0, Bits(18, 29), kCount)
        .Field("SetE", &HssSetupCmd::SetE, 1, kWhole);
    Rows<Bit1dSetupCmd>(
        "Bit1dSetup", [](VnMeAsicIf* a) { return Bit1dSetupCmd({}, a); }, &t)
        .Field("SetA", &Bit1dSetupCmd::SetA, 0, Bits(5, 7))
        .Field("SetB", &Bit1dSetupCmd::SetB, 0, Bits(0, 4))
        .Field("SetD", &Bit1dSetupCmd::SetD, 0, Bits(8, 15))
        .Field("SetC", &Bit1dSetupCmd::SetC, 0, Bits(16, 26))
        .Field("SetE", &Bit1dSetupCmd::SetE, 1, Bits(0, 15))
        .Field("SetF", &Bit1dSetupCmd::SetF, 1, Bits(16, 31))
        .Field("SetG", &Bit1dSetupCmd::SetG, 2, kWhole);
    Rows<TrkStartCmd>(
        "TrkStart", [](VnMeAsicIf* a) { return TrkStartCmd(0, 0, 0, a); }, &t)
        .Field("SetP", &TrkStartCmd::SetP, 1, kWhole)
        .Field("SetR", &TrkStartCmd::SetR, 0, Bits(0, 3));
    Rows<ClockCfgCmd>(
        "ClockCfg", [](VnMeAsicIf* a) { return ClockCfgCmd(VnMeClockCfgRec{}, a); }, &t)
        .Field("SetIfWord", &ClockCfgCmd::SetIfWord, 0, kWhole)
        .Field("SetCodeRateWord1", &ClockCfgCmd::SetCodeRateWord1, 1, kWhole)
        .Field("SetCodeRateWord2", &ClockCfgCmd::SetCodeRateWord2, 2, kWhole)
        .Field("SetExponent", &ClockCfgCmd::SetExponent, 3, Bits(8, 11))
        .Field("SetL1Factor", &ClockCfgCmd::SetL1Factor, 3, Bits(16, 31))
        .Field("SetIfPositive", &ClockCfgCmd::SetIfPositive, 3, Bits(0, 0), kFlag)
        .Field("SetOffsetWord", &ClockCfgCmd::SetOffsetWord, 4, kWhole);
    Rows<FreqStepCmd>(
        "FreqStep", [](VnMeAsicIf* a) { return FreqStepCmd(0, 0.0f, a); }, &t)
        .Field("SetByte", &FreqStepCmd::SetByte, 0, Bits(24, 31));
    Rows<NcoCmd>(
        "Nco", [](VnMeAsicIf* a) { return NcoCmd(0, 0, 0, a); }, &t)
        .Field("SetFlag", &NcoCmd::SetFlag, 1, Bits(7, 7), kFlag)
        .Field("SetValue7", &NcoCmd::SetValue7, 1, Bits(0, 6))
        .Field("SetNcoWord", &NcoCmd::SetNcoWord, 0, kWhole);
    Rows<ChanFlagsCmd>(
        "ChanFlags", [](VnMeAsicIf* a) { return ChanFlagsCmd(0, 0, a); }, &t)
        .Field("SetA", &ChanFlagsCmd::SetA, 0, Bits(0, 0), kFlag)
        .Field("SetB", &ChanFlagsCmd::SetB, 0, Bits(1, 1), kFlag);
    // The header word of a fresh code/carrier set-up is word 0; after the record's insertion, 1.
    Rows<CcrSetupCmd>(
        "CcrSetup", [](VnMeAsicIf* a) { return CcrSetupCmd(a); }, &t)
        .Field("SetNibble28", &CcrSetupCmd::SetNibble28, 0, Bits(28, 31))
        .Field("SetByte16", &CcrSetupCmd::SetByte16, 0, Bits(16, 23))
        .Field("SetBit23", &CcrSetupCmd::SetBit23, 0, Bits(23, 23), kFlag)
        .Field("SetBits24", &CcrSetupCmd::SetBits24, 0, Bits(24, 26))
        .Field("SetBit27", &CcrSetupCmd::SetBit27, 0, Bits(27, 27), kFlag)
        .Field("SetLow16", &CcrSetupCmd::SetLow16, 0, Bits(0, 15));
    Rows<CcrSetupCmd>(
        "CcrSetupInserted", [](VnMeAsicIf* a) { return CcrSetupCmd(VnMeCcrSetupRec{}, a); }, &t)
        .Field("SetNibble28", &CcrSetupCmd::SetNibble28, 1, Bits(28, 31))
        .Field("SetLow16", &CcrSetupCmd::SetLow16, 1, Bits(0, 15))
        .Field("AppendWord", &CcrSetupCmd::AppendWord, 0, kWhole);
    Rows<Bit2dSetupCmd>(
        "Bit2dSetup", [](VnMeAsicIf* a) { return Bit2dSetupCmd(a); }, &t)
        .Field("SetLow16", &Bit2dSetupCmd::SetLow16, 0, Bits(0, 15))
        .Field("SetBits16", &Bit2dSetupCmd::SetBits16, 0, Bits(16, 20))
        .Field("SetBits21", &Bit2dSetupCmd::SetBits21, 0, Bits(21, 23))
        .Field("SetBits24", &Bit2dSetupCmd::SetBits24, 0, Bits(24, 30))
        .Field("SetBit31", &Bit2dSetupCmd::SetBit31, 0, Bits(31, 31), {1, 2, 1}); // bit 0 only
    Rows<ReacqCmd>(
        "Reacq", [](VnMeAsicIf* a) { return ReacqCmd(0, a); }, &t)
        .Field("SetValue", &ReacqCmd::SetValue, 0, Bits(0, 15));
    Rows<PmmSetupCmd>(
        "PmmSetup", [](VnMeAsicIf* a) { return PmmSetupCmd({}, a); }, &t)
        .Field("SetC", &PmmSetupCmd::SetC, 0, Bits(0, 15))
        .Field("SetB", &PmmSetupCmd::SetB, 0, Bits(16, 20))
        .Field("SetG", &PmmSetupCmd::SetG, 1, Bits(16, 31))
        .Field("SetF", &PmmSetupCmd::SetF, 1, Bits(0, 15))
        .Field("SetE", &PmmSetupCmd::SetE, 2, kWhole);
    Rows<PatchChecksumCmd>(
        "PatchChecksum", [](VnMeAsicIf* a) { return PatchChecksumCmd(a); }, &t)
        .Field("SetStart", &PatchChecksumCmd::SetStart, 0, Bits(0, 15))
        .Field("SetEnd", &PatchChecksumCmd::SetEnd, 0, Bits(16, 31));
    Rows<DataTimeCmd>(
        "DataTime", [](VnMeAsicIf* a) { return DataTimeCmd(0, 0.0, 1, a); }, &t)
        .Field("SetFlag", &DataTimeCmd::SetFlag, 0, Bits(6, 6), kFlag)
        .Field("SetFraction", &DataTimeCmd::SetFraction, 0, Bits(8, 25))
        .Field("SetSvId", &DataTimeCmd::SetSvId, 0, Bits(0, 4), {31, 32, 1}) // 32 goes out as 0
        .Field("SetWholeMs", &DataTimeCmd::SetWholeMs, 1, kWhole);
    // With the optional word the milliseconds move to word 2 and the word takes word 1.
    Rows<DataTimeCmd>(
        "DataTimeWithWord", [](VnMeAsicIf* a) { return DataTimeCmd(0, 0.0, 1, 0, a); }, &t)
        .Field("SetWholeMs", &DataTimeCmd::SetWholeMs, 2, kWhole)
        .Field("SetExtraWord", &DataTimeCmd::SetExtraWord, 1, kWhole);
    Rows<EcpuClockCmd>(
        "EcpuClock", [](VnMeAsicIf* a) { return EcpuClockCmd(0, a); }, &t)
        .Field("SetSwitch", &EcpuClockCmd::SetSwitch, 0, Bits(0, 0), kFlag)
        .Field("SetRatio", &EcpuClockCmd::SetRatio, 0, Bits(16, 31));
    Rows<TriggerCmd>(
        "Trigger", [](VnMeAsicIf* a) { return TriggerCmd(0.0, 0, a); }, &t)
        .Field("SetWholeMs", &TriggerCmd::SetWholeMs, 0, kWhole)
        .Field("SetFraction", &TriggerCmd::SetFraction, 1, Bits(0, 17))
        .Field("SetU", &TriggerCmd::SetU, 1, Bits(18, 22))
        .Field("SetModeCode", &TriggerCmd::SetModeCode, 1, Bits(29, 31));
    Rows<SysCmd42>(
        "SysCmd42", [](VnMeAsicIf* a) { return SysCmd42(0, 1, a); }, &t)
        .Field("SetA", &SysCmd42::SetA, 0, Bits(0, 1))
        .Field("SetB", &SysCmd42::SetB, 0, Bits(8, 9), kCount);
    Rows<ChanParamCmd>(
        "ChanParam", [](VnMeAsicIf* a) { return ChanParamCmd(1, 0, 0, 0, a); }, &t)
        .Field("SetCount", &ChanParamCmd::SetCount, 0, Bits(27, 31), kCount)
        .Field("SetA", &ChanParamCmd::SetA, 0, Bits(26, 26), kFlag)
        .Field("SetB", &ChanParamCmd::SetB, 0, Bits(25, 25), kFlag)
        .Field("SetValue", &ChanParamCmd::SetValue, 0, Bits(0, 24));
    Rows<CorVecReadCmd>(
        "CorVecRead", [](VnMeAsicIf* a) { return CorVecReadCmd(0, 0, 0, 0, 0, a); }, &t)
        .Field("SetDirect", &CorVecReadCmd::SetDirect, 0, Bits(0, 0), kFlag)
        .Field("SetFast", &CorVecReadCmd::SetFast, 0, Bits(1, 1), kFlag)
        .Field("SetMode", &CorVecReadCmd::SetMode, 0, Bits(6, 7))
        .Field("SetOffsetBlock", &CorVecReadCmd::SetOffsetBlock, 0, Bits(16, 23))
        .Field("SetOffsetInBlock", &CorVecReadCmd::SetOffsetInBlock, 0, Bits(8, 15))
        .Field("SetHalfOffset", &CorVecReadCmd::SetHalfOffset, 0, Bits(9, 21))
        .Field("SetCount", &CorVecReadCmd::SetCount, 0, Bits(24, 31));
    Rows<RfModeCmd>(
        "RfMode", [](VnMeAsicIf* a) { return RfModeCmd(a); }, &t)
        .Field("SetQuarnMode", &RfModeCmd::SetQuarnMode, 0, Bits(0, 0), kFlag)
        .Field("SetSpectralInv", &RfModeCmd::SetSpectralInv, 0, Bits(1, 1), kFlag);
    Rows<DataDownloadCmd>(
        "DataDownload",
        [](VnMeAsicIf* a)
        {
            static const u8 kEight[8] = {};
            return DataDownloadCmd(0, 8, kEight, a);
        },
        &t)
        .Field("SetTarget", &DataDownloadCmd::SetTarget, 0, Bits(0, 15))
        .Field(
            "SetByte(0)", [](DataDownloadCmd& c, u32 v) { c.SetByte(0, v); }, 1, Bits(0, 7))
        .Field(
            "SetByte(6)", [](DataDownloadCmd& c, u32 v) { c.SetByte(6, v); }, 2, Bits(16, 23));
    // The one-value commands: the whole word 0.
    Rows<SysCmd01>(
        "SysCmd01", [](VnMeAsicIf* a) { return SysCmd01(0, a); }, &t)
        .Field("SetValue", &SysCmd01::SetValue, 0, kWhole);
    Rows<SysCmd09>(
        "SysCmd09", [](VnMeAsicIf* a) { return SysCmd09(VN_CMD_CLASS_CHAN, 0u, a); }, &t)
        .Field("SetValue", &SysCmd09::SetValue, 0, kWhole);
    Rows<ChanCmd17>(
        "ChanCmd17", [](VnMeAsicIf* a) { return ChanCmd17(0, a); }, &t)
        .Field("SetValue", &ChanCmd17::SetValue, 0, kWhole);
    Rows<GroupCmd>(
        "Group", [](VnMeAsicIf* a) { return GroupCmd(0, a); }, &t)
        .Field("SetValue", &GroupCmd::SetValue, 0, kWhole);
    Rows<ChanCmd28>(
        "ChanCmd28", [](VnMeAsicIf* a) { return ChanCmd28(0, a); }, &t)
        .Field("SetValue", &ChanCmd28::SetValue, 0, kWhole);
    Rows<ChanByteCmd>(
        "ChanByte", [](VnMeAsicIf* a) { return ChanByteCmd(0, a); }, &t)
        .Field("SetValue", &ChanByteCmd::SetValue, 0, kWhole);
    Rows<CaptureCmd>(
        "Capture", [](VnMeAsicIf* a) { return CaptureCmd(0, a); }, &t)
        .Field("SetValue", &CaptureCmd::SetValue, 0, kWhole);
    Rows<CntinCmd>(
        "Cntin", [](VnMeAsicIf* a) { return CntinCmd(0, a); }, &t)
        .Field("SetValue", &CntinCmd::SetValue, 0, kWhole);
    expectFields(t);
}

TEST_F(CmdFieldTest, IndexedSettersOfTheRecordCommands)
{
    std::vector<SetterCase> t;
    // Search-engine record r0..r16; r8, r9 and r12 are counts.
    struct
    {
        u16 word;
        u32 mask;
        Args args;
    } const srch[SrchEngCfgCmd::kFields] = {
        {0, Bits(28, 31), kValue}, {1, Bits(28, 29), kValue}, {1, Bits(22, 27), kValue},
        {1, Bits(16, 21), kValue}, {1, Bits(8, 15), kValue},  {1, Bits(3, 7), kValue},
        {1, Bits(0, 2), kValue},   {2, Bits(24, 31), kValue}, {2, Bits(16, 23), kCount},
        {2, Bits(0, 15), kCount},  {3, kWhole, kValue},       {4, Bits(28, 31), kValue},
        {4, Bits(25, 27), kCount}, {4, Bits(0, 23), kValue},  {5, Bits(24, 28), kValue},
        {5, Bits(16, 18), kValue}, {5, Bits(0, 7), kValue},
    };
    Rows<SrchEngCfgCmd> srchRows(
        "SrchEngCfg",
        [](VnMeAsicIf* a)
        {
            static const u32 kZeros[SrchEngCfgCmd::kFields] = {};
            return SrchEngCfgCmd(kZeros, a);
        },
        &t);
    // The lambda captures i by value, so each case sets its own index after the loop has moved on.
    for (u8 i = 0; i < SrchEngCfgCmd::kFields; ++i)
    {
        const std::string name = "SetR(" + std::to_string(i) + ")";
        srchRows.Field(
            name.c_str(), [i](SrchEngCfgCmd& c, u32 v) { c.SetR(i, v); }, srch[i].word,
            srch[i].mask, srch[i].args);
    }

    // Controller parameter row: r0, r1 in word 0; word k + 1 holds g_k, r(2+k), r(5+k), r(8+k),
    // r(11+k); h0 and h1 in word 4.
    Rows<EcpuParamCmd> ecpu(
        "EcpuParam", [](VnMeAsicIf* a) { return EcpuParamCmd(VnMeEcpuParamRow{}, a); }, &t);
    // Adds the row for value index i at the given word and bits.
    const auto r = [&ecpu](u8 i, u16 word, u32 mask)
    {
        const std::string name = "SetR(" + std::to_string(i) + ")";
        ecpu.Field(
            name.c_str(), [i](EcpuParamCmd& c, u32 v) { c.SetR(i, v); }, word, mask);
    };
    r(0, 0, Bits(8, 15));
    r(1, 0, Bits(0, 2));
    // For k = 0 to 2, word k + 1 holds the flag g_k at bit 29 and four value fields, as the
    // comment above lays out.
    for (u8 k = 0; k < 3; ++k)
    {
        const u16 w = static_cast<u16>(k + 1);
        const std::string g = "SetG(" + std::to_string(k) + ")";
        ecpu.Field(
            g.c_str(), [k](EcpuParamCmd& c, u32 v) { c.SetG(k, v); }, w, Bits(29, 29), kFlag);
        r(static_cast<u8>(2 + k), w, Bits(24, 28));
        r(static_cast<u8>(5 + k), w, Bits(16, 23));
        r(static_cast<u8>(8 + k), w, Bits(0, 7));
        r(static_cast<u8>(11 + k), w, Bits(8, 15));
    }
    ecpu.Field("SetH0", &EcpuParamCmd::SetH0, 4, Bits(0, 15))
        .Field("SetH1", &EcpuParamCmd::SetH1, 4, Bits(16, 31));
    expectFields(t);
}

TEST_F(CmdFieldTest, TrackingSetupFieldsByRecordOffset)
{
    using T = TrkSetupCmd;
    struct
    {
        const char* name;
        T::Field field;
        u16 word;
        u32 mask;
        Args args;
    } const rows[] = {
        {"b1", T::kB1, 0, Bits(30, 31), kValue},   {"b2", T::kB2, 0, Bits(28, 29), kValue},
        {"h6", T::kH6, 0, Bits(16, 27), kValue},   {"b8", T::kB8, 0, Bits(8, 15), kValue},
        {"b0", T::kB0, 0, Bits(5, 7), kValue},     {"b3", T::kB3, 0, Bits(0, 4), kValue},
        {"b20", T::kB20, 1, Bits(27, 31), kCount}, {"b5", T::kB5, 1, Bits(26, 26), {1, 2, 1}},
        {"b4", T::kB4, 1, Bits(25, 25), kFlag},    {"d36", T::kD36, 1, Bits(0, 24), kValue},
        {"h50", T::kH50, 2, Bits(16, 31), kValue}, {"h48", T::kH48, 2, Bits(0, 15), kValue},
        {"d24", T::kD24, 3, kWhole, kValue},       {"h10", T::kH10, 4, Bits(0, 15), kValue},
        {"h12", T::kH12, 4, Bits(16, 31), kValue}, {"h16", T::kH16, 5, Bits(0, 15), kValue},
        {"h18", T::kH18, 5, Bits(16, 31), kValue}, {"d40", T::kD40, 6, kWhole, kValue},
        {"d44", T::kD44, 7, kWhole, kValue},       {"h14", T::kH14, 8, Bits(16, 31), kValue},
        {"b28", T::kB28, 8, Bits(15, 15), kFlag},  {"b29", T::kB29, 8, Bits(7, 7), kFlag},
        {"b32", T::kB32, 8, Bits(13, 13), kFlag},  {"b30", T::kB30, 8, Bits(14, 14), kFlag},
        {"b31", T::kB31, 8, Bits(6, 6), kFlag},    {"b33", T::kB33, 8, Bits(5, 5), kFlag},
        {"b34", T::kB34, 8, Bits(8, 12), kValue},  {"b35", T::kB35, 8, Bits(0, 4), kValue},
    };
    // The count must match, so a record field added without a row stops the build.
    static_assert(sizeof rows / sizeof rows[0] == T::kFieldCount, "one row per record field");
    std::vector<SetterCase> t;
    Rows<T> trk(
        "TrkSetup", [](VnMeAsicIf* a) { return T(VnMeTrkSetupRec{}, a); }, &t);
    for (const auto& row : rows)
    {
        const T::Field f = row.field;
        trk.Field(
            row.name, [f](T& c, u32 v) { c.Set(f, v); }, row.word, row.mask, row.args);
    }
    expectFields(t);
}

TEST_F(CmdFieldTest, SettersThatWriteMoreThanOneField)
{
    // The satellite id decides the SBAS bit as well as the 6-bit number.
    BinSrchCmd bin({40, 0, 0, 0, 0}, &asicIf);
    // Ids above 32 set bit 23 and store the id minus 32 in bits 16 and up. So 40 becomes 8 with
    // the bit set, 51 becomes 19 with the bit set, and 32 is stored as 32 without it.
    EXPECT_EQ(bin.GetWord(1), (1u << 23) | (8u << 16));
    bin.SetSvId(32);
    EXPECT_EQ(bin.GetWord(1), 32u << 16);
    bin.SetSvId(51);
    EXPECT_EQ(bin.GetWord(1), (1u << 23) | (19u << 16));

    // Word 2 of the tracking start always carries bit 29.
    TrkStartCmd start(0, 0, 0, &asicIf);
    start.SetQ(0);
    EXPECT_EQ(start.GetWord(2), 1u << 29);
    start.SetQ(0x12345678u);
    // Bit 29 is forced on, so 0x12 in the top byte becomes 0x32.
    EXPECT_EQ(start.GetWord(2), 0x32345678u);

    // The frequency step in 1/65536 units, two's complement in 24 bits, next to the byte.
    FreqStepCmd step(0xAB, 0.0f, &asicIf);
    step.SetStep(-0.5f);
    // -0.5 × 65536 = -32768, which is 0xFF8000 in 24 bits, placed below the byte 0xAB.
    EXPECT_EQ(step.GetWord(0), 0xABFF8000u);

    // The guard word or nothing; on is any non-zero argument.
    PatchGuardCmd guard(0, &asicIf);
    guard.SetOn(2);
    EXPECT_EQ(guard.GetWord(0), VN_ME_GUARD_WORD);
    guard.SetOn(0);
    EXPECT_EQ(guard.GetWord(0), 0u);
    // The data-burst word is 1 or 0 as a whole.
    DataBurstCmd burst(0, &asicIf);
    burst.SetWord(0, 0xFFFFFFFFu);
    burst.SetOn(4);
    EXPECT_EQ(burst.GetWord(0), 1u);
    burst.SetOn(0);
    EXPECT_EQ(burst.GetWord(0), 0u);

    // The first optional word is inserted and marked; a second only replaces it.
    DataTimeCmd time(1, 1.5, 3, &asicIf);
    time.SetExtraWord(0xAAAAAAAAu);
    time.SetExtraWord(0xBBBBBBBBu);
    // Three words, not four, show that the second call replaced the first optional word rather
    // than inserting another.
    EXPECT_EQ(time.GetWordCount(), 3);
    EXPECT_EQ(time.GetWord(0), 0xC3u);
    EXPECT_EQ(time.GetWord(1), 0xBBBBBBBBu);
    EXPECT_EQ(time.GetWord(2), 1500u);
}

TEST_F(CmdFieldTest, SetterOutsideThePacketIsAnAssertion)
{
    static const u32 kZeros[SrchEngCfgCmd::kFields] = {};
    SrchEngCfgCmd srch(kZeros, &asicIf);
    EXPECT_VN_ASSERT(srch.SetR(SrchEngCfgCmd::kFields, 1));
    EcpuParamCmd ecpu(VnMeEcpuParamRow{}, &asicIf);
    EXPECT_VN_ASSERT(ecpu.SetR(EcpuParamCmd::kRowValues, 1));
    EXPECT_VN_ASSERT(ecpu.SetG(EcpuParamCmd::kRowFlags, 1));
    TrkSetupCmd trk(VnMeTrkSetupRec{}, &asicIf);
    EXPECT_VN_ASSERT(trk.Set(TrkSetupCmd::kFieldCount, 1));
    const u8 five[5] = {};
    DataDownloadCmd download(0, 5, five, &asicIf);
    // Five bytes fill two words. Byte 7 is the last byte of word 2, at bits 24 to 31, and byte 8
    // is outside the packet.
    download.SetByte(7, 1); // the padding of the last word
    EXPECT_EQ(download.GetWord(2), 0x01000000u);
    EXPECT_VN_ASSERT(download.SetByte(8, 1));
    DataTimeCmd time(0, 0.0, 1, &asicIf);
    // Ids 0 and 33 are refused, while 31 and 32 are accepted in the field rows.
    EXPECT_VN_ASSERT(time.SetSvId(0));
    EXPECT_VN_ASSERT(time.SetSvId(33));
}

// A type with spectral inversion and then a plain one: the clock and mode words are the plain
// type's again.
TEST_F(CmdFieldTest, ClockAndModeWordsAfterTheRfTypeChangesBack)
{
    // This packet is built before any RF type is set, as the reference for the plain type. cfg is
    // the fixture's configuration, which RfModeCmd and ClockCfgCmd read when they are built.
    ClockCfgCmd plain(&asicIf);
    cfg.SetRfType(4, false);
    ASSERT_EQ(cfg.m_ucSpectralInv, 1);
    EXPECT_EQ(RfModeCmd(&asicIf).GetWord(0) & 2u, 2u);
    cfg.SetRfType(1, false);
    EXPECT_EQ(RfModeCmd(&asicIf).GetWord(0), 0u);
    // Built after the change back, it must match the reference in all five words.
    ClockCfgCmd again(&asicIf);
    for (u16 i = 0; i < 5; ++i)
    {
        EXPECT_EQ(again.GetWord(i), plain.GetWord(i)) << i;
    }
}

} // namespace
