// Scalar conversions that travel with the matrices: boxed values and fixed-point scalings.
// Conversions to integers truncate toward zero and saturate at the type's range (NaN gives 0).
#ifndef VNPE_SCALAR_H
#define VNPE_SCALAR_H

#include "vntypes.h"

struct VnPeBoxF32
{
    void Set(f32 value) { m_fValue = value; }
    f32 Get() const { return m_fValue; }
    f32 m_fValue;
};

struct VnPeBoxU32
{
    void Set(u32 value) { m_ulValue = value; }
    u32 Get() const { return m_ulValue; }
    u32 m_ulValue;
};

// Integer part of x * 2^30.
u32 VnPeF32ToQ30(f32 x);
f32 VnPeF32FromInt(i32 x);
f64 VnPeF64FromF32(f32 x);
f64 VnPeF64FromInt(i32 x);
// The word's bits read as a float, times 0.977517106549365.
f64 VnPeF64FromF32Word(u32 word);
// x times 1.023 in double.
f64 VnPeF64Times1023(f32 x);
// Integer part of x * 2^30, times 1.098437885952e18.
f64 VnPeQ30Scaled(f32 x);
// Micro-units: a signed 32-bit count times 1e-6, and back (integer part of x / 1e-6).
f64 VnPeF64FromMicro(i32 micro);
i32 VnPeMicroFromF64(f64 x);
f32 VnPeF32Abs(f32 x);

#endif // VNPE_SCALAR_H
