// Measurement engine: creation, destruction, configuration and chip operations.
#include "vnmeaseng/vnme_measeng.h"

#include <new>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vncallbacks.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_asicinit.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/search/vnme_somakers.h"
#include "vnpe_peif.h"

namespace
{
const VnLogLevel kIfLevel = LOG_DEV01 + LOG_DEBUG;    // 63: interface calls
const VnLogLevel kSizeLevel = LOG_DEV07 + LOG_DEBUG;  // 111: member sizes, CNTIN
const VnLogLevel kResetLevel = LOG_DEV09 + LOG_DEBUG; // 127

char Tf(u32 flag)
{
    return flag ? 'T' : 'F';
}

// Looks the type up in an eight-entry name table. Any type at or past the table's end gets the
// separate out-of-range name instead of reading beyond the array.
const char* RfTypeName(u32 type)
{
    static const char* const kNames[] = {
        "VN_RF_UNKNOWN",     "VN_RF_DUNE7",      "VN_RF_KESTREL",      "VN_RF_KR5200_ZR48",
        "VN_RF_KR5200_HLVN", "VN_RF_DUNE7_HLVN", "VN_RF_KESTREL_HLVN", "VN_RF_KESTREL_EXT_LNA",
    };
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "VN_RF_UNKNOWN_ARG";
}

const char* PowerStateName(u32 state)
{
    return state == VNMEIF_PWR_FULL   ? "VNMEIF_PWR_FULL"
           : state == VNMEIF_PWR_SAVE ? "VNMEIF_PWR_SAVE"
                                      : "VNMEIF_UNKNOWN";
}

// Only these two types get the standby command in AsicToStandby; every other type has its ECPU
// reset instead.
bool IsStandbyType(u32 rfType)
{
    return rfType == VN_RF_KR5200_ZR48 || rfType == VN_RF_KR5200_HLVN;
}

// Expands only where a local named log is in scope. The size is cast to long so it matches the %ld
// conversion.
#define VN_LOG_SIZE(member)                                                                        \
    log->Printf(kSizeLevel, "Size," #member ",%ld\n", static_cast<long>(sizeof(member)))
} // namespace

// Members are built in declaration order, not in the order of this list. The clock filter and the
// window manager receive addresses of members declared after them, so those constructors may store
// such pointers but must not use them.
VnMeasEng::VnMeasEng(VnEventPump* framework, VnPeIf* pe, VnCallBacks* callbacks)
    : m_framework(framework), m_pe(pe), m_callbacks(callbacks), m_otLinkStats(),
      m_otVnEventRouter(framework), m_otAsicCfg(),
      m_otAsicPcktRouter(&m_otVnEventRouter, &m_otLinkStats),
      m_otPcktSender(callbacks, &m_otLinkStats),
      m_otAsicIf(&m_otPcktSender, &m_otAsicPcktRouter, &m_otAsicCfg),
      m_otGroupMgr(kHeartbeatPeriodMs), m_otAidTm(),
      m_otMiniKF(&m_otMsmtMgr, &m_otAidTm, &m_oteClkModMgr), m_oteClkModMgr(&m_otVnEventRouter),
      m_otWinMgr(&m_otAidTm, &m_oteClkModMgr, &m_otMsmtMgr, &m_otGroupMgr, &m_otAcqMgr),
      m_otMsmtMgr(pe, &m_otMiniKF, &m_oteClkModMgr, &m_otAidTm, &m_otAcqMgr, &m_otLinkStats),
      m_otAcqMgr(VN_SMID_ACQ_MGR, LOG_DEV07 + LOG_DEBUG, &m_otVnEventRouter, &m_otAsicIf, pe,
                 &m_otWinMgr, &m_otMsmtMgr, &m_otGroupMgr, &m_oteClkModMgr, &m_otAidTm,
                 VnMeSearchMakers()),
      m_dataBurst(0), m_sigAid()
{
    // Tests the level once, so neither the sizeof lines nor their formatting run when size logging
    // is off.
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kSizeLevel))
    {
        log->Printf(kSizeLevel, "Created VnMeasEng\n");
        log->Printf(kSizeLevel, "Size,VnMeasEng,%ld\n", static_cast<long>(sizeof(VnMeasEng)));
        VN_LOG_SIZE(m_otVnEventRouter);
        VN_LOG_SIZE(m_otAsicPcktRouter);
        VN_LOG_SIZE(m_otPcktSender);
        VN_LOG_SIZE(m_otAsicIf);
        VN_LOG_SIZE(m_otGroupMgr);
        VN_LOG_SIZE(m_oteClkModMgr);
        VN_LOG_SIZE(m_otMiniKF);
        VN_LOG_SIZE(m_otMsmtMgr);
        VN_LOG_SIZE(m_otAcqMgr);
        VN_LOG_SIZE(m_otAsicCfg);
    }
    m_dataBurst = 0;
    // The measurement manager's constructor is given no window manager, so the link is made here,
    // once both members exist.
    m_otMsmtMgr.SetWinMgr(&m_otWinMgr);
    // Runs after every member has been constructed, so the filter is in its reset state before the
    // engine is returned to the host.
    m_otMiniKF.Reset();
}

VnMeasEng::~VnMeasEng() {}

// Allocates from the engine pool with the host's allocator and constructs the engine in place.
// When allocation fails it returns null and constructs nothing.
VnMeIf* CreateMeasEng(VnEventPump* framework, VnPeIf* pe, VnCallBacks* callbacks)
{
    void* block = VnMemAlloc(VN_POOL_MEAS_ENGINE, sizeof(VnMeasEng), callbacks->GetMemAlloc());
    return block ? new (block) VnMeasEng(framework, pe, callbacks) : 0;
}

// Reverses CreateMeasEng: runs the destructor explicitly, then frees the block to the same pool. A
// null engine does nothing. me must come from CreateMeasEng, because the cast below assumes it.
void DestroyMeasEng(VnMeIf* me, VnCallBacks* callbacks)
{
    if (!me)
    {
        return;
    }
    VnMeasEng* engine = static_cast<VnMeasEng*>(me);
    engine->~VnMeasEng();
    VnMemFree(VN_POOL_MEAS_ENGINE, engine, callbacks->GetMemFree());
}

// Packs a signal and a one-byte parameter into an event for the acquisition manager. The result is
// whatever PostMe2Am reports.
bool VnMeasEng::Post(u8 sig, u8 param)
{
    const VnEvent e = {sig, param};
    return m_otVnEventRouter.PostMe2Am(&e);
}

// ---- Configuration ---------------------------------------------------------------------------

void VnMeasEng::SetRfDb(u32 db)
{
    m_otAsicCfg.m_ulRfDb = db;
}

void VnMeasEng::SetPadNum(u8 pad)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetPadNum(%u)\n", pad);
    m_otAsicCfg.m_ucPadNumber = pad;
}

void VnMeasEng::SetHlvnRFSettings(u32 synthMult, u8 sampleDiv, u32 refClockHz)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetHlvnRFSettings(%lu %u %lu)\n",
            static_cast<unsigned long>(synthMult), sampleDiv,
            static_cast<unsigned long>(refClockHz));
    m_otAsicCfg.m_ulSynthMult = synthMult;
    m_otAsicCfg.m_ucSampleDiv = sampleDiv;
    m_otAsicCfg.m_ulRfRefClockHz = refClockHz;
}

void VnMeasEng::SetEcpuRefClockParams(u32 hz)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetEcpuRefClockParams(%lu Hz)\n", static_cast<unsigned long>(hz));
    m_otAsicCfg.m_ulEcpuRefClockHz = hz;
}

void VnMeasEng::SetCntInClockParams(u32 hz, u16 ppb, u16 measureMs)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetCntInClockParams(%lu Hz, %u PPB, %u)\n",
            static_cast<unsigned long>(hz), ppb, measureMs);
    // Frequency and measurement time go to the chip configuration; the ppb tolerance goes to the
    // clock model manager.
    m_otAsicCfg.m_ulCntInHz = hz;
    m_otAsicCfg.m_usCntInMs = measureMs;
    m_oteClkModMgr.SetCntInPpb(ppb);
}

void VnMeasEng::SetRefClockParams(u32 hz, u16 rangePpb, u16 calPpb)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetRefClockParams(%lu Hz, %lu PPB, %lu PPB)\n",
            static_cast<unsigned long>(hz), static_cast<unsigned long>(rangePpb),
            static_cast<unsigned long>(calPpb));
    m_otAsicCfg.SetRefClock(hz);
    m_oteClkModMgr.SetRefClockParams(rangePpb, calPpb);
}

void VnMeasEng::SetRfType(u32 type)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetRfType(%s)\n", RfTypeName(type));
    const bool extLna = type == VN_RF_KESTREL_EXT_LNA;
    // The external-LNA type maps to plain Kestrel, with extLna set. Types up to VN_RF_KESTREL_HLVN
    // pass through unchanged, and anything beyond maps to 0.
    u32 mapped = extLna ? static_cast<u32>(VN_RF_KESTREL) : type <= VN_RF_KESTREL_HLVN ? type : 0;
    // The reference clock is a host setting: one the type has no plan for is refused here.
    if (!m_otAsicCfg.HasPlanFor(mapped))
    {
        VnMeLog(kIfLevel, "VnMeasEng::SetRfType: no frequency plan for %s at %lu Hz\n",
                RfTypeName(type), static_cast<unsigned long>(m_otAsicCfg.m_ulRefClockHz));
        mapped = VN_RF_UNKNOWN;
    }
    // Synthesiser settings may still give none (no divider, a sample clock the chip's words cannot
    // hold): the type stays, without a plan.
    if (m_otAsicCfg.SetRfType(mapped, extLna && mapped != VN_RF_UNKNOWN) && mapped != VN_RF_UNKNOWN)
    {
        // A true result from the configuration's SetRfType is taken to mean no plan was built. The
        // message is skipped for VN_RF_UNKNOWN, and extLna was passed only for a known type, so a
        // refused external-LNA type does not keep the flag.
        VnMeLog(kIfLevel, "VnMeasEng::SetRfType: no frequency plan from the RF settings of %s\n",
                RfTypeName(type));
    }
}

// ---- Chip ------------------------------------------------------------------------------------

void VnMeasEng::ProcessAsicData(const u8* bytes, i16 count)
{
    // The raw bytes are recorded only when the count is positive and record output 0 is on. The
    // router parses every call, including one with a zero or negative count.
    if (count > 0 && VnSlogRecord::IsOutputEnabled(0))
    {
        VnSlogRecord record(VN_SLOG_AH, kRxRecordVersion);
        // The count goes first, then one byte per entry, so a reader knows the payload length
        // before reading it.
        record.PutU16(static_cast<u16>(count));
        for (i16 i = 0; i < count; ++i)
        {
            record.PutU8(bytes[i]);
        }
        record.Emit(0);
    }
    m_otAsicPcktRouter.ParseChipData(bytes, count);
}

bool VnMeasEng::TurnAsicOn()
{
    VnMeLog(kIfLevel, "VnMeasEng::TurnAsicOn()\n");
    return Post(ME2AS_START_ASIC, 0);
}

void VnMeasEng::AsicToStandby()
{
    VnMeLog(kIfLevel, "VnMeasEng::AsicToStandby()\n");
    // The standby command goes out on channel 0 for the two standby-capable types; every other
    // type falls back to an ECPU reset.
    if (IsStandbyType(m_otAsicCfg.m_ulRfType))
    {
        StandbyCmd(&m_otAsicIf).SendOnChan0();
    }
    else
    {
        VnMeLog(kResetLevel, "VnMeasEng::AsicToStandby: Resetting ECPU\n");
        VnMeAcqMgrAsicInit::ResetEcpu(&m_otAsicIf);
    }
    // The position engine is told the chip stopped on both branches.
    m_pe->AsicStopped();
}

void VnMeasEng::DataBurstCtrl(u8 on)
{
    const u8 flag = on ? 1 : 0;
    // Any non-zero on is normalised to 1, so a second call with the same meaning, for example 2
    // after 1, sends and logs nothing.
    if (flag == m_dataBurst)
    {
        return;
    }
    VnMeLog(kIfLevel, "VnMeasEng::DataBurstCtrl(%c)\n", Tf(flag));
    m_dataBurst = flag;
    DataBurstCmd(flag, &m_otAsicIf).SendOnChan0();
}

bool VnMeasEng::MeasureCNTIN(u8 on)
{
    VnMeLog(kSizeLevel, "VnMeasEng::MeasureCNTIN(%c)\n", Tf(on));
    // Turning CNTIN off posts nothing and reports success; only turning it on starts a
    // measurement.
    return on ? Post(ME2AS_START_CNTIN, 0) : true;
}

bool VnMeasEng::armSYNCIN(u8 on)
{
    VnMeLog(kIfLevel, "VnMeasEng::armSYNCIN(%c)\n", Tf(on));
    return Post(on ? ME2AS_START_SYNCIN : ME2AS_STOP_SYNCIN, 0);
}

bool VnMeasEng::MeasureRefTime()
{
    VnMeLog(kIfLevel, "VnMeasEng::MeasureRefTime()\n");
    return Post(ME2AS_START_REFTIMECAPTURE, 0);
}

bool VnMeasEng::SetPowerState(u32 state)
{
    VnMeLog(kIfLevel, "VnMeasEng::SetPowerState(%s)\n", PowerStateName(state));
    // The state is narrowed to a byte for the event parameter, so only values below 256 reach the
    // acquisition manager unchanged.
    return Post(ME2AM_NEW_PWR_STATE, static_cast<u8>(state));
}

void VnMeasEng::EnableQuarnMode(u8 on)
{
    VnMeLog(kIfLevel, "VnMeasEng::EnableQuarnMode(%c)\n", Tf(on));
    m_otAsicCfg.m_ucQuarnMode = on ? 1 : 0;
}

void VnMeasEng::SetUserDynamics(u16 maxVelocity, f32 maxAcceleration)
{
    m_otMsmtMgr.SetUserDynamics(maxVelocity, maxAcceleration);
}
