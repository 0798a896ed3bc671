// The satellite channel's bit synchronisation: each report period a timing report, the energy at
// each millisecond phase of the data bit, the M3 frequency report and the packed vector.
#include <algorithm>
#include <cmath>

#include "tools/chipsim/chipsim_sat_encode.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace VnChipSim
{

namespace
{
const double kBinsAt44 = 400000.0; // the bit-phase peak at 44 dB-Hz after one report
const double kRefCn0 = 44.0;
const double kNoiseDbmHz = -176.0;
const double kEdgeFloor = 0.5; // the phase half a bit away keeps half the energy
const long double kBitMs = 20.0L;
const int kHalfBit = 10;

double linear(double db)
{
    return std::pow(10.0, db / 10.0);
}
} // namespace

void SatChannelModel::sendBit1d(ChannelPort& port, TickTime epoch)
{
    sendTiming(port, epoch);
    const Look l = look(port, epoch, true);
    const std::vector<u32> bins = bitPhaseBins(l, epoch);
    Words w(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i)
    {
        w.put(Field{static_cast<u8>(i), 0, 32}, bins[i]);
    }
    port.report(SatRpt::kBitPhaseId, w.words());
    sendM3(port, l, periodMs());
    sendPacked(port, l);
}

// Phase k holds the energy of bits that begin k ms after the replica's epoch: full at the true
// edge, falling to half at the phase half a bit away.
std::vector<u32> SatChannelModel::bitPhaseBins(const Look& l, TickTime)
{
    const double cn0 = l.strength - kNoiseDbmHz;
    const double seconds = periodMs() / 1000.0;
    const double peak = kBinsAt44 * linear(cn0 - kRefCn0);
    const double sigma = kBinsAt44 / std::sqrt(2.0 * linear(kRefCn0) * seconds);
    int edge = -1;
    if (l.seen && l.strength > -190.0)
    {
        const long double sinceEdge = std::fmod(l.signal.transmitTime * 1000.0L, kBitMs);
        edge = static_cast<int>(std::lround(kBitMs - sinceEdge)) % static_cast<int>(kBitMs);
    }
    std::vector<u32> bins;
    for (int k = 0; k < static_cast<int>(SatRpt::kBitPhases); ++k)
    {
        double v = std::fabs(gauss(sigma));
        if (edge >= 0)
        {
            const int apart = std::abs(k - edge);
            const int circular = std::min(apart, static_cast<int>(kBitMs) - apart);
            v += peak * (1.0 - (1.0 - kEdgeFloor) * circular / kHalfBit);
        }
        bins.push_back(static_cast<u32>(std::min(v, 4294967295.0)));
    }
    return bins;
}

} // namespace VnChipSim
