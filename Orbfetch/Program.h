#pragma once

// The downloader program: a hidden single-instance window, a message loop and the transfer
// manager. Ended by a quit message to its thread, or by starting it again with /q.

#include <windows.h>

#include <string>

namespace Vantrel
{
namespace Orbfetch
{

// Substring tests on the lower-cased command line: "-q" or "/q"; "-c" or "/c".
bool HasQuitSwitch(const std::wstring& commandLine);
bool HasCleanSwitch(const std::wstring& commandLine);
// With the clean switch: after a second, deletes the settings key with everything below it.
void HandleCleanSwitch(bool clean);
// Makes the settings key from the default user's copy when it is missing; false when it is
// missing and cannot be copied.
bool CreateRegistryDefaults();
LRESULT CALLBACK OrbfetchWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The whole program; returns its exit code.
int RunOrbfetch(HINSTANCE instance, const wchar_t* commandLine);

} // namespace Orbfetch
} // namespace Vantrel
