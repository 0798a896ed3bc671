#pragma once

// Test-side writer of predicted-orbit files: plain data records of formats 1 and 2, key entries,
// SBAS lists and other blocks, with the header's digest over the body.

#include <string>
#include <vector>

#include "vnposeng/api/vnpe_host_records.h"

namespace VnPeTest
{

// Bits from each 32-bit word's most significant end; words written little-endian.
class XeoBitWriter
{
public:
    void Put(u32 value, u32 width);
    void Align();
    std::string Bytes() const;

private:
    std::vector<u32> words_;
    u32 bit_ = 32;
};

// The 36 file fields of an orbit: the host record's 35 words and the extra word.
void XeoPutOrbit(XeoBitWriter* w, const VnAsstEph& eph, u32 extra = 0);
// A full-set record; formats other than 2 align after each orbit.
std::string XeoFullSet(const std::vector<VnAsstEph>& orbits, u32 format);

struct XeoDelta
{
    bool present = false;
    bool add = false;
    bool isSigned = false;
    u32 width = 0; // 1..32
};
// The first record of format 2: its full set and the descriptors.
std::string XeoBaseRecord(const std::vector<VnAsstEph>& orbits,
                          const std::vector<XeoDelta>& descriptors);
// A delta set: per record the values of the present fields (36), in field order.
std::string XeoDeltaSet(const std::vector<XeoDelta>& descriptors,
                        const std::vector<std::vector<u32>>& records);

struct XeoRecord
{
    u32 time;
    std::string data;
};

struct XeoOrbitBlock
{
    u32 format = 1;
    u32 method = 0;
    std::vector<std::pair<u32, u32>> keyEntries; // {type, value}; a type 7 value is filled in
    std::vector<std::string> keyRecords;         // method 1; the first is the key record
    std::vector<XeoRecord> records;
};

std::string XeoU32(u32 value);
std::string XeoBlock(u32 tag, const std::string& body);
std::string XeoOrbitBody(const XeoOrbitBlock& block);
std::string XeoSbasBody(const std::vector<u32>& entries, u32 count);
// Header (magic, length, version 1, MD5 of the body) and the blocks.
std::string XeoFile(const std::string& blocks, u32 magic = 0x00DECAFFu, u32 version = 1);

const u32 kXeoTagOrbits = 0x00BBCC00u;
const u32 kXeoTagSbas = 0x55BBAA55u;

} // namespace VnPeTest
