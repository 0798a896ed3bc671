/*
 * Locates the shared test data and turns navigation files read by the chip simulator's reader into
 * forms the tests use, failing the running test non-fatally when a file is missing or refused.
 * RinexToAsst turns each decoded ephemeris value back into its integer broadcast field. It
 * converts radians to semicircles first where the field is angular, then divides by the field's
 * power-of-two scale and rounds.
 */
#include "vnpe_rinexnav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace VnPeTest
{
namespace
{
// The pi used to turn radians into semicircles, so the fields round the same way the broadcast
// definition does.
const double kGpsPi = 3.1415926535898;

// ldexp with the negated exponent divides by 2^exponent before rounding to nearest. For example,
// af0 = 1e-4 s at exponent -31 gives 1e-4 * 2^31 = 214748.36, stored as 214748.
i32 Raw(double value, int exponent, bool semicircles = false)
{
    double units = semicircles ? value / kGpsPi : value;
    return static_cast<i32>(std::llround(std::ldexp(units, -exponent)));
}

// Unsigned variant for e, sqrtA, toc and toe; toe = 7200 s at exponent 4 gives 7200 / 16 = 450.
u32 RawU(double value, int exponent)
{
    return static_cast<u32>(std::llround(std::ldexp(value, -exponent)));
}

// Returns the first index whose limit is at least the accuracy: 3.0 m passes 2.4 and stops at 3.4,
// giving index 1. Anything above 6144 m gives 15.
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

std::string TestDataPath(const std::string& relative)
{
#ifdef VN_TEST_DATA_DIR
    std::string path = std::string(VN_TEST_DATA_DIR) + "/" + relative;
#else
    std::string path = "../shared/data/" + relative;
#endif
    struct stat info;
    // A missing file only records a failure. The path is still returned, so the test goes on and
    // fails again when it reads the file.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << "test data file missing: " << path;
    return path;
}

VnChipSim::NavFile ReadNavFile(const std::string& path)
{
    VnChipSim::NavFile file = {};
    std::string error;
    if (!VnChipSim::ReadRinexNav(path, &file, &error))
    {
        // The failure is non-fatal, so a refused file still returns whatever the reader left in
        // file.
        ADD_FAILURE() << error;
    }
    return file;
}

std::vector<VnChipSim::NavRecord> ReadRinexNav(const std::string& path)
{
    return ReadNavFile(path).records;
}

bool HasIonoUtc(const VnChipSim::NavHeader& h)
{
    return h.hasAlpha && h.hasBeta && h.hasUtc && h.hasLeapSeconds;
}

bool ReadRinexNavHeader(const std::string& path, VnChipSim::NavHeader* header)
{
    *header = ReadNavFile(path).header;
    // The header is stored even when the check fails, so a caller can see which of the lines were
    // present.
    return HasIonoUtc(*header);
}

VnAsstEph RinexToAsst(const VnChipSim::NavRecord& r)
{
    VnAsstEph a = {};
    // PRN 1 becomes index 0.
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
    // A fit of 4 hours or less gives 0; 6 hours gives 1.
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
