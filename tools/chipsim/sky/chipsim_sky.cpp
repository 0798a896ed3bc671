#include "tools/chipsim/sky/chipsim_sky.h"

#include <cmath>

#include "vnconst.h"

namespace VnChipSim
{
namespace
{
const double kEarthRate = 7.2921151467e-5; // rad/s, WGS-84
const double kDegree = VNPE_GPS_PI / 180.0;
const double kFirstTravelS = 0.075; // s, a satellite's usual distance, to start the iteration
const int kLightTimeIterations = 3; // from 10 ms off to below a picosecond
const double kVelocityStepS = 0.5;  // s either side for the satellite's velocity
const double kZenithDbm = -128.0;   // strength overhead
const double kMaskDbm = -142.0;     // strength at the elevation mask

struct Flight
{
    SatState sat;  // at the transmit time, in the frame of that time
    double pos[3]; // the satellite then, in the frame of the receive time
    double range;
};

// The satellite's position at t - travel turned by the Earth's rotation during the travel.
Flight FlyTo(const SkyEphemeris& eph, GpsSeconds tr, double travel, const double rx[3])
{
    Flight f = {};
    f.sat = SatelliteAt(eph, tr - travel);
    const double angle = kEarthRate * travel;
    const double* p = f.sat.pos;
    f.pos[0] = p[0] * std::cos(angle) + p[1] * std::sin(angle);
    f.pos[1] = -p[0] * std::sin(angle) + p[1] * std::cos(angle);
    f.pos[2] = p[2];
    f.range = std::sqrt((f.pos[0] - rx[0]) * (f.pos[0] - rx[0]) +
                        (f.pos[1] - rx[1]) * (f.pos[1] - rx[1]) +
                        (f.pos[2] - rx[2]) * (f.pos[2] - rx[2]));
    return f;
}

// Range rate of the light-time range: the line of sight on the satellite's turned velocity,
// scaled for the transmit time moving slower than the receive time as the range grows, with the
// rotation angle's own change.
double RangeRate(const SkyEphemeris& eph, GpsSeconds tx, const Flight& f, const ReceiverState& r)
{
    const double* rx = r.pos;
    SatState before = SatelliteAt(eph, tx - kVelocityStepS);
    SatState after = SatelliteAt(eph, tx + kVelocityStepS);
    double v[3];
    for (int k = 0; k < 3; ++k)
    {
        v[k] = (after.pos[k] - before.pos[k]) / (2.0 * kVelocityStepS);
    }
    const double angle = kEarthRate * f.range / VN_PE_SPEED_OF_LIGHT;
    const double vt[3] = {v[0] * std::cos(angle) + v[1] * std::sin(angle),
                          -v[0] * std::sin(angle) + v[1] * std::cos(angle), v[2]};
    double u[3];
    for (int k = 0; k < 3; ++k)
    {
        u[k] = (f.pos[k] - rx[k]) / f.range;
    }
    // The receiver's own motion along the line of sight shortens the range as it comes closer.
    const double a =
        u[0] * (vt[0] - r.vel[0]) + u[1] * (vt[1] - r.vel[1]) + u[2] * (vt[2] - r.vel[2]);
    const double b = (u[0] * f.pos[1] - u[1] * f.pos[0]) * kEarthRate / VN_PE_SPEED_OF_LIGHT;
    return a / (1.0 + a / VN_PE_SPEED_OF_LIGHT - b);
}
} // namespace

double StrengthDbm(double elevationRad)
{
    const double sinMask = std::sin(kElevationMaskDeg * kDegree);
    const double share = (std::sin(elevationRad) - sinMask) / (1.0 - sinMask);
    return kMaskDbm + (kZenithDbm - kMaskDbm) * share;
}

Sky::Sky(const NavFile& file, const double receiverEcef[3], int weekShift)
    : records_(file.records, weekShift), message_(records_, file.header),
      fileWeek_(file.records.empty() ? 0 : static_cast<int>(file.records.front().week)),
      receiver_{receiverEcef[0], receiverEcef[1], receiverEcef[2]},
      place_(GeodeticFromEcef(receiverEcef)),
      tropoZenithM_(TroposphereZenithM(place_.latRad, place_.heightM))
{
    for (int k = 0; k < 4; ++k)
    {
        iono_.alpha[k] = file.header.alpha[k];
        iono_.beta[k] = file.header.beta[k];
    }
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        followRecords(prn);
    }
}

std::unique_ptr<Sky> Sky::FromRinexNav(const std::string& path, const double receiverEcef[3],
                                       std::string* error, int weekShift)
{
    NavFile file;
    if (!ReadRinexNav(path, &file, error))
    {
        return nullptr;
    }
    const NavHeader& h = file.header;
    if (!h.hasAlpha || !h.hasBeta || !h.hasUtc || !h.hasLeapSeconds)
    {
        *error = "no ionosphere, UTC or leap-second line in the header of " + path;
        return nullptr;
    }
    if (file.records.empty())
    {
        *error = "no ephemeris in " + path;
        return nullptr;
    }
    return std::make_unique<Sky>(file, receiverEcef, weekShift);
}

double Sky::geometricCycles(const SkyPath& p) const
{
    return (-p.rangeM + VN_PE_SPEED_OF_LIGHT * p.sat.clockS) / VN_L1_WAVELENGTH;
}

void Sky::followRecords(u8 prn)
{
    const std::vector<SkyRecord>& list = records_.of(prn);
    std::vector<double>& offsets = carrierOffset_[prn];
    offsets.assign(list.size(), 0.0);
    for (size_t k = 1; k < list.size(); ++k)
    {
        // At the change both records give the carrier; the new one continues the old one's.
        const GpsSeconds change = list[k].eph.sentFrom;
        const SkyPath before = pathOf(list[k - 1], change);
        const SkyPath after = pathOf(list[k], change);
        offsets[k] = offsets[k - 1] + geometricCycles(before) - geometricCycles(after);
    }
}

bool Sky::pathAt(u8 prn, GpsSeconds tr, SkyPath& out) const
{
    const SkyRecord* record = records_.inForce(prn, tr);
    if (!record)
    {
        return false;
    }
    out = pathOf(*record, tr);
    return true;
}

void Sky::setMotion(const Trajectory* trajectory, GpsSeconds timeZero)
{
    motion_ = trajectory;
    motionZero_ = timeZero;
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        followRecords(prn);
    }
}

ReceiverState Sky::receiverAt(GpsSeconds tr) const
{
    if (motion_)
    {
        return motion_->at(static_cast<double>(tr - motionZero_));
    }
    ReceiverState r = {};
    for (int k = 0; k < 3; ++k)
    {
        r.pos[k] = receiver_[k];
    }
    return r;
}

SkyPath Sky::pathOf(const SkyRecord& record, GpsSeconds tr) const
{
    return pathFrom(record, tr, receiverAt(tr));
}

SkyPath Sky::pathFrom(const SkyRecord& record, GpsSeconds tr, const ReceiverState& r) const
{
    SkyPath out = {};
    out.record = &record;
    const SkyEphemeris& eph = record.eph;
    const double* rx = r.pos;
    Flight f = FlyTo(eph, tr, kFirstTravelS, rx);
    for (int k = 0; k < kLightTimeIterations; ++k)
    {
        f = FlyTo(eph, tr, f.range / VN_PE_SPEED_OF_LIGHT, rx);
    }
    const GpsSeconds tx = tr - f.range / VN_PE_SPEED_OF_LIGHT;
    for (int k = 0; k < 3; ++k)
    {
        out.satPos[k] = f.pos[k];
    }
    out.rangeM = f.range;
    out.rangeRateMps = RangeRate(eph, tx, f, r);
    out.sat = f.sat; // its transmit time is tx to far below a picosecond
    // The atmosphere stays that of the starting place: a drive of a few km changes it little.
    const Geodetic place = motion_ ? GeodeticFromEcef(rx) : place_;
    Direction d = DirectionTo(rx, place, f.pos);
    out.elevationRad = d.elevationRad;
    out.azimuthRad = d.azimuthRad;
    LineOfSight los = {place_.latRad, place_.lonRad, d.elevationRad, d.azimuthRad};
    out.ionoM = KlobucharDelayM(iono_, los, tr);
    out.tropoM = TroposphereDelayM(tropoZenithM_, d.elevationRad);
    return out;
}

bool Sky::signalAt(u8 prn, GpsSeconds tr, SatSignal& out) const
{
    SkyPath p = {};
    if (!pathAt(prn, tr, p) || p.elevationRad < kElevationMaskDeg * kDegree)
    {
        return false;
    }
    const size_t index = static_cast<size_t>(p.record - records_.of(prn).data());
    out.travelS = (p.rangeM + p.ionoM + p.tropoM) / VN_PE_SPEED_OF_LIGHT - p.sat.clockS;
    out.transmitTime = tr - out.travelS;
    out.dopplerHz = (-p.rangeRateMps + VN_PE_SPEED_OF_LIGHT * p.sat.clockDrift) / VN_L1_WAVELENGTH;
    out.carrierCycles = geometricCycles(p) + carrierOffset_[prn][index];
    out.strengthDbm = StrengthDbm(p.elevationRad);
    out.elevationDeg = p.elevationRad / kDegree;
    return !scene_ || scene_->apply(prn, static_cast<double>(tr - sceneZero_), out.elevationDeg,
                                    &out.strengthDbm);
}

u8 HighestSatellite(const Sky& sky, GpsSeconds at)
{
    u8 best = 0;
    double bestElev = -90.0;
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        SatSignal sig;
        if (sky.signalAt(prn, at, sig) && sig.elevationDeg > bestElev)
        {
            best = prn;
            bestElev = sig.elevationDeg;
        }
    }
    return best;
}

u8 Sky::navBitAt(u8 prn, GpsSeconds transmitTime) const
{
    return message_.bitAt(prn, transmitTime);
}

} // namespace VnChipSim
