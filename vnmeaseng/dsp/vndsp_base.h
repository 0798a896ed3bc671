// The base of every chip channel's signal-processing machine ("DSP"): an active object named
// "smDsp%02d" after its chip channel, built in place by a search object, that receives the
// channel's reports synchronously through the event router and reports by posting to its search
// object and the acquisition manager.
//
// The shared shape of the machines lives here once:
//  - construction (`Launch` ends every derived constructor: initial state, start, register) and
//    the destruction order (end record, group 0, idle, unregister);
//  - the packet front: a state gives `RunPacket` its table of {report code, handler};
//  - the report cycle: `ArmRpts`, `Expect`, `Got`, `AllRptsIn` over the pending-report mask;
//  - common endings: `EndNoEnergy`, `ReportSeqError`, the parking states (`Park`);
//  - one hand-over of a measurement (`NewMeas`, `HandOver`), one M3 measurement (`M3Power`,
//    `M3DopplerHz`) and one centred peak (`CentredPeak`);
//  - channel programming, trigger and timing reports to time stamps, the M1 measurement.
//
// Reports come from the chip: nothing a report holds stops the engine. A measurement whose
// registers were not read back is dropped (logged, counted in `m_usMissingRegs`).
#ifndef VNDSP_BASE_H
#define VNDSP_BASE_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/dsp/vndsp_freqplan.h"

class VnMeEventRouter;
class VnMeWinMgr;
class VnMeMsmtMgr;
class VnMeAsicIf;
class VnMeAsicCfg;
struct VnMeAcqWindow;
struct VnMeSigMeas;

// What every channel machine is built from; the search object fills one.
struct VnDspArgs
{
    u8 svId;    // GPS 1..32, SBAS 33..51
    u8 channel; // chip channel 0..11: also the machine id and pump priority
    u8 soSlot;  // router slot of the owning search object
    VnMeEventRouter* router;
    VnMeWinMgr* winMgr;
    VnMeMsmtMgr* msmtMgr;
    VnMeAsicIf* asicIf;
    const u32* startOpts; // the two start-option words; null for two zeros
};

// Report codes of a chip channel.
enum VnDspPktCode : u16
{
    VN_DSP_PKT_CORVEC = 0x2100,
    VN_DSP_PKT_PACKED_CORVEC = 0x2101,
    VN_DSP_PKT_PEAK_RATIO = 0x2102,
    VN_DSP_PKT_COARSE_MAX = 0x2103,
    VN_DSP_PKT_BIT_BINS = 0x2104,
    VN_DSP_PKT_M3 = 0x2105,
    VN_DSP_PKT_TRIGGER = 0x2106,
    VN_DSP_PKT_TIMING = 0x210C,
    VN_DSP_PKT_M1 = 0x210D,
    VN_DSP_PKT_TRACK = 0x210E,
    VN_DSP_PKT_SETUP_ANSWER = 0x210F,
    VN_DSP_PKT_COARSE_BIN = 0x2110,
    VN_DSP_PKT_BIT_ROW = 0x2111,
    VN_DSP_PKT_SUBCOH_END = 0x2114,
    VN_DSP_PKT_COARSE_END = 0x2204,
    VN_DSP_PKT_IDLE = 0x2205,
    VN_DSP_PKT_MODE1_END = 0x220A,
    VN_DSP_PKT_SEARCH_DONE = 0x220B,
    VN_DSP_PKT_MINICV_NORMAL = 0x8323, // 6 values at 2.046 MHz
    VN_DSP_PKT_MINICV_ZOOM = 0x8723,   // 14 values at 5.115 MHz
    VN_DSP_PKT_REGS = 0x890D,
};

// The router's signal for the chip's answer to a channel set-up command (packet 0x210F); the
// signal list gives it no name.
enum : u8
{
    VN_DSP_SIG_SETUP_ANSWER = 38,
};

// Bits of the pending-report mask: armed is exactly 1, then one bit per expected report.
enum VnDspRpt : u16
{
    VN_DSP_RPT_ARMED = 0x1,
    VN_DSP_RPT_MINICV = 0x2,
    VN_DSP_RPT_M3 = 0x4,
    VN_DSP_RPT_CORVEC = 0x8,
    VN_DSP_RPT_PACKED = 0x10,
    VN_DSP_RPT_COARSE = 0x20, // the bin search's coarse maximum
    VN_DSP_RPT_PEAK_RATIO = 0x40,
    VN_DSP_RPT_BINS2 = 0x80, // the bin search's second report (bit bins)
    VN_DSP_RPT_M1 = 0x400,
    VN_DSP_RPT_REGS = 0x800,
};

// Versions of the channel machines' log records (types VN_SLOG_DS, DF and DW).
enum
{
    VN_DSP_START_VERSION = 3,
    VN_DSP_END_VERSION = 3,
    VN_DSP_EVENT_VERSION = 1,
};

class VnDspBase;

// One row of a state's packet table: the report code and what the state does with it.
typedef void (*VnDspPktFn)(VnDspBase* me, const VnMeRspPacket& p);
struct VnDspPktRow
{
    u16 code;
    VnDspPktFn handle;
};

class VnDspBase : public VnActive
{
public:
    enum
    {
        kQueueLength = 4,
        kTraceLevel = 111,                               // facility 13, debug priority
        kMiniCvZoom = 14,                                // values of the 5.115 MHz mini vector
        kMiniCvNormal = 6,                               // values of the 2.046 MHz mini vector
        kVecCapacity = 2 * VnMeRspPacket::kMaxWords - 1, // values one packed vector can hold
        kNoCode = 255, // ReportEnergyFound: no power code for the search object
        kFirstSbas = 33,
        kLastSbas = 51,
        kSbasPrnOffset = 87, // PRN = id + 87 for SBAS
        kNoPrn = 255,
    };
    static const u32 kLowRateHz = 2046000;  // samples per second of a search channel
    static const u32 kHighRateHz = 5115000; // of a tracking or zoomed channel
    // Window flag (the satellite's bit timing is known) and start option (send the channel byte).
    static const u32 kBitTimingFlag = 1u << 3;

    ~VnDspBase() override;

    // Channel group and timer.
    void AssignGroup();
    void StartChanTimer(u16 ms);

    // Reports to the search object and the acquisition manager.
    void SendIdle();
    void ReportNoEnergy();
    void ReportEnergyFound(u8 code);
    void SignalSo(u8 sig, u8 param = 0);
    void ReportSeqError();
    // ReportNoEnergy, then park.
    void EndNoEnergy(VnStateHandler park);
    // SendIdle, ReportNoEnergy, then park.
    void EndIdleNoEnergy(VnStateHandler park);

    // Channel programming.
    void ProgramTrkChan(u8 cohMs, u16 count, u8 nibble, f64 dopplerRatio);
    void ProgramSrchChan(u8 cohMs, u16 count, f64 dopplerRatio);
    void ProgramWideChan(u8 cohMs, u16 count, f64 dopplerRatio);
    // The channel byte command, when the start options ask for bit timing.
    void SendBitTimingByte();

    // Trigger and timing reports.
    void ProcessTrigger(const VnMeRspPacket& p);
    f64 ProcessTiming(const VnMeRspPacket& p);
    u32 SampleRateHz() const { return m_bHighRate ? kHighRateHz : kLowRateHz; }
    u8 IsHighRate() const { return m_bHighRate; }

    // The period machines' start (discrete tracking, re-acquisition, bit synchronisation): the
    // period, the start timer and the satellite's window now, its bit-timing flag taken as start
    // option A; the millisecond count starts again.
    void BeginPeriod(u16 periodMs, u16 startTimeoutMs, VnMeAcqWindow* w);
    // The first trigger, earlyS (scaled by 1 - r) ahead of the window's code epoch, and its log.
    void SendFirstTrigger(const VnMeAcqWindow& w, f64 earlyS);
    // A period machine's packet, logged. A trigger is taken here (the group, the time stamps, the
    // reports the period waits for and its timer) and answers null.
    const VnMeRspPacket* TakePeriodPacket(u16 expect, u16 timeoutMs);

    // Pending-report mask.
    void ArmRpts() { m_usRptMask = VN_DSP_RPT_ARMED; }
    void Expect(u16 bits) { m_usRptMask = static_cast<u16>(m_usRptMask | bits); }
    void Got(u16 bits) { m_usRptMask = static_cast<u16>(m_usRptMask & ~bits); }
    bool AllRptsIn();

    // Common reports.
    u8 ProcessSNR(const VnMeRspPacket& p);
    void ProcessHssFreq(const VnMeRspPacket& p);
    void ProcessRegs(const VnMeRspPacket& p);
    void ProcessPeakRatio(const VnMeRspPacket& p, VnMePeakRatio* out);
    void Egy0MiniCv(const VnMeRspPacket& p, bool zoom);
    void Egy0MiniCvZoom(const VnMeRspPacket& p) { Egy0MiniCv(p, true); }
    void Egy0MiniCvNormal(const VnMeRspPacket& p) { Egy0MiniCv(p, false); }
    void ProcessCorVec(const VnMeRspPacket& p);
    u32 ProcessPackedCorVec(const VnMeRspPacket& p, f32* error);

    // The M1 measurement (5.115 MHz / 2.046 MHz channels).
    void ReportM1Zoom(u8 bitTiming) { ReportM1(bitTiming, true); }
    void ReportM1Normal(u8 bitTiming) { ReportM1(bitTiming, false); }
    void CheckMsmtPhase(f64 measTimeS);
    bool IsFirstFix() const;
    static f64 WinEpochTime(const VnMeAcqWindow& w);

    // Log records.
    void LogDspStart(const VnMeAcqWindow& w, u8 withOffset) const;
    void LogDspEvent(u8 value) const;
    void OnSetupAnswer(u16) {}

    // Parking state: waits to be destroyed by the search object.
    static VnState WaitHereToBeKilled(QHsm* me, const VnEvent* e);

    // ---- Shared shape for the derived machines ----------------------------------------------
    const VnMeRspPacket& Packet() const;
    // Takes the current packet, logs it and runs the row of its code; false when no row has it.
    bool RunPacket(const VnDspPktRow* rows, u8 count);
    template <u8 N> bool RunPacket(const VnDspPktRow (&rows)[N]) { return RunPacket(rows, N); }
    // A parking state's body: trace under its own name, ignore everything.
    static VnState Park(QHsm* me, const VnEvent* e, const char* name);
    // A period machine's running state (discrete tracking, re-acquisition): its start on
    // entry; a packet taken through TakePeriodPacket (a trigger ends there), any other goes to
    // the machine's report step; a silent channel ends it into its parking state.
    struct PeriodState
    {
        const char* name;
        void (*begin)(QHsm* me);
        void (*onReport)(QHsm* me, const VnMeRspPacket& p);
        VnStateHandler park;
        u8 takesSetupAnswer; // the machine waits for set-up answers: they are consumed here
        u16 expect;          // the reports a trigger arms
        u16 timeoutMs;       // the channel time-out a trigger starts
    };
    static VnState RunPeriodState(QHsm* me, const VnEvent* e, const PeriodState& s);
    // A fresh measurement of this satellite, group and channel.
    void NewMeas(VnMeSigMeas* m) const;
    // Hands a measurement over (alternate-scan input when the channel scans and alt is allowed)
    // and reports energy; nothing when its flag words are both 0. True when handed over.
    bool HandOver(VnMeSigMeas* m, bool allowAlt = true, bool reportEnergy = true);
    // Normalised signal power of the last M3 report.
    f32 M3Power(u8 cohMs, u16 a, u8 b, u8 flag) const;
    // The carrier NCO's Doppler plus the M3 range-rate word x scale x 2^-25 (Hz).
    f64 M3DopplerHz(u32 rangeRateWord, f64 scale) const;
    // The peak position centred on the vector: minus n / 2 when the trigger's bit 28 is set.
    f32 CentredPeak(f32 position, u8 n) const;
    // False, logged and counted, when a register the measurement needs was not read back (all:
    // carrier, code and count; else the carrier alone).
    bool RegsReadBack(const char* what, bool all);
    VnDspFreqPlan Plan() const;
    VnMeAsicCfg* Cfg() const;
    bool IsRfFlagA() const; // RF types 4 to 6

    // ---- Fields, in the machine's order -----------------------------------------------------
    u32 m_ulDspMode;
    i8 m_cChanNum;
    u8 m_ucSvId;
    u8 m_ucGroup;
    i8 m_cSoIdx;
    VnTimer m_otChanTimer;
    const f32* m_pfThresh;
    VnMeEventRouter* m_pEvtRtr;
    VnEvent m_aotQueue[kQueueLength];
    VnMeWinMgr* m_pWinMgr;
    VnMeMsmtMgr* m_pMsmtMgr;
    VnMeAsicIf* m_pAsicIf;
    u8 m_bChanPrgd;
    u8 m_bTrigB20;
    u8 m_bTrigB28;
    u8 m_bFirstTiming;
    u8 m_bHighRate;
    u8 m_bSrchPrgd;
    u8 m_bSbas;
    u8 m_bCarrRegOk;
    u8 m_bCodeRegOk;
    u8 m_bCountRegOk;
    u8 m_bOptA;
    u8 m_bOptB;
    u8 m_bOptC;
    u8 m_bTrigRcvd;
    u8 m_bAltScan;
    u8 m_bRegistered;
    f64 m_dTrigTimeSecs;
    f64 m_dTimeStampSecs;
    f64 m_dTimeAdjSecs;
    f64 m_dCarrCycles;
    f64 m_dPhase;
    f32 m_fPeakFit;
    u8 m_ucCohMs;
    u8 m_ucSnr;
    u8 m_ucCodeFrac;
    u8 m_ucTrigNib;
    u16 m_usCodeReg;
    u16 m_usNcCount;
    u16 m_usRptMask;
    u16 m_usPeriodMs;
    u32 m_ulMsCount;
    i32 m_lCarrNco;
    u32 m_ulCodeNco;
    u32 m_ulTick;
    u32 m_ulDspFlags;
    u32 m_ulDspParam;
    VnMeHssFreqRpt m_otHssRpt;
    u8 m_ucPrn;
    u16 m_usMissingRegs; // measurements dropped for a register the read-back lacked

protected:
    VnDspBase(const VnDspArgs& a, u8 group, u8 altScan);
    // Ends every derived constructor: initial state, start at the channel's priority, register.
    void Launch(VnStateHandler initial);

private:
    enum ChanKind
    {
        kTrkChan,
        kSrchChan,
        kWideChan,
    };
    void FirstTimingOffset(u32 ticksSinceTrigger);
    f32 PeriodsIn(u32 ticks) const;
    void ProgramChan(ChanKind kind, u8 cohMs, u16 count, u8 nibble, f64 dopplerRatio);
    void ReportM1(u8 bitTiming, bool zoom);

    void LogVector(const u32* values, u8 n) const;
    void PostToSo(u8 sig, u8 param);
    void LogDspEnd() const;
};

#endif // VNDSP_BASE_H
