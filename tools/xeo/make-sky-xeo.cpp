// Writes an enciphered predicted-orbit file for the chip simulator's sky: one record every three
// hours over the navigation file's span, in the scenario's week (the file's week moved on as the
// simulator runs it), each holding the orbits broadcast nearest its time. The file's own DES key is
// fixed; its key record is signed with the project's key pair (tests/data/xeo), so the engine
// opens it with the installation's key from tests/data/xeo/blob-key and without it cannot.
//
//     make-sky-xeo NAV-FILE WEEK-SHIFT OUT-FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/navdata/vnpe_rinexnav.h"
#include "support/navdata/vnpe_xeocrypt.h"

namespace
{
const double kSecondsPerWeek = 604800.0;
// A record every three hours: the engine takes the one within three hours of its time.
const double kRecordStepS = 3 * 3600.0;
// An orbit is taken for a record when its broadcast time lies this near.
const double kNearS = 2 * 3600.0;
// Orbits a record holds: one record must fit the engine's 2316-byte read buffer.
const size_t kMaxOrbits = 14;
// The file's own key and vector, as its key record carries them.
const char kFileKeyHex[] = "5e4d3c2b1a0918273645546372819aab";

// The healthy orbits broadcast nearest a time, one per satellite, at most kMaxOrbits.
std::vector<VnAsstEph> OrbitsNear(const std::vector<VnChipSim::NavRecord>& all, double sow)
{
    std::map<int, const VnChipSim::NavRecord*> nearest;
    for (const VnChipSim::NavRecord& e : all)
    {
        const double d = std::fabs(e.toe - sow);
        const VnChipSim::NavRecord*& held = nearest[e.prn];
        if (e.health == 0 && d <= kNearS && (!held || d < std::fabs(held->toe - sow)))
        {
            held = &e;
        }
    }
    std::vector<VnAsstEph> orbits;
    for (const auto& n : nearest)
    {
        if (n.second && orbits.size() < kMaxOrbits)
        {
            VnAsstEph eph = VnPeTest::RinexToAsst(*n.second);
            eph.predicted = 1;
            orbits.push_back(eph);
        }
    }
    return orbits;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: make-sky-xeo NAV-FILE WEEK-SHIFT OUT-FILE\n");
        return 2;
    }
    VnChipSim::NavFile nav;
    std::string error;
    if (!VnChipSim::ReadRinexNav(argv[1], &nav, &error))
    {
        std::fprintf(stderr, "make-sky-xeo: %s\n", error.c_str());
        return 2;
    }
    const std::vector<VnChipSim::NavRecord>& all = nav.records;
    char* end = nullptr;
    const long shift = std::strtol(argv[2], &end, 10);
    if (all.empty() || *end != '\0' || end == argv[2] || shift < 0)
    {
        std::fprintf(stderr, "make-sky-xeo: no ephemerides in %s, or a bad week shift '%s'\n",
                     argv[1], argv[2]);
        return 2;
    }
    double first = all.front().toe;
    double last = all.front().toe;
    for (const VnChipSim::NavRecord& e : all)
    {
        first = std::min(first, e.toe);
        last = std::max(last, e.toe);
    }
    const double weekStart = (all.front().week + static_cast<double>(shift)) * kSecondsPerWeek;
    const std::string fileKey = VnPeTest::XeoFromHex(kFileKeyHex);
    std::vector<VnPeTest::XeoRecord> records;
    for (double sow = first; sow <= last + kRecordStepS / 2; sow += kRecordStepS)
    {
        const std::vector<VnAsstEph> orbits = OrbitsNear(all, sow);
        if (!orbits.empty())
        {
            records.push_back({static_cast<u32>(weekStart + sow),
                               VnPeTest::XeoDesCbc(fileKey, VnPeTest::XeoFullSet(orbits, 1))});
        }
    }
    const std::string keyRecord = VnPeTest::XeoSign(fileKey);
    if (keyRecord.empty())
    {
        std::fprintf(stderr, "make-sky-xeo: the key record could not be signed (openssl)\n");
        return 1;
    }
    const std::string file = VnPeTest::XeoKeyedFile(records, keyRecord);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (records.empty() || !out)
    {
        std::fprintf(stderr, "make-sky-xeo: %s not written\n", argv[3]);
        return 1;
    }
    std::printf("make-sky-xeo: %zu records, %s\n", records.size(), argv[3]);
    return 0;
}
