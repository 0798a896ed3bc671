// Correlator configuration words: the values the chip expects for each coherent length and
// data-bit period.
#include "vnmeaseng/dsp/vndsp_math.h"

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vndsp_cfgword";

namespace
{
const u32 kPlain = 0x81;
const u32 kInvalid = 0; // combination the correlator cannot run

const u8 kCohColumns[] = {1, 2, 5, 6, 10};

struct CfgRow
{
    u8 bitMs;
    bool flag;
    u32 word[6]; // per coherent length of kCohColumns, then every other length
};

const CfgRow kCfgRows[] = {
    {20, true, {0x0A040281, 0x00050281, 0x00000281, kInvalid, 0x00000081, kInvalid}},
    {20, false, {0x00030281, 0x00000281, 0x00000081, 0x00000081, kInvalid, kInvalid}},
    {2, true, {0x00000281, 0x00000081, kInvalid, kInvalid, kInvalid, kInvalid}},
};
} // namespace

u32 VnDspMath::CorrCfgWord(u8 flag, u8 cohMs, u8 bitMs)
{
    const u32 rows = sizeof(kCfgRows) / sizeof(kCfgRows[0]);
    const u32 columns = sizeof(kCohColumns) / sizeof(kCohColumns[0]);
    for (u32 r = 0; r < rows; ++r)
    {
        const CfgRow& row = kCfgRows[r];
        if (row.bitMs != bitMs || row.flag != (flag != 0))
        {
            continue;
        }
        u32 c = 0;
        while (c < columns && kCohColumns[c] != cohMs)
        {
            ++c;
        }
        const u32 word = row.word[c];
        VN_ASSERT(kModule, word != kInvalid);
        return word;
    }
    return kPlain;
}
