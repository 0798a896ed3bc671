#pragma once

// A simulated CP210x bridge behind the runtime library's three calls, for tests. The state is
// process-wide; tests set it up and read it back through cp210xStandinState().

#include <windows.h>

struct Cp210xStandinState
{
    BYTE partNumber;      // what CP210xRT_GetPartNumber reports
    int partNumberStatus; // its status; nonzero fails the call
    BYTE latch;           // the GPIO latch
    int latchStatus;      // status of latch reads and writes; nonzero fails them
    unsigned reads;       // latch reads that reached the bridge
    unsigned writes;      // latch writes that reached the bridge
    WORD lastMask;        // arguments of the last latch write
    WORD lastValue;
    HANDLE lastHandle; // the port handle of the last call
};

// Returned when the port handle is not open: the bridge cannot be reached.
constexpr int CP210X_STANDIN_INVALID_HANDLE = 0xFF;

extern "C" Cp210xStandinState* WINAPI cp210xStandinState();
