// Chip bring-up: the stages from the chip's identification to the complete start, the controller
// reset, the patch download and the register tables they send.
#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_asicinit.h"
#include "vnmeaseng/acqmgr/vnme_ecpuimages.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_chanpkt.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/asic/vnme_regpkt.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnpe_peif.h"

namespace
{
// Brings up the chip in stages, each one started by a chip response. OnIdentification checks the
// identification word against the RF type, and ContinueStartupPackets then sends the core
// registers, the controller parameters, the clock switch and the checksum request, and clears
// every channel. OnChecksum sends the first checksum to ROM revision detection, which downloads
// the matching patch; later checksums go to the patch check against the sum computed at download.
// OnRegister12 starts a reference-time capture or rewrites the RTC control register, then starts
// the heartbeat. OnHeartbeat completes initialization only when m_idVerified, m_startupSent and
// m_romStageDone are all set and no capture is pending, and then reports the start time.
const VnLogLevel kStageLevel = LOG_ASIC_IO + LOG_DEBUG; // 31: the stages
const VnLogLevel kLinkLevel = LOG_DEV09 + LOG_DEBUG;    // 127: link details
const VnLogLevel kRtcLevel = LOG_BBTEST + LOG_DEBUG;    // 47: clocks
const VnLogLevel kRtcInfoLevel = LOG_VNLAPI + LOG_INFO; // 6
const VnLogLevel kRomTbdLevel = LOG_DEV10 + LOG_DEBUG;  // 135

const u8 kChipChannels = 12;
const u16 kPatchPiece = 100;       // bytes per download command
const u32 kPatchCheckDelayMs = 10; // download -> checksum request
const u32 kAnswerTimeoutMs = 2000; // RTC capture -> dead chip
const u32 kSysCmd01Start = 30000;  // the full engine's first system command
const u32 kRtcCapture = 16;        // capture control: reference time
const u8 kRegRtcControl = 12;
const u32 kRtcOffBit = 1u << 24; // register 12: the chip's real-time clock does not run
const u32 kRtcOffClear = 0xC7FF; // register 12 bits rewritten when the RTC is off
const u32 kRtcOffSet = 0x2800;
const u32 kRtcOffStep2Clear = 0x800;
const u32 kRtcOffStep2Set = 0x1000;
const u8 kHeartbeatOn = 4;
const f64 kTwo32 = 4294967296.0;

// Identification words by RF type, with the spare configuration flag each one sets.
struct IdEntry
{
    u32 rfType;
    u32 id;
    u8 spare;
};

// Types 1 and 2 accept one identification word each, while types 3 to 6 accept two; the word that
// matches sets m_ucSpare to 1 or 0. Types 3 and 4 share the same pair of words, as do types 5 and
// 6.
const IdEntry kIds[] = {
    {1, 0x200C87F1, 1}, {2, 0x200D87F1, 0}, {3, 0x200F87F1, 1}, {3, 0x200E87F1, 0},
    {4, 0x200F87F1, 1}, {4, 0x200E87F1, 0}, {5, 0x201187F1, 1}, {5, 0x201087F1, 0},
    {6, 0x201187F1, 1}, {6, 0x201087F1, 0},
};

// ROM checksums of the controller revisions.
const u32 kRomFerry = 0x153FDA8A;
const u32 kRomA0 = 0x4240C4C1;
const u32 kRomA1 = 0xD041CC64;

// Controller parameter table: per row its id, three words for each RF-type group and the pair.
enum ParamGroup
{
    kGroupKestrel, // type 2
    kGroupDune,    // types 1 and 3
    kGroupSynth,   // types 4, 5, 6
    kGroupCount
};

struct ParamRow
{
    u8 id;
    // Indexed first by ParamGroup, then by word position; SendEcpuParameters splits each word into
    // one 5-bit field and three 8-bit fields.
    u32 words[kGroupCount][3];
    u16 first;
    u16 second;
};

// Rows are sent in table order, one EcpuParamCmd each, with the row index as the second field; the
// ids are not consecutive, so the index and the id differ from row 3 on.
const ParamRow kParamRows[] = {
    {1,
     {{0x2050E05, 0x2050E05, 0xF0C05},
      {0x2070E05, 0x2070E05, 0xB0C05},
      {0x23B1006, 0x23B1006, 0x6D0F05}},
     80,
     600},
    {2,
     {{0x3050E05, 0x3050E05, 0xF0C05},
      {0x3070E05, 0x3070E05, 0xB0C05},
      {0x33B1006, 0x33B1006, 0x6D0F05}},
     80,
     600},
    {4,
     {{0x3050E05, 0x4050E05, 0x10F0C05},
      {0x3070E05, 0x4070E05, 0x10B0C05},
      {0x33B1006, 0x43B1006, 0x16D0F05}},
     134,
     720},
    {5,
     {{0x3050E05, 0x4050E05, 0x10F0C05},
      {0x3070E05, 0x4070E05, 0x10B0C05},
      {0x33B1006, 0x43B1006, 0x16D0F05}},
     70,
     363},
    {10,
     {{0x4050E05, 0x5050E05, 0x10F0C05},
      {0x4070E05, 0x5070E05, 0x10B0C05},
      {0x43B1006, 0x53B1006, 0x16D0F05}},
     70,
     360},
    {19,
     {{0x5050E05, 0x505FF0A, 0x20F0C05},
      {0x5070E05, 0x507FF0A, 0x20B0C05},
      {0x53B1006, 0x53BFF0A, 0x26D0F05}},
     67,
     360},
    {40,
     {{0x5051207, 0x505FF11, 0x20F0C05},
      {0x5071207, 0x507FF11, 0x20B0C05},
      {0x53B1207, 0x53BFF11, 0x26D0F05}},
     58,
     908},
    {80,
     {{0x505120C, 0x505FF16, 0x20F0C05},
      {0x507120C, 0x507FF16, 0x20B0C05},
      {0x53B120C, 0x53BFF16, 0x36D0F05}},
     12,
     638},
};

// Stage C: the reference-clock word of register 3 (RF types 1 and 3).
u32 Register3Word(u32 refClockHz)
{
    // Any other reference clock gives 0, and that 0 is still sent as register 3.
    return refClockHz == 10000000 ? 0x3CFC2E66u : refClockHz == 26000000 ? 0x3CFC7E66u : 0u;
}

bool IsDuneType(u32 t)
{
    return t == 1 || t == 3;
}

bool IsSynthType(u32 t)
{
    return t >= 4 && t <= 6;
}

ParamGroup GroupOf(u32 t)
{
    // Every type other than 1, 2 and 3 falls into the synth group, out-of-range types included;
    // SendEcpuParameters checks the range before calling this.
    return t == 2 ? kGroupKestrel : IsDuneType(t) ? kGroupDune : kGroupSynth;
}

void SendRegister(VnMeAsicIf* asicIf, u8 id, const u32* words, u16 count)
{
    // Puts count words into one register packet for id and sends it on channel 0; words must hold
    // at least count entries.
    VnMeRegPkt p(id, count, asicIf);
    for (u16 i = 0; i < count; ++i)
    {
        p.SetWord(i, words[i]);
    }
    p.SendOnChan0();
}

void SendRegister(VnMeAsicIf* asicIf, u8 id, u32 word)
{
    SendRegister(asicIf, id, &word, 1);
}
} // namespace

// ---- Controller reset ------------------------------------------------------------------------

void VnMeAcqMgrAsicInit::ResetEcpu(VnMeAsicIf* asicIf)
{
    // Routing is disabled before the reset packets and sending is disabled after them, so these
    // are the last packets this call sends.
    asicIf->GetRouter()->Disable();
    const u32 rfType = asicIf->GetConfig()->m_ulRfType;
    if (NeedsPatch(rfType))
    {
        VnMeLog(kStageLevel, "Sending 8051 ECPU memory initialization and reset patch\n");
        // Only the Kestrel-family types 1 and 2 have a reset image.
        if (rfType == 1 || rfType == 2)
        {
            const VnMeEcpuImage image = VnMeResetImage();
            // The reset image is framed by guard 0 and guard 1 and goes whole in one command at
            // offset 0, unlike DownloadPatch, which sends 100-byte pieces.
            PatchGuardCmd(0, asicIf).SendOnChan0();
            DataDownloadCmd(0, image.size, image.bytes, asicIf).SendOnChan0();
            PatchGuardCmd(1, asicIf).SendOnChan0();
        }
    }
    else
    {
        VnMeLog(kStageLevel, "Sending ECPU_RESET packet\n");
        EcpuResetCmd(asicIf).SendOnChan0();
    }
    asicIf->GetSender()->Disable();
}

void VnMeAcqMgrAsicInit::SendSync(VnMeAsicIf* asicIf)
{
    if (NeedsPatch(asicIf->GetConfig()->m_ulRfType))
    {
        // Only types that need the patch get the sync sequence, built on a register-class command
        // with id 0 and the maximum word count.
        VnMeCmdPkt(0, VN_CMD_CLASS_REG, VnMeCmdPkt::kMaxWords, asicIf).SendSyncSequence();
    }
}

// ---- Identification and start-up packets (stages C to F) -------------------------------------

void VnMeAcqMgrAsicInit::OnIdentification()
{
    // Set before the checks, so it is 1 even when identification fails below.
    m_idVerified = 1;
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    VnMeAsicCfg* cfg = m_asicIf->GetConfig();
    const u32 rfType = cfg->m_ulRfType;
    if (rfType < 1 || rfType > 6)
    {
        VnMeLog(kStageLevel, "UNKNOWN ASIC\n");
        Fail();
        return;
    }
    const u32 id = rsp->GetWord0();
    const IdEntry* match = 0;
    // The loop does not stop at a match, so the last match wins; each (type, id) pair appears only
    // once in kIds.
    for (const IdEntry& e : kIds)
    {
        if (e.rfType == rfType && e.id == id)
        {
            match = &e;
        }
    }
    if (!match)
    {
        VnMeLog(kStageLevel, "ASIC mismatch = (%08x)\n", static_cast<unsigned>(id));
        Fail();
        return;
    }
    cfg->m_ucSpare = match->spare;
    // Only types 3 to 6 get RfModeCmd, ahead of the start-up packets.
    if (rfType >= 3)
    {
        RfModeCmd(m_asicIf).SendOnChan0();
    }
    ContinueStartupPackets();
}

void VnMeAcqMgrAsicInit::ContinueStartupPackets()
{
    const u32 rfType = m_asicIf->GetConfig()->m_ulRfType;
    // The short frame names register 12, the RTC control register that OnRegister12 reads and
    // rewrites.
    SendShortFrame(kRegRtcControl);

    VnMeLog(kStageLevel, "INIT_STAGE C: Loading GPS core system registers\n");
    SendCoreRegisters(rfType);

    VnMeLog(kStageLevel, "INIT_STAGE D: Loading ECPU system parameters\n");
    SendEcpuParameters(rfType);

    VnMeLog(kStageLevel,
            "INIT_STAGE E: Switching to high speed ECPU clock (freq plan must match h/w!)\n");
    // Types 3 to 6 skip the clock switch, so only types 1 and 2 get EcpuClockCmd(1).
    if (rfType >= 3 && rfType <= 6)
    {
        VnMeLog(kStageLevel, "**** ECPU clock switch not applicable to this ASIC ****\n");
    }
    else
    {
        EcpuClockCmd(1, m_asicIf).SendOnChan0();
    }

    VnMeLog(kStageLevel, "INIT_STAGE F: Requesting ECPU Patch Checksum\n");
    // Without a patch there is no ROM checksum to wait for, so the ROM stage is marked done here.
    // OnChecksum then treats any checksum as a patch checksum, and OnPatchChecksum ignores it
    // unless m_patchSumRequested is set.
    if (NeedsPatch(rfType))
    {
        PatchChecksumCmd(m_asicIf).SendOnChan0();
    }
    else
    {
        VnMeLog(kStageLevel, "**** ECPU Patch not required for this ASIC ****\n");
        m_romStageDone = 1;
    }
    // Channel clearing and ChanCmd28 run for every type; m_startupSent is set last, and
    // OnHeartbeat waits for it.
    ClearChannels();
    ChanCmd28(0, m_asicIf).SendOnChan0();
    m_startupSent = 1;
}

void VnMeAcqMgrAsicInit::SendCoreRegisters(u32 rfType)
{
    const VnMeAsicCfg* cfg = m_asicIf->GetConfig();
    const u32* r = cfg->m_aulReg;
    if (IsDuneType(rfType))
    {
        SendRegister(m_asicIf, 3, Register3Word(cfg->m_ulRefClockHz));
    }
    // Word 2 of register 4 is r[1] for type 2, bit 11 for types 1 and 3, and bit 9 for types 4 to
    // 6.
    const u32 w2 = rfType == 2           ? r[1]
                   : IsDuneType(rfType)  ? 1u << 11
                   : IsSynthType(rfType) ? 1u << 9
                                         : 0u;
    // Word 4 always has bit 6, and bit 13 is added for every type except 4 to 6; for example, type
    // 2 gives 0x2040 and type 5 gives 0x40.
    const u32 w4 = (1u << 6) | (IsSynthType(rfType) ? 0u : 1u << 13);
    // Words 1 and 3 both carry the code-rate word.
    const u32 reg4[5] = {r[0], cfg->m_ulCodeRateWord, w2, cfg->m_ulCodeRateWord, w4};
    SendRegister(m_asicIf, 4, reg4, 5);
    if (rfType == 2)
    {
        // Register 30 takes r[2] to r[8] except r[6], which goes to register 17 instead; r[3] is
        // cut to its low 16 bits and word 4 is 0.
        const u32 reg30[7] = {r[2], r[3] & 0xFFFFu, r[4], r[5], 0, r[7], r[8]};
        SendRegister(m_asicIf, 30, reg30, 7);
        SendRegister(m_asicIf, 17, r[6]);
    }
    else if (IsDuneType(rfType))
    {
        // Types 4 to 6 get neither register 30 nor register 17.
        SendRegister(m_asicIf, 17, 0x80000000u);
    }
}

void VnMeAcqMgrAsicInit::SendEcpuParameters(u32 rfType)
{
    // Register 8 gets bits 13, 6 and 2 (0x2044). It is sent, together with SysCmd42 and
    // ClockCfgCmd, even for an out-of-range type, which then gets no parameter rows.
    SendRegister(m_asicIf, 8, (1u << 13) | (1u << 6) | (1u << 2));
    SysCmd42(0, 4, m_asicIf).SendOnChan0();
    ClockCfgCmd(m_asicIf).SendOnChan0();
    if (rfType < 1 || rfType > 6)
    {
        return;
    }
    const ParamGroup g = GroupOf(rfType);
    for (u8 j = 0; j < sizeof(kParamRows) / sizeof(kParamRows[0]); ++j)
    {
        const ParamRow& row = kParamRows[j];
        // The builder's fields of each word: [24..28], [16..23], [0..7], [8..15]; flag 29 clear.
        VnMeEcpuParamRow rec = {};
        rec.r[0] = row.id;
        rec.r[1] = j;
        for (int k = 0; k < 3; ++k)
        {
            const u32 w = row.words[g][k];
            rec.r[2 + k] = (w >> 24) & 31u;
            rec.r[5 + k] = (w >> 16) & 255u;
            rec.r[8 + k] = w & 255u;
            rec.r[11 + k] = (w >> 8) & 255u;
        }
        rec.h0 = row.first;
        rec.h1 = row.second;
        EcpuParamCmd(rec, m_asicIf).SendOnChan0();
    }
    if (rfType == 2)
    {
        // Type 2 then sends one idle packet per channel 0 to 11 through SendAwaitResponse; other
        // types send none.
        for (u8 ch = 0; ch < kChipChannels; ++ch)
        {
            VnMeLog(kLinkLevel,
                    "VnMeAcqMgrAsicInit::ContinueStartupPackets(): Sending idle packet for chan0 = "
                    "%u\n",
                    ch);
            IdleChanCmd(m_asicIf).SendAwaitResponse(ch);
        }
    }
}

void VnMeAcqMgrAsicInit::ClearChannels()
{
    // Each channel's packet state: word 12, then 0 into packet 32, then 0.
    static const struct
    {
        u8 id;
        u32 word;
    } kSteps[] = {{1, 12}, {32, 0}, {1, 0}};
    // The three steps run in order for each of channels 0 to 11, which makes 36 one-word channel
    // packets in all.
    for (u8 ch = 0; ch < kChipChannels; ++ch)
    {
        for (const auto& s : kSteps)
        {
            VnMeChanPkt p(s.id, 1, m_asicIf);
            p.SetWord(0, s.word);
            p.Send(ch);
        }
    }
}

// ---- Checksums and the patch (stages H, J, M) ------------------------------------------------

void VnMeAcqMgrAsicInit::OnChecksum()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    const u32 sum = rsp->GetWord0();
    // Before m_romStageDone is set, a checksum is taken as the ROM checksum. Once it is set, by
    // OnRomChecksum or for types without a patch, every further checksum is a patch checksum.
    if (!m_romStageDone)
    {
        OnRomChecksum(sum);
    }
    else
    {
        OnPatchChecksum(sum);
    }
}

void VnMeAcqMgrAsicInit::OnRomChecksum(u32 sum)
{
    const u32 rfType = m_asicIf->GetConfig()->m_ulRfType;
    // The ROM sum selects the revision. An unknown sum is still taken as A1 for types 5 and 6, and
    // fails for any other type.
    if (sum == kRomFerry)
    {
        m_revision = kFerry;
    }
    else if (sum == kRomA0)
    {
        m_revision = kA0;
        // Only the A0 revision clears the config flags.
        m_asicIf->GetConfig()->m_usFlags = 0;
    }
    else if (sum == kRomA1)
    {
        m_revision = kA1;
    }
    else if (rfType == 5 || rfType == 6)
    {
        m_revision = kA1;
        VnMeLog(kRomTbdLevel, "INIT_STAGE H: KR5300 patch A1+ - TBD\n");
    }
    else
    {
        VnMeLog(kStageLevel, "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n");
        Fail();
        return;
    }
    // Marked done before the patch loads, so a later checksum goes to OnPatchChecksum even when
    // LoadPatch fails.
    m_romStageDone = 1;
    VnMeLog(kStageLevel, "INIT_STAGE H: Received ECPU code ROM checksum = (%08lx) CHIP=%s\n",
            static_cast<unsigned long>(sum), ChipName());
    if (!LoadPatch())
    {
        Fail();
        return;
    }
    // DataBurstCmd(0) follows the download's closing guard and the arming of the patch timer.
    DataBurstCmd(0, m_asicIf).SendOnChan0();
}

void VnMeAcqMgrAsicInit::OnPatchChecksum(u32 sum)
{
    // Only one answer per request counts: a checksum with no open request, or a second one after
    // the first, is logged and dropped.
    if (!m_patchSumRequested || m_patchSumReceived)
    {
        VnMeLog(kStageLevel, "INIT_STAGE M: Ignoring unrequested patch checksum = (%08x)\n",
                static_cast<unsigned>(sum));
        return;
    }
    m_patchSumReceived = 1;
    m_patchSumRequested = 0;
    VnMeLog(kStageLevel, "INIT_STAGE M: Received Patch checksum = (%08x)\n",
            static_cast<unsigned>(sum));
    // Compared with the sum DownloadPatch computed from the image bytes.
    if (sum != m_expectedPatchSum)
    {
        VnMeLog(kStageLevel, "INIT_STAGE M: Patch checksum mismatch, expected (%08x)\n",
                static_cast<unsigned>(m_expectedPatchSum));
        Fail();
    }
}

bool VnMeAcqMgrAsicInit::LoadPatch()
{
    switch (m_revision)
    {
    // The Ferry revision makes LoadPatch return false, so OnRomChecksum calls Fail().
    case kFerry:
        VnMeLog(kStageLevel, "INIT_STAGE J: Loading Ferry Patch\n");
        VnMeLog(kRtcInfoLevel,
                "Error: detected obsolete version (FERRY) of Kestrel chip - no longer "
                "supported.  Please upgrade to A0 or A1.\n");
        VnMeLog(kStageLevel, "INIT_STAGE J: Error: FERRY chip version no longer supported.  Please "
                             "upgrade to A0 or A1.\n");
        return false;
    case kA0:
    {
        VnMeLog(kStageLevel, "INIT_STAGE J: Loading A0 Patch\n");
        const VnMeEcpuImage image = VnMePatchA0();
        DownloadPatch(image.bytes, image.size);
        return true;
    }
    case kA1:
    {
        VnMeLog(kStageLevel, "INIT_STAGE J: Loading A1 Patch\n");
        // The A1 image is built for the current RF type into a stack buffer of VN_ME_PATCH_A1_SIZE
        // bytes.
        u8 image[VN_ME_PATCH_A1_SIZE];
        VnMePatchA1(m_asicIf->GetConfig()->m_ulRfType, image);
        DownloadPatch(image, VN_ME_PATCH_A1_SIZE);
        return true;
    }
    // Any other revision downloads nothing and still counts as loaded.
    default:
        return true;
    }
}

void VnMeAcqMgrAsicInit::DownloadPatch(const u8* image, u16 n)
{
    m_patchSize = n;
    m_patchSumReceived = 0;
    // The expected checksum puts the CRC8 of the image in the top byte and the low 24 bits of the
    // plain byte sum below it; for example, bytes 0x10 and 0x20 with a CRC of 0xAB give
    // 0xAB000030.
    u32 sum = 0;
    for (u16 i = 0; i < n; ++i)
    {
        sum += image[i];
    }
    const u8 crc = VnMeCrc8().UpdateBytes(image, n);
    m_expectedPatchSum = (sum & 0x00FFFFFFu) | (static_cast<u32>(crc) << 24);
    // The image goes in 100-byte pieces, the last one shorter; for example, 250 bytes go as 100,
    // 100 and 50 at offsets 0, 100 and 200.
    for (u16 at = 0; at < n; at = static_cast<u16>(at + kPatchPiece))
    {
        const u16 piece = static_cast<u16>(n - at < kPatchPiece ? n - at : kPatchPiece);
        DataDownloadCmd(at, piece, image + at, m_asicIf).SendOnChan0();
    }
    // Closing guard 1 follows the last piece, and the patch timer is armed for 10 ms.
    PatchGuardCmd(1, m_asicIf).SendOnChan0();
    Arm(&m_patchTimer, AI2AI_PATCHLOADTIMER, kPatchCheckDelayMs);
}

// ---- Clocks and the complete start (stages G, K, L) ------------------------------------------

void VnMeAcqMgrAsicInit::OnRegister12()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    // The reference-time event is posted and m_heartbeatStarted is set before the RTC bit is read,
    // so OnRefTimeCapture accepts captures from here on in both branches.
    const VnEvent refTimeCtr = {AI2AM_ASIC_REFTIMECTR, 0};
    m_router->PostAi2Am(&refTimeCtr);
    m_heartbeatStarted = 1;
    const u32 v = rsp->GetWord0();
    if (!(v & kRtcOffBit))
    {
        // With the RTC running, a capture is requested only when no sync-in is armed.
        // m_capturePending then holds back OnHeartbeat, and a 2000 ms stage timer is armed.
        if (!m_acqMgr->IsSyncInArmed())
        {
            VnMeLog(kRtcLevel, "VnMeasEng:  RTC is on, capturing RTC\n");
            CaptureCmd(kRtcCapture, m_asicIf).SendOnChan0();
            m_capturePending = 1;
            Arm(&m_stageTimer, AI2AI_STARTUPTIMER, kAnswerTimeoutMs);
        }
    }
    else
    {
        VnMeLog(kRtcLevel, "VnMeasEng:  RTC is off, no High Speed RTC available\n");
        // With the RTC off, register 12 is written twice: first with 0xC7FF cleared and 0x2800
        // set, then with 0x800 cleared and 0x1000 set on top of that. For example, v = 0x01000000
        // gives 0x01002800 and then 0x01003000.
        const u32 v1 = (v & ~kRtcOffClear) | kRtcOffSet;
        SendRegister(m_asicIf, kRegRtcControl, v1);
        SendRegister(m_asicIf, kRegRtcControl, (v1 & ~kRtcOffStep2Clear) | kRtcOffStep2Set);
    }
    VnMeLog(kStageLevel, "INIT_STAGE G: Starting Heartbeat\n");
    // The heartbeat starts in both branches.
    HeartbeatCmd(kHeartbeatOn, m_asicIf).SendOnChan0();
}

void VnMeAcqMgrAsicInit::OnRefTimeCapture()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    // A capture is ignored if it arrives before the heartbeat started, has fewer than four words,
    // or lacks bit 31 of word 3.
    if (!m_heartbeatStarted || !rsp->HasWords(4) || !(rsp->GetW3Bit31()))
    {
        return;
    }
    // A capture the decoders reject leaves the capture pending (and its timeout armed).
    const u32 drops = rsp->GetDropCount();
    // GetTimeStamp can raise the drop count, so comparing the count with the value read before it
    // tells whether this capture was rejected.
    const f64 ms = rsp->GetTimeStamp();
    if (rsp->GetDropCount() != drops)
    {
        return;
    }
    m_refTimeRate = rsp->GetRefTimeRate(m_asicIf->GetConfig());
    m_captureMs = ms;
    m_capturePending = 0;
    VnMeLog(kRtcLevel, "INIT_STAGE K: Got RefTimeCapture @ %.10f ASIC ms RefTimeCnt=%f secs\n", ms,
            m_refTimeRate);
}

void VnMeAcqMgrAsicInit::OnHeartbeat()
{
    // m_complete makes completion run once; every later heartbeat returns here.
    if (m_complete)
    {
        return;
    }
    if (m_capturePending || !m_idVerified || !m_startupSent || !m_romStageDone)
    {
        VnMeLog(kRtcLevel, "Ignore HB : T=%c V=%c R=%c ROM=%c\n", m_capturePending ? 'T' : 'F',
                m_idVerified ? 'F' : 'T', m_startupSent ? 'F' : 'T', m_romStageDone ? 'F' : 'T');
        return;
    }
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    if (!rsp->HasWords(5))
    {
        return; // a short heartbeat: the decoders drop it, the next one completes
    }
    // From here the order is: log the config, post the completion event, disarm the stage timer
    // armed for the capture, report the start, then send system command 30000.
    m_complete = 1;
    VnMeLog(kStageLevel, "INIT_STAGE L: Initialization complete, starting full ME\n");
    m_asicIf->GetConfig()->LogConfig();
    const VnEvent complete = {AI2AM_ASIC_INIT_COMPLETE, 0};
    m_router->PostAi2Am(&complete);
    m_stageTimer.Disarm();
    f64 rate = m_refTimeRate;
    // The test rate >= 0.0 is false for NaN as well as for negative rates.
    const u8 rateValid = rate >= 0.0 ? 1 : 0;
    if (!rateValid)
    {
        rate = 0.0; // negative or NaN
    }
    ReportStart(rate, rateValid);
    SysCmd01(kSysCmd01Start, m_asicIf).SendOnChan0();
}

void VnMeAcqMgrAsicInit::ReportStart(f64 rate, u8 rateValid)
{
    const VnMeAsicCfg* cfg = m_asicIf->GetConfig();
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    const u32 hbMs = rsp->GetHbWord1();
    // dt is the heartbeat time minus the stored time image, in milliseconds.
    f64 dt = (rsp->GetHbTime() - cfg->TimeImageSeconds()) * 1000.0;
    // An RTC that restarted below the image (or a reading that is no number) has no valid time.
    if (!cfg->IsTimeImageValid() || !(dt >= 0.0))
    {
        // The invalid report passes zeros for the time and for c, and 0 as its time-validity flag,
        // but still passes the capture time and rate.
        m_pe->AsicStarted(hbMs, 0, 0, 0, 0, m_captureMs, rate, rateValid);
        VnMeLog(kRtcLevel, "VnMeasEng:  NVRAM data is INVALID: RTC is not available\n");
        return;
    }
    u32 low = cfg->m_aulTimeImage[0];
    u16 high = static_cast<u16>(cfg->m_aulTimeImage[1]);
    VnMeLog(kRtcInfoLevel, "VnMeasEng: RTC Valid(%f ms, %lu, %u)\n", dt,
            static_cast<unsigned long>(low), high);
    // dt is split into whole 2^32 ms periods, added to the 16-bit high word, and a remainder added
    // to the 32-bit low word with carry. For example, low 0xFFFFFFF0, high 1 and dt 32.5 give add
    // 32, low 0x10 and high 2.
    const f64 whole = std::floor(dt / kTwo32);
    high = static_cast<u16>(high + static_cast<u16>(static_cast<u64>(whole) & 0xFFFFu));
    dt -= whole * kTwo32;
    const u32 add = static_cast<u32>(dt);
    const u32 sumLow = low + add;
    if (sumLow < low)
    {
        ++high;
    }
    low = sumLow;
    // c is bits 16 to 23 of the third image word.
    const u8 c = static_cast<u8>(cfg->m_aulTimeImage[2] >> 16);
    // The followed time has high in bits 32 to 47 and low below them.
    m_acqMgr->Sets().SetChipFollowedMs(static_cast<u64>(high) << 32 | low);
    m_pe->AsicStarted(hbMs, low, high, c, 1, m_captureMs, rate, rateValid);
}
