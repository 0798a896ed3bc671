/*
 * Answers the CP210x runtime library's part-number, latch-read and latch-write calls from one
 * process-wide state that tests set and read through cp210xStandinState.
 */
#include "standins/cp210x/Cp210xStandin.h"

namespace
{

// A CP2104 with an all-low latch until a test says otherwise.
Cp210xStandinState state = {4, 0, 0, 0, 0, 0, 0, 0, nullptr};

bool reachable(HANDLE port)
{
    // Records every handle passed, even an invalid one. Any open handle counts as a port.
    state.lastHandle = port;
    DWORD flags = 0;
    return port != INVALID_HANDLE_VALUE && GetHandleInformation(port, &flags);
}

} // namespace

extern "C"
{

    Cp210xStandinState* WINAPI cp210xStandinState()
    {
        return &state;
    }

    int WINAPI CP210xRT_GetPartNumber(HANDLE port, LPBYTE partNumber)
    {
        if (!reachable(port))
        {
            return CP210X_STANDIN_INVALID_HANDLE;
        }
        // On a nonzero status the output is left untouched and the status returned.
        if (state.partNumberStatus == 0)
        {
            *partNumber = state.partNumber;
        }
        return state.partNumberStatus;
    }

    int WINAPI CP210xRT_ReadLatch(HANDLE port, LPBYTE latch)
    {
        if (!reachable(port))
        {
            return CP210X_STANDIN_INVALID_HANDLE;
        }
        ++state.reads;
        if (state.latchStatus == 0)
        {
            *latch = state.latch;
        }
        return state.latchStatus;
    }

    int WINAPI CP210xRT_WriteLatch(HANDLE port, WORD mask, WORD value)
    {
        if (!reachable(port))
        {
            return CP210X_STANDIN_INVALID_HANDLE;
        }
        // The write is counted and its arguments recorded even when the status fails it.
        ++state.writes;
        state.lastMask = mask;
        state.lastValue = value;
        if (state.latchStatus == 0)
        {
            // Only masked bits change, and the cast drops bits above 7: latch 0xA0, mask 0x0F,
            // value 0x05 gives 0xA5.
            state.latch = static_cast<BYTE>((state.latch & ~mask) | (value & mask));
        }
        return state.latchStatus;
    }

} // extern "C"
