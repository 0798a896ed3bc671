// The frequency plans: oscillator and reference clock of each plan number. Plans without a
// reference clock carry 0 as reference frequency and leave the current one in place.
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
// Uncertainties are fractions of the frequency: 2e-6 is 2 ppm and 1e-7 is 100 ppb.
const f64 k2ppm = 2e-6;
const f64 k100ppb = 1e-7;
const f64 k300ppb = 3e-7;
const f64 k500ppb = 5e-7;

// Indexed by plan number, so row order is the numbering and the array size fixes the count of
// plans. Rows 0..16 have no reference clock. Rows 17..26 add one at 100 ppb, 27..37 at 300 ppb,
// and 38 at 500 ppb.
const VnFreqPlanEntry kPlans[VN_FREQ_PLAN_COUNT] = {
    {10000000, k2ppm, 0, k100ppb, 0},          // 0
    {12000000, k2ppm, 0, k100ppb, 0},          // 1
    {13000000, k2ppm, 0, k100ppb, 0},          // 2
    {14400000, k2ppm, 0, k100ppb, 0},          // 3
    {15360000, k2ppm, 0, k100ppb, 0},          // 4
    {16200000, k2ppm, 0, k100ppb, 0},          // 5
    {16367667, k2ppm, 0, k100ppb, 0},          // 6
    {16369000, k2ppm, 0, k100ppb, 0},          // 7
    {16800000, k2ppm, 0, k100ppb, 0},          // 8
    {19200000, k2ppm, 0, k100ppb, 0},          // 9
    {19680000, k2ppm, 0, k100ppb, 0},          // 10
    {19800000, k2ppm, 0, k100ppb, 0},          // 11
    {20000000, k2ppm, 0, k100ppb, 0},          // 12
    {26000000, k2ppm, 0, k100ppb, 0},          // 13
    {33600000, k2ppm, 0, k100ppb, 0},          // 14
    {38400000, k2ppm, 0, k100ppb, 0},          // 15
    {52000000, k2ppm, 0, k100ppb, 0},          // 16
    {10000000, k2ppm, 10000000, k100ppb, 1},   // 17
    {16367667, k2ppm, 26000000, k100ppb, 1},   // 18
    {16369000, k2ppm, 26000000, k100ppb, 1},   // 19
    {16800000, k2ppm, 10000000, k100ppb, 1},   // 20
    {16800000, k2ppm, 13000000, k100ppb, 1},   // 21
    {16800000, k2ppm, 26000000, k100ppb, 1},   // 22
    {19200000, k2ppm, 26000000, k100ppb, 1},   // 23
    {26000000, k2ppm, 10000000, k100ppb, 1},   // 24
    {26000000, k2ppm, 26000000, k100ppb, 1},   // 25
    {33600000, k2ppm, 26000000, k100ppb, 1},   // 26
    {10000000, k2ppm, 10000000, k300ppb, 1},   // 27
    {16367667, k2ppm, 26000000, k300ppb, 1},   // 28
    {16369000, k2ppm, 10000000, k300ppb, 1},   // 29
    {16369000, k2ppm, 26000000, k300ppb, 1},   // 30
    {16800000, k2ppm, 10000000, k300ppb, 1},   // 31
    {16800000, k2ppm, 13000000, k300ppb, 1},   // 32
    {16800000, k2ppm, 26000000, k300ppb, 1},   // 33
    {19200000, k2ppm, 26000000, k300ppb, 1},   // 34
    {26000000, k2ppm, 10000000, k300ppb, 1},   // 35
    {26000000, k2ppm, 26000000, k300ppb, 1},   // 36
    {16800000, k300ppb, 10000000, k300ppb, 1}, // 37: 300 ppb despite its name
    {10000000, k2ppm, 10000000, k500ppb, 1},   // 38
};
} // namespace

const VnFreqPlanEntry* VnFreqPlanLookup(u32 plan)
{
    // Plan numbers past the table give null, and SetFreqPlan asserts on that.
    return plan < VN_FREQ_PLAN_COUNT ? &kPlans[plan] : 0;
}
