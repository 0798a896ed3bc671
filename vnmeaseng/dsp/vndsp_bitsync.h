// The bit synchronisation machines: find the data-bit edges (20 ms bits, 2 ms SBAS symbols) of a
// found signal. `VnDsp1dbit` sums the chip's 20 bit-phase bins of a signal whose frequency is
// known; `VnDsp2dbit` sums a 31 x 20 grid of frequency row x bit phase in a work block of the
// chip configuration when the frequency is still uncertain, and refines the Doppler by its row.
// Both report to the measurement manager and answer DSP2SO_FREQ_BIT_YES, or give up with
// DSP2SO_NOEGYFOUND after their report limit.
#ifndef VNDSP_BITSYNC_H
#define VNDSP_BITSYNC_H

#include "vnmeaseng/asic/vnme_asicmem.h"
#include "vnmeaseng/dsp/vndsp_base.h"

enum
{
    VN_DSP_BIT_PHASES = 20, // bit phases of a GPS data bit (1 ms each)
    VN_DSP_BIT_ROWS = 31,   // frequency rows of the two-dimensional search
    VN_DSP_2D_VEC_MAX = 7,  // correlation values the two-dimensional search sums
};

class VnDspBitSync;

// What a bit search gives the shared report cycle: the reports a timing report arms, its table
// of report handlers, its decision, its give-up test and its parking state.
struct VnDspBitOps
{
    u16 expected;
    const VnDspPktRow* rows;
    u8 rowCount;
    bool (*decide)(VnDspBitSync* me);
    bool (*givesUp)(const VnDspBitSync* me);
    VnStateHandler park;
};

// The shape both searches share: the report cycle and its endings.
class VnDspBitSync : public VnDspBase
{
protected:
    VnDspBitSync(const VnDspArgs& a, u8 altScan) : VnDspBase(a, 0, altScan) {}

    // Timing arms the period's reports, the trigger re-arms the time-out, any other report goes
    // to the class and, once all are in, to its decision.
    void ReportCycle(const VnDspBitOps& ops);
    // The running state's events other than entry; a machine without a work block parks.
    VnState Running(const VnEvent* e, const VnDspBitOps& ops, bool usable);
    u16 CycleTimeoutMs() const { return static_cast<u16>((m_usPeriodMs + 500) * 3); }
    u8 Phases() const { return m_bSbas ? 2 : VN_DSP_BIT_PHASES; }
    // The start's last commands once the channel is set up: the bit-timing byte and the first
    // trigger at the window's code epoch; then the start's log line.
    void SendStartTrigger(const VnMeAcqWindow& w);
};

// What the summed bit-phase bins say: the strongest bin, its sum, its contrast against the bin
// half a bit away, and the edge metric over all bins.
struct VnDspBitSums
{
    u8 index;
    f32 peak;
    f32 contrast;
    f32 metric;
};

// Which parts of a report its strength allows.
struct VnDsp1dGates
{
    u8 m3Doppler; // the Doppler from the M3 range rate, else from the carrier NCO
    u8 usable;    // Doppler and code uncertainties, the code time and an edge decision
    u8 sbasFaded; // an SBAS signal too weak to report energy found
};

// The edge decision's inputs: the chip's block report of this period, the sums so far, the
// strength, the reports taken and whether the search continues for a navigation-grade edge.
struct VnDsp1dEdgeIn
{
    f32 blockContrast;
    u32 blockPeak;
    u8 blockIndex;
    VnDspBitSums sums;
    f32 strengthDbm;
    u16 reportCount;
    u8 continueFlag;
};

// An edge found (or not), its bit phase, the milliseconds from there to the next edge, and the
// flags it earns (VNME_SIG_BM, VNME_SIG_NAV).
struct VnDsp1dEdge
{
    u8 found;
    u8 position;
    u8 msToEdge;
    u32 flags;
};

class VnDsp1dbit : public VnDspBitSync
{
public:
    enum
    {
        kDspMode = 7,
    };
    VnDsp1dbit(const VnDspArgs& a, u8 altScan, u8 continueFlag);

    bool Report1dBit();

    // The decision's steps; no state.
    static VnDspBitSums SumsPeak(const f32* bins, u8 phases);
    static VnDsp1dGates Gates(f32 strengthDbm, f32 power, bool sbas);
    // The block report decides first (unless continuing), then the sums; continuing, the sums
    // decide from the third report on.
    static VnDsp1dEdge DecideEdge(const VnDsp1dEdgeIn& in);
    // The search ends with an edge; continuing, only with a navigation-grade one.
    static bool Done(u32 flags, bool continueFlag);

    VnMePeakRatio m_otBlkRpt;
    u16 m_usRptLimit;
    u8 m_ucBitCohMs;
    f32 m_afAccBins[VN_DSP_BIT_PHASES];
    u16 m_usRptCount;
    u8 m_bContinue;

private:
    void Begin();
    void AddBlock(u8 phases);
    void LogSums(const VnDspBitSums& sums, u8 phases) const;
    // Uncertainties, code time and a code-phase step towards the peak, then the edge.
    void MeasureCodeAndEdge(VnMeSigMeas* m, f32 power, f32 strength, const VnDspBitSums& sums);
    static const VnDspPktRow kRows[];
    static const VnDspBitOps kOps;

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Bit1DRunning(QHsm* me, const VnEvent* e);
    static VnState Bit1DWaitHereToBeKilled(QHsm* me, const VnEvent* e);
};

class VnDsp2dbit : public VnDspBitSync
{
public:
    enum
    {
        kDspMode = 19,
        kCentreRow = 15,
    };
    VnDsp2dbit(const VnDspArgs& a, u8 altScan);
    ~VnDsp2dbit() override;

    bool Report2dBit();
    // Grid row of a reported row index: 0 -> 15, 1 -> 16, 2 -> 14, ... 29 -> 30, 30 -> 0.
    static u8 RowOf(u8 index);

    u16 m_usRptLimit;
    u8 m_ucBitCohMs;
    u8 m_ucBit2dParam;
    i32 m_lFreqStep;
    VnMeBit2dMem* m_pGrid;
    u16 m_usRptCount;
    f32 m_fBinWidth;
    f32 m_afCorVec[VN_DSP_2D_VEC_MAX];
    f32 m_fDopUnc;
    u16 m_usDroppedRows; // rows whose index or length the grid cannot hold

private:
    void Begin();
    void ClearSums();
    void AddRow(const VnMeRspPacket& p);
    void AddCorVec(const VnMeRspPacket& p);
    void LogGrid() const;
    // Detected edge: the measurement from the grid's peak at row r, column k.
    bool ReportEdge(u8 r, u8 k, f32 g);
    static const VnDspPktRow kRows[];
    static const VnDspBitOps kOps;

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Bit2DRunning(QHsm* me, const VnEvent* e);
    static VnState Bit2DWaitHereToBeKilled(QHsm* me, const VnEvent* e);
};

#endif // VNDSP_BITSYNC_H
