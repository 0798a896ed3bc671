/*
 * Identifies the chip on the GPS port. queryChipId first drains what the chip is already sending,
 * then writes CHIP_QUERY, waits CHIP_ANSWER_DELAY_MS and reads the fixed-length answer. Each step
 * that gives up returns its own outcome. The drain and answer waits are bounded by time measured
 * with GetTickCount, and failed writes or reads are counted up to CHIP_QUERY_FAILURES. chipText
 * looks an id up in the known table.
 */
#include "Navtask/Hal/ChipQuery.h"

#include "Navtask/Diagnostics/LogChannels.h"

#include <windows.h>

#include <algorithm>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

namespace
{

struct KnownChip
{
    std::uint32_t id;
    const char* text;
};

const KnownChip knownChips[] = {
    {0x100971F1, "QUILLON,A0"},  {0x100971F2, "QUILLON,A23-B1X"}, {0x200B51F1, "KR5100,6CH"},
    {0x200C87F1, "KR5100,12CH"}, {0x200D87F1, "KR5100,A1"},       {0x200E87F1, "KR5200,A0"},
    {0x200E87F2, "KR5200,B0"},
};

DWORD msSince(DWORD start)
{
    // Unsigned subtraction stays right across the tick count's wrap: a start of 0xFFFFFF00 and a
    // current count of 0x100 give 0x200.
    return GetTickCount() - start;
}

// Whatever the chip sent before the query would be taken for its answer. False when the chip
// did not fall silent within the drain's limits.
bool drainReceivePath(DeviceFile& port)
{
    const DWORD start = GetTickCount();
    std::uint32_t drained = 0;
    for (;;)
    {
        std::uint8_t chunk[CHIP_DRAIN_CHUNK];
        DWORD read = 0;
        // A failed read ends the drain just as an empty one does, and both count as silence.
        if (!port.Read(chunk, sizeof chunk, &read) || read == 0)
        {
            break;
        }
        drained += read;
        const DWORD elapsed = msSince(start);
        // The limits are checked only after a read returns bytes. For example, 64 KiB at 256 bytes
        // per chunk is 256 full reads.
        if (drained >= CHIP_DRAIN_LIMIT_BYTES || elapsed >= CHIP_DRAIN_LIMIT_MS)
        {
            logLine(navtaskLog(), LogLevel::warning,
                    [&](std::wostream& line)
                    {
                        line << L"Chip identification abandoned: the chip kept sending (" << drained
                             << L" bytes in " << elapsed << L" ms)";
                    });
            return false;
        }
    }
    // Reached only when a read came back empty or failed before either limit.
    OutputDebugStringW(L"Buffer cleared\n");
    return true;
}

// A write that moves no byte counts as failed too, or a port that takes nothing would keep
// the query going for ever.
bool writeQuery(DeviceFile& port)
{
    std::uint32_t sent = 0;
    int failures = 0;
    while (sent < sizeof CHIP_QUERY)
    {
        const DWORD rest = static_cast<DWORD>(sizeof CHIP_QUERY - sent);
        DWORD written = 0;
        const BOOL done = port.Write(CHIP_QUERY + sent, rest, &written);
        port.Flush();
        // A write that moves no bytes counts toward the failure limit alongside a failed write.
        if (!done || written == 0)
        {
            if (++failures == CHIP_QUERY_FAILURES)
            {
                return false;
            }
            continue;
        }
        // min keeps sent within the query's size even if the port reports more bytes than were
        // asked for.
        sent += std::min(written, rest);
    }
    return true;
}

ChipQueryResult readAnswer(DeviceFile& port)
{
    const DWORD start = GetTickCount();
    std::uint8_t answer[CHIP_ANSWER_BYTES] = {};
    std::uint32_t received = 0;
    int failures = 0;
    while (received < CHIP_ANSWER_BYTES)
    {
        // The time limit is checked before each read, so reads that keep returning zero bytes go
        // on until CHIP_ANSWER_LIMIT_MS.
        if (msSince(start) >= CHIP_ANSWER_LIMIT_MS)
        {
            logLine(navtaskLog(), LogLevel::warning,
                    [&](std::wostream& line)
                    {
                        line << L"Chip identification abandoned: " << received << L" of "
                             << CHIP_ANSWER_BYTES << L" answer bytes in " << CHIP_ANSWER_LIMIT_MS
                             << L" ms";
                    });
            return ChipQueryResult{ChipQueryOutcome::answerMissing, 0};
        }
        const DWORD rest = CHIP_ANSWER_BYTES - received;
        DWORD read = 0;
        if (!port.Read(answer + received, rest, &read))
        {
            // Only reads that fail are counted here; reads of zero bytes are left to the time
            // limit.
            if (++failures == CHIP_QUERY_FAILURES)
            {
                return ChipQueryResult{ChipQueryOutcome::portFailed, 0};
            }
            continue;
        }
        received += std::min(read, rest);
    }
    std::uint32_t id = 0;
    // i runs from 3 down to 0, so answer[8] ends in the top byte. Example: answer bytes 5 to 8 of
    // 01 02 03 04 give 0x04030201.
    for (std::uint32_t i = 4; i-- > 0;)
    {
        id = (id << 8) | answer[CHIP_ANSWER_ID_OFFSET + i];
    }
    return ChipQueryResult{ChipQueryOutcome::answered, id};
}

} // namespace

ChipQueryResult queryChipId(DeviceFile& port)
{
    // The drain must come first, or leftover chip output would be read as the answer.
    if (!drainReceivePath(port))
    {
        return ChipQueryResult{ChipQueryOutcome::neverSilent, 0};
    }
    if (!writeQuery(port))
    {
        return ChipQueryResult{ChipQueryOutcome::portFailed, 0};
    }
    // Gives the chip time to answer before the first read.
    Sleep(CHIP_ANSWER_DELAY_MS);
    return readAnswer(port);
}

const char* chipText(std::uint32_t id)
{
    // Linear search over the table; an id not in it gives nullptr.
    for (const KnownChip& chip : knownChips)
    {
        if (chip.id == id)
        {
            return chip.text;
        }
    }
    return nullptr;
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
