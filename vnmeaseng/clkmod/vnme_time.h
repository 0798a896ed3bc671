// Time-modulo helpers of the measurement engine. Received times and clock biases are known only
// modulo the 1-ms code epoch or the 20-ms navigation bit; these reduce a time in seconds to those
// periods (truncating toward zero, as the clock filters and the window manager expect). A value
// too large to reduce, or not a number, has no position within a period and gives 0.
#ifndef VNME_TIME_H
#define VNME_TIME_H

#include "vnchipms.h"
#include "vntypes.h"

class VnMeTime
{
public:
    // x modulo 1 ms; with positive set a negative remainder is moved into [0, 1 ms).
    static f64 Frac1ms(f64 x, bool positive);
    // x modulo 20 ms; with positive set a negative remainder is moved into [0, 20 ms).
    static f64 Frac20ms(f64 x, bool positive);
    // The whole milliseconds of x within its 20-ms bit.
    static f64 MsOf20ms(f64 x);
    // A time in ms on the u32 millisecond counter's circle (floor, modulo 2^32); a value that is
    // not finite gives 0.
    static u32 CounterMs(f64 ms);
    // Chip times in seconds (time tags: the heartbeat's count plus a tick offset) compared on the
    // millisecond counter's circle, so the count's wrap is no step back: a - b, and the later.
    static f64 SinceS(f64 a, f64 b);
    static f64 LaterS(f64 a, f64 b) { return SinceS(a, b) > 0.0 ? a : b; }

    // A time in seconds split into whole seconds, ms, us and ns for the debug lines (each part
    // truncated toward zero). A value that is not finite or beyond the i32 range splits as 0.
    struct Parts
    {
        i32 s;
        i32 ms;
        i32 us;
        i32 ns;
    };
    static Parts Split(f64 seconds);
};

#endif // VNME_TIME_H
