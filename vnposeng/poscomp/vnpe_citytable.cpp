// The built-in city-altitude table. Only the rows and index pairs known here are filled in; the
// other entries are empty (all words 0, never decoded) and the other pairs 0 (no entry), so the
// lookups find a city only where a known row lies.
#include "vnposeng/poscomp/vnpe_kfprep.h"

namespace
{

struct KnownRow
{
    u16 entry;
    u16 words[VnPeCityTable::kWords];
};

// Words: w0 = (latitude + 50) << 9 | west << 8 | longitude degrees; latitude and longitude
// fractions x 1e4; latitude and longitude extents x 1e4; (altitude + 100) << 4 | (sigma / 5 - 1).
const KnownRow kKnownRows[] = {
    {0, {(12 << 9) | 144, 1256, 8898, 809, 1053, (134 << 4) | 2}},
    {2, {(14 << 9) | 149, 6803, 1038, 342, 565, (703 << 4) | 3}},
    {102, {(88 << 9) | 0x100 | 104, 8165, 8342, 271, 243, (1908 << 4) | 1}},
    {223, {(111 << 9) | 23, 4892, 6832, 282, 1333, (226 << 4) | 3}},
};

struct KnownPair
{
    i8 latitude;
    u8 first; // 1-based
    u8 last;
};

const KnownPair kKnownPairs[] = {
    {-37, 1, 2},
    {40, 102, 117},
};

struct BuiltTable
{
    u16 entries[VnPeCityTable::kEntries][VnPeCityTable::kWords];
    u8 index[VnPeCityTable::kIndexPairs][2];
    VnPeCityTable table;

    BuiltTable() : entries(), index()
    {
        for (const KnownRow& r : kKnownRows)
        {
            for (u32 w = 0; w < VnPeCityTable::kWords; ++w)
            {
                entries[r.entry][w] = r.words[w];
            }
        }
        for (const KnownPair& p : kKnownPairs)
        {
            index[p.latitude - VnPeCityTable::kFirstLat][0] = p.first;
            index[p.latitude - VnPeCityTable::kFirstLat][1] = p.last;
        }
        table.entries = entries;
        table.count = VnPeCityTable::kEntries;
        table.index = index;
    }
};

} // namespace

const VnPeCityTable& VnPeBuiltInCityTable()
{
    static const BuiltTable built;
    return built.table;
}
