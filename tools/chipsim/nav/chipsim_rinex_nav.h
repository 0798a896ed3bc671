// Reader of RINEX navigation files (versions 2 and 3, GPS records): the public format of
// broadcast ephemerides, read into the simulator's own records.
//
//     VnChipSim::NavFile file;
//     std::string error;
//     if (!VnChipSim::ReadRinexNav(path, &file, &error)) { ... error is "path:line: what" ... }
#pragma once

#include <istream>
#include <string>

#include "tools/chipsim/nav/chipsim_nav_record.h"

namespace VnChipSim
{

// False, with "name:line: what" in error, when the file cannot be read, is no GPS navigation file
// or holds a malformed line (a number field that is not a number, a date out of range, a record
// cut short); out is then left as it was, so nothing half-read is taken. A RINEX 3 mixed file's
// records of other systems are skipped. Blank number fields read 0, as the format leaves unknown
// values blank.
bool ReadRinexNav(const std::string& path, NavFile* out, std::string* error);
bool ReadRinexNav(std::istream& in, const std::string& name, NavFile* out, std::string* error);

// Seconds of the GPS week of a calendar date in GPS time, and the week when asked.
double GpsSecondsOfWeek(int year, int month, int day, int hour, int minute, double second,
                        int* week = nullptr);

} // namespace VnChipSim
