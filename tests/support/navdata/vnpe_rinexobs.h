#pragma once

// Reader of RINEX 2 observation files (test data): the GPS satellites' L1, C1, L2, P2 and D1 of
// every observation epoch, with their loss-of-lock bits; event records (new site, header
// lines, external events, cycle-slip records) are skipped and counted.
//
//     RinexObsFile file;
//     if (ReadRinexObs(TestDataPath("rinex/07590920.05o"), &file, &error)) ...
//     for (const RinexObsEpoch& e : file.epochs) for (const RinexObsSat& s : e.sats) s.c1.value

#include <string>
#include <vector>

namespace VnPeTest
{

// One observable: missing fields read as absent.
struct RinexObsValue
{
    bool present;
    double value; // cycles (L1, L2), m (C1, P2) or Hz (D1)
    int lli;      // loss-of-lock indicator: bit 0 lock lost since the last epoch; 0 when blank
};

struct RinexObsSat
{
    int prn;
    RinexObsValue l1, c1, l2, p2, d1;
};

// Loss-of-lock bit of the indicator.
const int kRinexLliSlip = 0x1;

struct RinexObsEpoch
{
    int week;
    double tagSow;                 // the receiver's time tag, s of the GPS week
    int flag;                      // 0 ok, 1 power failure before this epoch
    std::vector<RinexObsSat> sats; // GPS only, in the file's order
};

struct RinexObsFile
{
    double approxEcef[3]; // APPROX POSITION XYZ, m
    double intervalS;     // INTERVAL; 0 when absent
    std::vector<RinexObsEpoch> epochs;
    int skippedEvents; // event records (flags 2..6) passed over
};

// False with "file:line: what" when the file cannot be read, is not a RINEX 2 observation file,
// lacks C1 among its observables, breaks off inside a record or holds a field that is no number
// (read by the simulator's RINEX lines, as navigation files are); out is then left as it was.
bool ReadRinexObs(const std::string& path, RinexObsFile* out, std::string* error);

} // namespace VnPeTest
