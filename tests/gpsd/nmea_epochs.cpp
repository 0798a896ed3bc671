// Scripted epochs as the engine reports them, for gpsd: writes every epoch's full sentence
// sequence (the standard sentences, then the proprietary ones) to <dir>/epochs.nmea, each epoch
// after a "# epoch" line, and what a reader must make of them to <dir>/expect.json.
// Usage: nmea_epochs DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vnposeng/req_mgr/vnpe_lookangles.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

namespace
{
// The fix status's conversions: knots per m/s and degrees per radian.
const double kKnotsPerMps = 1.9438445;
const double kDegPerRad = 57.29577951308238;
// gpsd's knots to m/s.
const double kMpsPerKnot = 1852.0 / 3600.0;

struct Sat
{
    int prn;
    int el;
    int az;
    int dbm;
    bool used;
    bool look = true; // false: no look angles yet (the record's marker, as before a first fix)
};

const double kUnset = std::nan("");

struct Epoch
{
    int y, mo, d, h, mi, s, ms;
    const char* expectTime; // what the sentences' time and date say
    bool fix;
    double lat, lon, alt;
    bool speedValid;
    double speedMps;
    bool courseValid;
    double headingRad;
    std::vector<Sat> sats;
    // The fix status's own figures where they are set, in place of speedMps and headingRad.
    double knots = kUnset;
    double courseDeg = kUnset;
};

std::vector<Sat> sats(int count, int usedCount, int firstPrn = 1)
{
    std::vector<Sat> out;
    for (int i = 0; i < count; ++i)
    {
        out.push_back({firstPrn + i, 10 + 5 * i, (40 * i) % 360, -128 - i, i < usedCount});
    }
    return out;
}

// The same with the look angles of some not known yet.
std::vector<Sat> withoutLook(std::vector<Sat> in, size_t from)
{
    for (size_t i = from; i < in.size(); ++i)
    {
        in[i].look = false;
    }
    return in;
}

// Eleven GPS satellites, SBAS 40 and a thirteenth that GSV leaves out.
std::vector<Sat> withSbas(bool sbasUsed, int firstUsed)
{
    std::vector<Sat> out = sats(11, 11);
    for (Sat& s : out)
    {
        s.used = s.prn >= firstUsed;
    }
    out.push_back({40, 35, 190, -131, sbasUsed});
    out.push_back({24, 3, 300, -150, false});
    return out;
}

// gpsd needs two cycles before it trusts the time, and shows a GSA's used satellites in the SKY
// of the next GSV: warm-up epochs lead, a closing epoch with the same satellites ends the script.
std::vector<Epoch> script()
{
    return {
        {2026, 2, 28, 23, 59, 52, 0, nullptr, true, 35.0, 139.0, 10.0, false, 0, false, 0,
         sats(8, 7)},
        {2026, 2, 28, 23, 59, 53, 0, nullptr, true, 35.0, 139.0, 10.0, false, 0, false, 0,
         sats(8, 7)},
        // Before a first fix no satellite has look angles: gpsd drops such a GSV set.
        {2026, 2, 28, 23, 59, 54, 0, "2026-02-28T23:59:54.000Z", false, 0, 0, 0, false, 0, false, 0,
         withoutLook(sats(5, 0), 0)},
        // One satellite measured before the engine knows where it is.
        {2026, 2, 28, 23, 59, 55, 0, "2026-02-28T23:59:55.000Z", true, 35.6812, 139.7671, 40.2,
         true, 12.5, true, 0.7853981633974483, withoutLook(sats(8, 7), 7)},
        {2026, 2, 28, 23, 59, 56, 0, "2026-02-28T23:59:56.000Z", true, -33.4489, -70.6693, 520.7,
         true, 3.2, true, -0.5, sats(10, 9)},
        {2026, 2, 28, 23, 59, 57, 0, "2026-02-28T23:59:57.000Z", true, 51.5007, -0.1278, 12.3, true,
         0.4, true, 3.0, withSbas(true, 1)},
        // Binary values just below the decimal ones: rounded, not cut.
        {2026, 2, 28, 23, 59, 58, 0, "2026-02-28T23:59:58.000Z", true, 51.5007, -0.1278, 12.3, true,
         0, true, 0, withSbas(true, 1), 3.4, 270.2},
        // Rounds past midnight: the time and date of the next day.
        {2026, 2, 28, 23, 59, 59, 996, "2026-03-01T00:00:00.000Z", true, -37.8136, 144.9631, 31.0,
         true, 1.0, false, 0, withSbas(true, 3)},
        // The filter's noise around standstill: no speed; a course just below a full circle.
        {2026, 3, 1, 0, 0, 1, 0, "2026-03-01T00:00:01.000Z", true, -37.8136, 144.9631, 31.0, true,
         0, true, 0, withSbas(false, 1), -0.04, 359.97},
        {2026, 3, 1, 0, 0, 2, 0, nullptr, true, -37.8136, 144.9631, 31.0, true, 1.0, false, 0,
         withSbas(false, 1)},
    };
}

VN_FIX_STATUS fixStatus(const Epoch& e)
{
    VN_FIX_STATUS f;
    std::memset(&f, 0, sizeof(f));
    f.utcYear = static_cast<u16>(e.y);
    f.utcMonth = static_cast<u16>(e.mo);
    f.utcDay = static_cast<u16>(e.d);
    f.utcHour = static_cast<u16>(e.h);
    f.utcMinute = static_cast<u16>(e.mi);
    f.utcSecond = static_cast<u16>(e.s);
    f.utcMillisecond = static_cast<i16>(e.ms);
    f.hdop = e.fix ? 0.9 : 99.0;
    f.posValid = e.fix ? 1 : 0;
    f.latitude = e.lat;
    f.longitude = e.lon;
    f.altitude = e.alt;
    f.speedValid = e.speedValid ? 1 : 0;
    f.speedKnots = std::isnan(e.knots) ? e.speedMps * kKnotsPerMps : e.knots;
    f.courseValid = e.courseValid ? 1 : 0;
    const double c = e.headingRad * kDegPerRad;
    f.courseDeg = std::isnan(e.courseDeg) ? c - std::floor(c / 360.0) * 360.0 : e.courseDeg;
    for (const Sat& s : e.sats)
    {
        if (f.svCount == VN_FIX_STATUS::kMaxSv)
        {
            break;
        }
        VnFixSvEntry& v = f.svTable[f.svCount++];
        v.present = 1;
        v.prn = static_cast<i16>(s.prn);
        v.elevationDeg = static_cast<i16>(s.look ? s.el : VNPE_NO_LOOK_ELEVATION_DEG);
        v.azimuthDeg = static_cast<i16>(s.look ? s.az : VNPE_NO_LOOK_AZIMUTH_DEG);
        v.smoothedLevelDbm = static_cast<i16>(s.dbm);
        v.measuredLevelDbm = static_cast<i16>(s.dbm);
        if (s.used)
        {
            ++f.svUsedCount;
            if (s.prn <= 32)
            {
                f.gpsUsedMask |= 1u << (s.prn - 1);
                f.gpsMeasMask |= 1u << (s.prn - 1);
            }
            else
            {
                f.sbasUsedMask |= 1u << (s.prn - 33);
                f.sbasMeasMask |= 1u << (s.prn - 33);
            }
        }
    }
    return f;
}

void writeSentences(std::FILE* out, const Epoch& e, bool first)
{
    const VN_FIX_STATUS f = fixStatus(e);
    char buf[200];
    u32 n = 0;
    VnPeNmeaGen gen;
    while (!gen.IsDone())
    {
        gen.Next(f, buf, sizeof(buf), &n);
        std::fwrite(buf, 1, n, out);
    }
    const VnPePfmMonitor monitor;
    if (first)
    {
        n = VnPeNmeaGen::BuildRid(buf, sizeof(buf));
        std::fwrite(buf, 1, n, out);
        n = VnPeNmeaGen::BuildPfm(monitor.Report(), buf, sizeof(buf));
        std::fwrite(buf, 1, n, out);
    }
    n = VnPeNmeaGen::BuildSio(monitor.Report(), buf, sizeof(buf));
    std::fwrite(buf, 1, n, out);
    n = VnPeNmeaGen::BuildSta(f, buf, sizeof(buf));
    std::fwrite(buf, 1, n, out);
    n = VnPeNmeaGen::BuildSat(f, buf, sizeof(buf));
    std::fwrite(buf, 1, n, out);
    u16 ids[VN_FIX_STATUS::kMaxSv];
    f64 dopplers[VN_FIX_STATUS::kMaxSv];
    for (u16 i = 0; i < f.svCount; ++i)
    {
        ids[i] = static_cast<u16>(f.svTable[i].prn);
        dopplers[i] = (i - 5) * 4e-7;
    }
    n = VnPeNmeaGen::BuildSvdList(ids, dopplers, f.svCount, buf, sizeof(buf));
    std::fwrite(buf, 1, n, out);
    n = VnPeNmeaGen::BuildFix(1000u * static_cast<u32>(e.s), buf, sizeof(buf));
    std::fwrite(buf, 1, n, out);
}

// GSV's list of a table: its first 12 entries.
std::vector<int> listed(const Epoch& e)
{
    std::vector<int> out;
    for (const Sat& s : e.sats)
    {
        if (out.size() == 12)
        {
            break;
        }
        out.push_back(s.prn);
    }
    return out;
}

std::string join(const std::vector<int>& ids)
{
    std::string out;
    for (int id : ids)
    {
        out += (out.empty() ? "" : ",") + std::to_string(id);
    }
    return out;
}

// RMC's tenths: the nearest, halves up; no negative speed, a course in [0, 360).
double speedTenths(double knots)
{
    return std::floor(std::fmax(knots, 0.0) * 10.0 + 0.5) / 10.0;
}

double courseTenths(double deg)
{
    const double tenths = std::floor((deg - std::floor(deg / 360.0) * 360.0) * 10.0 + 0.5);
    return std::fmod(tenths, 3600.0) / 10.0;
}

// GSV's entries as a reader takes them: PRN and look angles, or no angles where none are known.
std::string angles(const Epoch& e)
{
    std::string out;
    for (const Sat& s : e.sats)
    {
        char text[48];
        std::snprintf(text, sizeof(text), s.look ? "\"%d\": [%d, %d]" : "\"%d\": null", s.prn, s.el,
                      s.az);
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return "{" + out + "}";
}

// A reader's figures: GGA prints whole metres of ellipsoidal height with a geoid separation of
// 0, RMC tenths of a knot and of a degree. A GSV set without any look angles gives no
// satellites. The used satellites are those the next epoch's SKY can show: the ones it lists
// again.
std::string expectation(const Epoch& e, const Epoch& next)
{
    const VN_FIX_STATUS f = fixStatus(e);
    const std::vector<int> nextListed = listed(next);
    std::vector<int> used;
    for (const Sat& s : e.sats)
    {
        if (s.used && std::find(nextListed.begin(), nextListed.end(), s.prn) != nextListed.end())
        {
            used.push_back(s.prn);
        }
    }
    char text[512];
    const bool anyLook =
        std::any_of(e.sats.begin(), e.sats.end(), [](const Sat& s) { return s.look; });
    std::snprintf(
        text, sizeof(text), "{\"time\": \"%s\", \"mode\": %d, \"visible\": [%s], \"used\": [%s]",
        e.expectTime, e.fix ? 3 : 1, anyLook ? join(listed(e)).c_str() : "", join(used).c_str());
    std::string out = text;
    out += ", \"angles\": " + angles(e);
    if (e.fix)
    {
        std::snprintf(text, sizeof(text),
                      ", \"lat\": %.9f, \"lon\": %.9f, \"altMSL\": %.1f, \"altHAE\": %.1f", e.lat,
                      e.lon, std::nearbyint(e.alt), std::nearbyint(e.alt));
        out += text;
    }
    if (e.fix && e.speedValid)
    {
        std::snprintf(text, sizeof(text), ", \"speed\": %.6f",
                      speedTenths(f.speedKnots) * kMpsPerKnot);
        out += text;
    }
    if (e.fix && e.courseValid)
    {
        std::snprintf(text, sizeof(text), ", \"track\": %.1f", courseTenths(f.courseDeg));
        out += text;
    }
    return out + "}";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nmea_epochs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::FILE* nmea = std::fopen((dir + "/epochs.nmea").c_str(), "wb");
    std::FILE* expect = std::fopen((dir + "/expect.json").c_str(), "wb");
    if (!nmea || !expect)
    {
        std::perror(dir.c_str());
        return 1;
    }
    const std::vector<Epoch> epochs = script();
    std::fprintf(expect, "{\n");
    const char* separator = "";
    for (std::size_t i = 0; i < epochs.size(); ++i)
    {
        std::fprintf(nmea, "# epoch %zu\n", i);
        writeSentences(nmea, epochs[i], i == 0);
        if (epochs[i].expectTime && i + 1 < epochs.size())
        {
            std::fprintf(expect, "%s\"%zu\": %s", separator, i,
                         expectation(epochs[i], epochs[i + 1]).c_str());
            separator = ",\n";
        }
    }
    std::fprintf(expect, "\n}\n");
    const bool ok = std::fclose(nmea) == 0 && std::fclose(expect) == 0;
    return ok ? 0 : 1;
}
