#pragma once

// Names that bind the deliverables to each other at run time: the control task's registered
// command messages and the registry keys they share. Written once here; every deliverable
// includes this header. (Tests keep their own copies on purpose, as an independent check.)

#include <cstddef>

namespace Vantrel
{
namespace Names
{

// A name in both character widths, for the W calls and for callers that use the A calls.
struct DualName
{
    // Longest name with its terminating zero.
    static constexpr std::size_t capacity = 48;

    template <std::size_t N> constexpr DualName(const char (&text)[N]) : narrow(), wide()
    {
        static_assert(N <= capacity, "name too long");
        for (std::size_t i = 0; i < N; ++i)
        {
            narrow[i] = text[i];
            wide[i] = static_cast<wchar_t>(text[i]);
        }
    }

    char narrow[capacity];
    wchar_t wide[capacity];
};

// The control task's command messages, broadcast with both parameters 0, in the order in which
// the control task and the command library register them.
enum CommandMessage
{
    closeMessage,
    startPeriodicMessage,
    stopAllMessage,
    stopPeriodicMessage,
    startCollectEphemerisMessage,
    commandMessageCount
};

inline constexpr DualName commandMessages[commandMessageCount] = {
    "Vantrel.Navtask.Close",
    "Vantrel.Navtask.Start.Periodic",
    "Vantrel.Navtask.Stop.All",
    "Vantrel.Navtask.Stop.Periodic",
    "Vantrel.Navtask.Start.CollectEphemeris",
};

// The class of the control task's hidden command window, the one that takes the command
// messages: the service waits for it before it posts to a control task it started.
inline constexpr wchar_t commandWindowClass[] = L"Vantrel.Navtask.Manager";

// Registry keys below HKEY_LOCAL_MACHINE.
namespace RegistryKey
{
// The control task's settings; the service reads and writes values here too.
inline constexpr wchar_t navtask[] = L"Software\\Vantrel\\Navtask";
// The control-pin plug-in's latch bits.
inline constexpr wchar_t pinwork[] = L"Software\\Vantrel\\Navtask\\Pinwork";
// The downloader's settings, and the file entries the control task reads.
inline constexpr wchar_t xeoManager[] = L"Software\\Vantrel\\Xeo Manager";
inline constexpr wchar_t xeoFiles[] = L"Software\\Vantrel\\Xeo Manager\\Files";
// Where the installer put the programs.
inline constexpr wchar_t install[] = L"SOFTWARE\\Apps\\Vantrel Navtask";
} // namespace RegistryKey

// Registry values under RegistryKey::navtask that one deliverable writes and another reads.
namespace RegistryValue
{
// The control task's GPS port; the service writes the discovered bridge port here.
inline constexpr wchar_t gpsComPort[] = L"GpsComPort";
} // namespace RegistryValue

} // namespace Names
} // namespace Vantrel
