#include "vnpe_rinexnav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace VnPeTest
{
namespace
{
const double kGpsPi = 3.1415926535898;

double Field(const std::string& line, size_t start, size_t width)
{
    if (line.size() <= start)
    {
        return 0.0;
    }
    std::string text = line.substr(start, width);
    for (char& c : text)
    {
        if (c == 'D' || c == 'd')
        {
            c = 'E';
        }
    }
    return std::strtod(text.c_str(), nullptr);
}

i32 Raw(double value, int exponent, bool semicircles = false)
{
    double units = semicircles ? value / kGpsPi : value;
    return static_cast<i32>(std::llround(std::ldexp(units, -exponent)));
}

u32 RawU(double value, int exponent)
{
    return static_cast<u32>(std::llround(std::ldexp(value, -exponent)));
}

u32 UraIndex(double metres)
{
    const double limits[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                               96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    for (u32 i = 0; i < 15; ++i)
    {
        if (metres <= limits[i])
        {
            return i;
        }
    }
    return 15;
}
} // namespace

double GpsSecondsOfWeek(int yy, int mon, int day, int hour, int min, double sec, int* week)
{
    int year = yy < 80 ? 2000 + yy : 1900 + yy;
    // Days from 1980-01-06 (a Sunday), by the civil-from-days count.
    auto daysFromCivil = [](int y, int m, int d)
    {
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    long days = daysFromCivil(year, mon, day) - daysFromCivil(1980, 1, 6);
    if (week)
    {
        *week = static_cast<int>(days / 7);
    }
    return static_cast<double>(days % 7) * 86400.0 + hour * 3600.0 + min * 60.0 + sec;
}

std::string TestDataPath(const std::string& relative)
{
#ifdef VN_TEST_DATA_DIR
    std::string path = std::string(VN_TEST_DATA_DIR) + "/" + relative;
#else
    std::string path = "../shared/data/" + relative;
#endif
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << "test data file missing: " << path;
    return path;
}

std::vector<RinexEph> ReadRinexNav(const std::string& path)
{
    std::vector<RinexEph> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos)
    {
    }
    while (std::getline(in, line))
    {
        if (line.size() < 22)
        {
            continue;
        }
        RinexEph e = {};
        e.prn = std::atoi(line.substr(0, 2).c_str());
        e.tocSow = GpsSecondsOfWeek(
            std::atoi(line.substr(3, 2).c_str()), std::atoi(line.substr(6, 2).c_str()),
            std::atoi(line.substr(9, 2).c_str()), std::atoi(line.substr(12, 2).c_str()),
            std::atoi(line.substr(15, 2).c_str()), Field(line, 17, 5));
        e.af0 = Field(line, 22, 19);
        e.af1 = Field(line, 41, 19);
        e.af2 = Field(line, 60, 19);
        double* orbit[7][4] = {
            {&e.iode, &e.crs, &e.deltaN, &e.m0},
            {&e.cuc, &e.e, &e.cus, &e.sqrtA},
            {&e.toe, &e.cic, &e.omega0, &e.cis},
            {&e.i0, &e.crc, &e.omega, &e.omegaDot},
            {&e.idot, &e.codesOnL2, &e.week, &e.l2p},
            {&e.accuracy, &e.health, &e.tgd, &e.iodc},
            {&e.transmitTime, &e.fitHours, nullptr, nullptr},
        };
        bool complete = true;
        for (auto& row : orbit)
        {
            if (!std::getline(in, line))
            {
                complete = false;
                break;
            }
            for (size_t i = 0; i < 4; ++i)
            {
                if (row[i])
                {
                    *row[i] = Field(line, 3 + 19 * i, 19);
                }
            }
        }
        if (complete)
        {
            out.push_back(e);
        }
    }
    return out;
}

bool ReadRinexNavHeader(const std::string& path, RinexHeader* h)
{
    std::ifstream in(path);
    std::string line;
    u32 found = 0;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos)
    {
        std::string label = line.size() > 60 ? line.substr(60) : "";
        if (label.rfind("ION ALPHA", 0) == 0 || label.rfind("ION BETA", 0) == 0)
        {
            double* out = label[4] == 'A' ? h->alpha : h->beta;
            for (size_t i = 0; i < 4; ++i)
            {
                out[i] = Field(line, 2 + 12 * i, 12);
            }
            found |= label[4] == 'A' ? 1u : 2u;
        }
        else if (label.rfind("DELTA-UTC", 0) == 0)
        {
            h->a0 = Field(line, 3, 19);
            h->a1 = Field(line, 22, 19);
            h->tot = static_cast<int>(Field(line, 41, 9));
            h->week = static_cast<int>(Field(line, 50, 9));
            found |= 4u;
        }
        else if (label.rfind("LEAP SECONDS", 0) == 0)
        {
            h->leapSeconds = static_cast<int>(Field(line, 0, 6));
            found |= 8u;
        }
    }
    return found == 15u;
}

VnAsstEph RinexToAsst(const RinexEph& r)
{
    VnAsstEph a = {};
    a.svIndex = static_cast<u32>(r.prn - 1);
    a.codesOnL2 = static_cast<u32>(r.codesOnL2);
    a.uraIndex = UraIndex(r.accuracy);
    a.svHealth = static_cast<u32>(r.health);
    a.iodc = static_cast<u32>(r.iodc);
    a.l2PData = static_cast<u32>(r.l2p);
    a.tgd = Raw(r.tgd, -31);
    a.toc = RawU(r.tocSow, 4);
    a.af2 = Raw(r.af2, -55);
    a.af1 = Raw(r.af1, -43);
    a.af0 = Raw(r.af0, -31);
    a.crs = Raw(r.crs, -5);
    a.deltaN = Raw(r.deltaN, -43, true);
    a.m0 = Raw(r.m0, -31, true);
    a.cuc = Raw(r.cuc, -29);
    a.e = RawU(r.e, -33);
    a.cus = Raw(r.cus, -29);
    a.sqrtA = RawU(r.sqrtA, -19);
    a.toe = RawU(r.toe, 4);
    a.fitInterval = r.fitHours > 4.0 ? 1 : 0;
    a.cic = Raw(r.cic, -29);
    a.omega0 = Raw(r.omega0, -31, true);
    a.cis = Raw(r.cis, -29);
    a.i0 = Raw(r.i0, -31, true);
    a.crc = Raw(r.crc, -5);
    a.omega = Raw(r.omega, -31, true);
    a.omegaDot = Raw(r.omegaDot, -43, true);
    a.idot = Raw(r.idot, -43, true);
    return a;
}

} // namespace VnPeTest
