/*
 * Program entry point; it hands the instance and command line to RunOrbfetch.
 */
#include "Orbfetch/Program.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    return Vantrel::Orbfetch::RunOrbfetch(instance, commandLine);
}
