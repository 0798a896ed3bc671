// Fits over a correlation vector (peak position, slope checks, model error) and the bit-edge
// metric over bit-phase bins.
#include "vnmeaseng/dsp/vndsp_math.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vndsp_corvec";

namespace
{
const VnLogLevel kMeasLog = LOG_DEV04 + LOG_DEBUG; // DSP measurement lines
const u32 kMaxPoints = 256;                        // a vector's values: its count is a byte
const f64 kEmptySum = 1e-10; // every least-squares sum starts here, so no sum is ever 0

// The peak fit's tuning: a side point that rises more than
// 1 % above its neighbour nearer the peak ends the side; trims cut steps below 0.8 of the median
// drop (far end) or below 0.3 of the noise (near the peak); side slopes that differ by more than
// a factor 1.7 are not averaged when the left side has 3 points to stand on.
const u32 kDescentTolerance = 100; // divisor: 1 %
const f64 kMedianDropShare = 0.8;
const f64 kNoiseShare = 0.3;
const f64 kSideSlopeRatioLimit = 1.7;
const u32 kMinPointsForLeftSlope = 3;

// The correlation peak's model: the triangle of the code correlation, its top rounded by the
// front-end filter into a parabola (level 0.9695865, curvature 0.3288012 of the peak value) that
// meets the peak value at sqrt((1 - level) / curvature) taps from the fitted position.
// The slope check looks this many taps either side of the fitted position.
const f64 kSlopeCheckTaps = 2.0;

const f32 kRoundTopLevel = 0.9695865f;
const f32 kRoundTopCurvature = 0.3288012f;
const f32 kRoundTopHalfWidth = 0.30413513348714727f;

// The bit-edge template: the triangle that the energy of 20 bit-phase bins makes around a bit
// edge (tip 5 at the edge's bin), its energy the sum of its squares, and the ratio that scales
// the fitted triangle's size against the largest bin.
const f32 kBitEdgeTemplate[20] = {-5, -4, -3, -2, -1, 0, 1,  2,  3,  4,
                                  5,  4,  3,  2,  1,  0, -1, -2, -3, -4};
const f32 kBitEdgeTemplateEnergy = 170.0f;
const f32 kBitEdgeSizeScale = 7.0f;

// One side of the peak: points in the order they were taken, nearest the peak first. Only the
// points from `start` up to `count` take part in the fit.
struct Side
{
    u32 count;
    u32 start;
    i32 x[kMaxPoints];
    f64 y[kMaxPoints];

    void Add(i32 index, u32 value)
    {
        x[count] = index;
        y[count] = value;
        ++count;
    }
    u32 Used() const { return count - start; }
    f64 Drop(u32 p) const { return y[p] - y[p + 1]; }
};

// Least-squares terms of a side's used points, centred on their means.
struct LineSums
{
    f64 meanX;
    f64 meanY;
    f64 sxx;
    f64 sxy;
};

LineSums SumsOf(const Side& side)
{
    LineSums s = {0.0, 0.0, kEmptySum, kEmptySum};
    const u32 used = side.Used();
    if (used == 0)
    {
        return s;
    }
    for (u32 p = side.start; p < side.count; ++p)
    {
        s.meanX += side.x[p];
        s.meanY += side.y[p];
    }
    s.meanX /= used;
    s.meanY /= used;
    for (u32 p = side.start; p < side.count; ++p)
    {
        const f64 dx = side.x[p] - s.meanX;
        s.sxx += dx * dx;
        s.sxy += dx * (side.y[p] - s.meanY);
    }
    return s;
}

// Whether a value stays within 1 % above its neighbour nearer the peak.
bool Descends(u32 value, u32 nearer)
{
    return static_cast<u64>(value) <= static_cast<u64>(nearer) + nearer / kDescentTolerance;
}

void SortAscending(f64* values, u32 n)
{
    for (u32 i = 1; i < n; ++i)
    {
        const f64 v = values[i];
        u32 j = i;
        while (j > 0 && values[j - 1] > v)
        {
            values[j] = values[j - 1];
            --j;
        }
        values[j] = v;
    }
}

// Median step of both sides: trims points that do not follow the slope.
f64 MedianDrop(const Side& left, const Side& right)
{
    f64 drops[2 * kMaxPoints];
    u32 d = 0;
    const Side* sides[2] = {&left, &right};
    for (u32 s = 0; s < 2; ++s)
    {
        for (u32 p = 0; sides[s]->count >= 2 && p + 1 < sides[s]->count; ++p)
        {
            drops[d++] = sides[s]->Drop(p);
        }
    }
    if (d == 0)
    {
        return 0.0;
    }
    SortAscending(drops, d);
    const u32 mid = d / 2 + d % 2;
    return drops[mid < d - 1 ? mid : d - 1];
}

void Trim(Side& side, f64 lo, f64 hi)
{
    while (side.start + 1 < side.count && side.Drop(side.start) < hi)
    {
        ++side.start;
    }
    while (side.count > side.start + 2 && side.Drop(side.count - 2) < lo)
    {
        --side.count;
    }
}

// The largest value (first index wins) and the smallest.
struct Extremes
{
    i32 k;
    u32 maxValue;
    u32 minValue;
};

Extremes FindExtremes(const u32* values, i32 count)
{
    Extremes e = {0, count > 0 ? values[0] : 0, 0};
    e.minValue = e.maxValue;
    for (i32 i = 1; i < count; ++i)
    {
        if (values[i] > e.maxValue)
        {
            e.maxValue = values[i];
            e.k = i;
        }
        if (values[i] < e.minValue)
        {
            e.minValue = values[i];
        }
    }
    return e;
}

// Gathers the points that descend from the maximum k on each side, at most the side width w
// away; returns the shift: the maximum belongs to the side of its smaller neighbour (1: the left).
i32 GatherSides(const u32* values, i32 count, i32 k, i32 w, Side* left, Side* right)
{
    const i32 s = values[k - 1] < values[k + 1] ? 1 : 0;
    if (s == 1)
    {
        left->Add(k, values[k]);
    }
    for (i32 j = k - 1; j >= 0 && j >= k - w + s && Descends(values[j], values[j + 1]); --j)
    {
        left->Add(j, values[j]);
    }
    if (s == 0)
    {
        right->Add(k, values[k]);
    }
    for (i32 j = k + 1; j < count && j <= k + w + s - 1 && Descends(values[j], values[j - 1]); ++j)
    {
        right->Add(j, values[j]);
    }
    return s;
}

// Drops points that do not follow the slope: near the peak those that fall less than a share of
// the median drop or of the noise, at the far end those that fall less than that share of the
// median drop.
void TrimSides(Side& left, Side& right, f64 noise)
{
    const f64 lo = kMedianDropShare * MedianDrop(left, right);
    const f64 hi = kNoiseShare * noise > lo ? kNoiseShare * noise : lo;
    Trim(left, lo, hi);
    Trim(right, lo, hi);
}

// One slope common to both sides by least squares (the right side falls, so its sign is
// reversed); false when no side has spread. Sides whose own slopes disagree keep the left slope,
// with the right line pinned at its top point.
bool FitSlope(const u32* values, i32 k, i32 s, const Side& left, const Side& right, LineSums* l,
              LineSums* r, f64* m)
{
    *l = SumsOf(left);
    *r = SumsOf(right);
    r->sxy = kEmptySum - (r->sxy - kEmptySum);
    if ((right.Used() > 0 && l->sxx == kEmptySum && r->sxx == kEmptySum) ||
        (right.Used() == 0 && l->sxx == kEmptySum))
    {
        return false;
    }
    if (left.Used() >= 2 && right.Used() >= 2)
    {
        const f64 sl = l->sxy / l->sxx;
        const f64 sr = r->sxy / r->sxx;
        const f64 ratio = sl > sr ? sl / sr : sr / sl;
        if (ratio > kSideSlopeRatioLimit && left.Used() >= kMinPointsForLeftSlope)
        {
            const i32 top = s == 1 ? k + 1 : k;
            r->meanX = top;
            r->meanY = values[top];
            *m = sl;
        }
        else
        {
            *m = (l->sxy + r->sxy) / (l->sxx + r->sxx);
        }
    }
    else if (left.Used() >= 2)
    {
        *m = l->sxy / l->sxx;
    }
    else
    {
        *m = r->sxy / r->sxx;
    }
    return true;
}

void LogVector(VnLog* log, const char* title, const f32* values, u8 n)
{
    log->Printf(kMeasLog, "%s = [", title);
    for (u8 i = 0; i < n; ++i)
    {
        log->Printf(kMeasLog, "%f ", values[i]);
    }
    log->Printf(kMeasLog, "]\n");
}
} // namespace

u32 VnDspMath::PeakFit(const u32* values, u8 n, u8 sideWidth, f32* position, f32* peak, f32* slope)
{
    const i32 count = n;
    const Extremes e = FindExtremes(values, count);
    *position = static_cast<f32>(e.k);
    if (e.k < 1 || e.k >= count - 1)
    {
        return VN_PEAKFIT_EDGE;
    }
    Side left = {};
    Side right = {};
    const i32 shift = GatherSides(values, count, e.k, sideWidth, &left, &right);
    TrimSides(left, right, static_cast<f64>(e.maxValue - e.minValue) / sideWidth);

    LineSums l;
    LineSums r;
    f64 m = 0.0;
    if (!FitSlope(values, e.k, shift, left, right, &l, &r, &m))
    {
        return VN_PEAKFIT_NO_SPREAD;
    }
    if (m == 0.0)
    {
        return VN_PEAKFIT_BAD_FIT;
    }
    // The two lines y = b + m x and y = c - m x cross at the peak.
    const f64 b = l.meanY - m * l.meanX;
    const f64 c = r.meanY + m * r.meanX;
    const f64 p = (c - b) / (2.0 * m);
    if (p < 0.0 || p > count)
    {
        return VN_PEAKFIT_BAD_FIT;
    }
    *position = static_cast<f32>(p);
    *peak = static_cast<f32>(m * p + b);
    if (slope)
    {
        *slope = static_cast<f32>(m);
    }
    return VN_PEAKFIT_OK;
}

f32 VnDspMath::SlopeMismatch(const u32* values, u8 n, f32 position, f32 slope)
{
    const i32 lo0 = static_cast<i32>(position - kSlopeCheckTaps + 0.5);
    const i32 hi0 = static_cast<i32>(position + kSlopeCheckTaps + 0.5);
    const i32 lo = lo0 > 0 ? lo0 : 0;
    const i32 hi = hi0 < n - 1 ? hi0 : n - 1;
    f32 sum = 0.0f;
    u32 terms = 0;
    i32 i = lo + 1;
    // Rising steps up to the peak, then falling steps after it (never past the vector's end).
    for (; i <= position && i <= hi; ++i)
    {
        sum += std::fabs(slope - (static_cast<f32>(values[i]) - static_cast<f32>(values[i - 1])));
        ++terms;
    }
    for (; i <= hi - 1; ++i)
    {
        sum += std::fabs(slope - (static_cast<f32>(values[i]) - static_cast<f32>(values[i + 1])));
        ++terms;
    }
    if (terms > 0 && slope > 0.0f)
    {
        return sum / (terms * slope);
    }
    return 1.0f;
}

f32 VnDspMath::CorVecErr(const u32* values, u8 n, f32 position, f32 peak, f32 slope)
{
    VN_ASSERT(kModule, n < 10);
    f32 errors[10];
    f32 measured[10];
    f32 model[10];
    f32 sum = 0.0f;
    for (u8 i = 0; i < n; ++i)
    {
        const f32 d = std::fabs(i - position);
        model[i] = d < kRoundTopHalfWidth ? (kRoundTopCurvature * d * d + kRoundTopLevel) * peak
                                          : peak - d * slope;
        measured[i] = static_cast<f32>(values[i]);
        errors[i] = model[i] - measured[i];
        sum += errors[i] * errors[i];
    }
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kMeasLog))
    {
        LogVector(log, "ErrCorVec", errors, n);
        LogVector(log, "MeasCorVec", measured, n);
        LogVector(log, "ModelCorVec", model, n);
    }
    return sum;
}

f32 VnDspMath::BitSyncMetric(const f32* values, u8 n)
{
    if (n == 2)
    {
        return 0.0f;
    }
    VN_ASSERT(kModule, n == 20);
    f32 mean = 0.0f;
    u32 p = 0;
    for (u32 i = 0; i < n; ++i)
    {
        mean += values[i];
        if (values[i] > values[p])
        {
            p = i;
        }
    }
    mean /= n;
    if (mean < 0.0f)
    {
        mean = 0.0f;
    }
    const f32 top = values[p];
    f32 second = 0.0f;
    bool haveSecond = false;
    for (u32 i = 0; i < n; ++i)
    {
        if (i != p && (!haveSecond || values[i] > second))
        {
            second = values[i];
            haveSecond = true;
        }
    }

    // Correlate the bins, rotated so that the maximum sits at the template's tip, with the
    // triangle the bit edge gives.
    f32 w[20];
    f32 corr = 0.0f;
    for (u32 i = 0; i < n; ++i)
    {
        w[i] = values[(i + p + n / 2) % n];
        corr += (w[i] - mean) * kBitEdgeTemplate[i];
    }
    const f32 a = corr / kBitEdgeTemplateEnergy > 0.0f ? corr / kBitEdgeTemplateEnergy : 0.0f;
    // No triangle at all: no edge (the ratios below would be 0 / 0).
    if (a == 0.0f)
    {
        return 0.0f;
    }
    f32 e = 0.0f;
    for (u32 i = 0; i < n; ++i)
    {
        const f32 d = w[i] - (kBitEdgeTemplate[i] * a + mean);
        e += d * d;
    }
    const f32 gap = top - second < a ? top - second : a;
    const f32 fitRatio = gap / std::sqrt(e / n);
    const f32 sizeRatio = a * kBitEdgeSizeScale * n / top;
    return fitRatio < sizeRatio ? fitRatio : sizeRatio;
}
