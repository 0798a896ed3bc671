#pragma once

// Navigation files for the engine's tests, read by the chip simulator's reader (the project's one
// RINEX navigation reader, which includes nothing of the engine): the broadcast ephemerides, their
// raw broadcast form as the engine's host record, and the folder of the test data.

#include <string>
#include <vector>

#include "tools/chipsim/nav/chipsim_rinex_nav.h"
#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace VnPeTest
{

// The folder of the shared test data (fails the test when it is missing).
std::string TestDataPath(const std::string& relative);

// The file's ephemerides and header. A file the reader refuses (unreadable, or a line that is
// malformed) fails the running test with the reader's "file:line: what" and reads as empty.
VnChipSim::NavFile ReadNavFile(const std::string& path);

// Every ephemeris of the file, as ReadNavFile reads them.
std::vector<VnChipSim::NavRecord> ReadRinexNav(const std::string& path);

// The header's ionosphere (ION ALPHA, ION BETA), GPS-UTC polynomial and leap seconds all given.
bool HasIonoUtc(const VnChipSim::NavHeader& header);

// The file's header; false when the file is refused or its header lacks one of those lines.
bool ReadRinexNavHeader(const std::string& path, VnChipSim::NavHeader* header);

// The raw broadcast fields (scale factors of IS-GPS-200, semicircles with its pi).
VnAsstEph RinexToAsst(const VnChipSim::NavRecord& eph);

} // namespace VnPeTest
