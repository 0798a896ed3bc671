/*
 * Converts a double to int for log fields, saturating at the int limits and turning NaN into 0.
 */
#include "vnmeaseng/clkmod/vnme_clklog.h"

#include <climits>

int VnMeClkLogInt(f64 value)
{
    if (!(value == value))
    {
        return 0;
    }
    if (value >= static_cast<f64>(INT_MAX))
    {
        return INT_MAX;
    }
    if (value <= static_cast<f64>(INT_MIN))
    {
        return INT_MIN;
    }
    return static_cast<int>(value);
}
