// The satellite channel's bit synchronisation: each report period a timing report, the energy at
// each millisecond phase of the data bit, the M3 frequency report and the packed vector.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_correlation.h"
#include "tools/chipsim/chipsim_sat_detection.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
const double kGridFloor = 0.1; // the rows' noise level against noise alone's counts
const long double kBitMs = 20.0L;
const double kWordMax = 4294967295.0;
const double kNothingDbm = -190.0; // below this nothing is seen

double linear(double db)
{
    return std::pow(10.0, db / 10.0);
}

// Bits in each phase's sum over a report, as the host counts them when it turns a grid peak
// into a strength: one fewer than the report's whole bits.
double countedBits(u32 reportMs)
{
    return std::max(1.0, reportMs / static_cast<double>(kBitMs) - 1.0);
}
} // namespace

void SatChannelModel::sendBit1d(ChannelPort& port, TickTime epoch)
{
    sendTiming(port, epoch);
    const Look l = look(port, epoch, true);
    const std::vector<double> energy = bitPhaseEnergy(l, periodMs());
    Words w(energy.size());
    for (std::size_t i = 0; i < energy.size(); ++i)
    {
        w.put(Field{static_cast<u8>(i), 0, 32}, static_cast<u32>(std::min(energy[i], kWordMax)));
    }
    port.report(SatRpt::kBitPhaseId, w.words());
    sendM3(port, l, periodMs());
    sendPacked(port, l);
}

namespace
{
// A report's 1-ms prompt samples at the carrier NCO, worked out once for all its rows: the
// satellite's own data bits and the noise the C/N0 gives (sample i spans ms i..i+1 after the
// replica's epoch).
struct Prompt
{
    int bits = 0;                            // whole bits each phase sums
    double noiseVar = 0.0;                   // one sample's, against a unit-amplitude bit
    std::vector<double> sign;                // the data bit's, +1 or -1
    std::vector<std::complex<double>> noise; // complex, circular
};

const u8 kSampleMs = 1; // a prompt sample's coherent sum, as the bit searches program it
const double kSampleS = kSampleMs / 1000.0;
const double kLeastLoss = 1e-6; // the look's strength takes no smaller amplitude loss
const double kTwoPi = 2.0 * kPi;

// Phase k holds the energy of bits that begin k ms after the replica's epoch, over the floor. A
// row offsetHz from the NCO turns the samples by its offset: the signal, errorHz off the NCO,
// keeps its bits with the row's residual 1-ms loss and turn, and loses the rest over the 20-ms
// sums;
// the noise only turns, so a row's noise is the same whatever signal it holds. Neighbouring
// phases share 19 of their 20 ms, and their noise: 1 ms off the edge the bits that change keep
// 18/20 of their amplitude. In the peak's scale a whole bit's amplitude squared is the peak, and
// the noise's own mean is taken off.
std::vector<double> rowEnergy(const Prompt& p, double errorHz, double offsetHz, double peak,
                              double floor)
{
    const int phases = static_cast<int>(SatRpt::kBitPhases);
    if (p.sign.empty())
    {
        return std::vector<double>(phases, floor); // nothing seen: the floor alone
    }
    const int bitMs = static_cast<int>(kBitMs);
    const double residualHz = errorHz - offsetHz;
    // The look's strength holds the NCO's own 1-ms loss; the row's takes its place.
    const double amplitude = frequencyGain(residualHz, kSampleMs) /
                             std::max(kLeastLoss, frequencyGain(errorHz, kSampleMs));
    const std::size_t samples = p.sign.size();
    std::vector<std::complex<double>> sum(samples + 1);
    for (std::size_t i = 0; i < samples; ++i)
    {
        const double t = (i + 0.5) * kSampleS;
        sum[i + 1] = sum[i] + amplitude * p.sign[i] * std::polar(1.0, kTwoPi * residualHz * t) +
                     p.noise[i] * std::polar(1.0, -kTwoPi * offsetHz * t);
    }
    const double wholeBit = static_cast<double>(bitMs) * bitMs;
    const double noiseMean = bitMs * p.noiseVar / wholeBit;
    std::vector<double> bins;
    for (int k = 0; k < phases; ++k)
    {
        double energy = 0.0;
        for (int i = k; i + bitMs <= k + p.bits * bitMs; i += bitMs)
        {
            energy += std::norm(sum[i + bitMs] - sum[i]) / wholeBit;
        }
        bins.push_back(std::max(0.0, floor + peak * (energy / p.bits - noiseMean)));
    }
    return bins;
}

// The samples of a report on a seen satellite (none on one that is not).
template <class Look, class BitAt, class Draw>
Prompt promptOf(const Look& l, u32 reportMs, BitAt bitAt, Draw draw)
{
    Prompt p;
    if (!l.seen || l.strength <= kNothingDbm)
    {
        return p;
    }
    p.bits = static_cast<int>(countedBits(reportMs));
    p.noiseVar = kMsPerS / linear(cn0FromStrength(l.strength));
    const double perAxis = std::sqrt(p.noiseVar / 2.0);
    const int samples = p.bits * static_cast<int>(kBitMs) + static_cast<int>(SatRpt::kBitPhases);
    for (int i = 0; i < samples; ++i)
    {
        p.sign.push_back(bitAt(l.signal.transmitTime + (i + 0.5L) / kMsPerS) ? -1.0 : 1.0);
        const double re = draw(perAxis);
        p.noise.emplace_back(re, draw(perAxis));
    }
    return p;
}
} // namespace

std::vector<double> SatChannelModel::phaseEnergy(const Look& l, double peak, double floor,
                                                 u32 reportMs)
{
    const Prompt p = promptOf(
        l, reportMs, [this](GpsSeconds t) { return truth_.navBit(prn_, t); },
        [this](double sigma) { return gauss(sigma); });
    return rowEnergy(p, 0.0, 0.0, peak, floor);
}

namespace
{
const double kGridScale = 24.0 / 16.0; // a cell per report over a bit's counts
const double kNoSignalDbHz = -1e9;

double bitCountsAt(double dbm)
{
    return bitCountsOf(cn0FromStrength(dbm));
}
} // namespace

// The bit-phase report's sums over reportMs: per counted bit its counts (the host thresholds
// these sums at exactly 16 times the grid's cell threshold, the factor its strength normalisation
// applies); the noise's share is in every phase.
std::vector<double> SatChannelModel::bitPhaseEnergy(const Look& l, u32 reportMs)
{
    const double noise = bitCountsOf(kNoSignalDbHz);
    const double bits = countedBits(reportMs);
    return phaseEnergy(l, (bitCountsAt(l.strength) - noise) * bits, noise * bits, reportMs);
}

// Each row holds the bit phases' energy at its frequency offset from the carrier NCO; rows go
// out centre first, then alternately above and below.
void SatChannelModel::sendBit2d(ChannelPort& port, TickTime epoch)
{
    sendTiming(port, epoch);
    const Look l = look(port, epoch, true);
    sendPacked(port, l);
    const double peak = bitCountsAt(l.strength) * kGridScale;
    const double floor = bitCountsOf(kNoSignalDbHz) * kGridScale * kGridFloor;
    const double error = l.seen ? frequencyErrorHz(port, l.signal) : 0.0;
    const Prompt p = promptOf(
        l, periodMs(), [this](GpsSeconds t) { return truth_.navBit(prn_, t); },
        [this](double sigma) { return gauss(sigma); });
    for (u8 i = 0; i < rows_; ++i)
    {
        const int offset = i % 2 ? (i + 1) / 2 : -(i / 2);
        const std::vector<double> energy = rowEnergy(p, error, offset * rowStepHz_, peak, floor);
        const double top = *std::max_element(energy.begin(), energy.end());
        u32 shift = 0;
        while (top >= static_cast<double>(256u << shift) && shift < SatRpt::kRowScaleBase)
        {
            ++shift;
        }
        Words w(1 + energy.size() / 4);
        w.put(SatRpt::kRowIndex, i)
            .put(SatRpt::kRowScale, SatRpt::kRowScaleBase - shift)
            .put(SatRpt::kRowBins, static_cast<u32>(energy.size()));
        for (std::size_t k = 0; k < energy.size(); ++k)
        {
            const u32 b = std::min(255u, static_cast<u32>(energy[k]) >> shift);
            w.put(Field{static_cast<u8>(1 + k / 4), static_cast<u8>(8 * (k % 4)), 8}, b);
        }
        port.report(SatRpt::kBitRowId, w.words());
    }
}

} // namespace VnChipSim
