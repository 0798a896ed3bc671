// Not a test: a program whose run its own process ends part-way with exit status 0, as exit(0)
// on any thread does (and, under Wine, its server going away). The runner of the Windows test
// entries must judge such a run failed (tests/CMakeLists.txt).

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

TEST(EndsPartWay, APassingTestBefore)
{
    SUCCEED();
}

TEST(EndsPartWay, FromAnotherThreadWithExitCode0)
{
    std::thread([] { ExitProcess(0); }).join();
}

TEST(EndsPartWay, APassingTestAfter)
{
    SUCCEED();
}
