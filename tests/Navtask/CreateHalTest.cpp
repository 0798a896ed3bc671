// The HAL as the control task builds it: the NMEA request types and the hidden command window.

#include "Navtask/CreateHal.h"

#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace Vantrel::Navtask;

// The ids are sorted first, so the order RegisteredIds returns them in does not matter.
TEST(CreateHal, TheFourNmeaRequestTypesAreRegistered)
{
    auto ids = makeNmeaProcessorFactory()->RegisteredIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"req_brm", "req_ftest", "req_pos", "req_pos_single"}));
}

TEST(CreateHal, TheHalComesWithItsHiddenCommandWindow)
{
    VnTest::MachineKeyOverride machine(L"CreateHal");
    std::unique_ptr<HalManager> hal = createHal();
    ASSERT_NE(hal, nullptr);
    // The HAL converts to the HWND of its window, which FindWindowW finds by class name.
    EXPECT_EQ(FindWindowW(L"Vantrel.Navtask.Manager", nullptr), static_cast<HWND>(*hal));
    EXPECT_FALSE(IsWindowVisible(*hal));
    EXPECT_EQ(&IHalManager::fromSettings(hal->halSettings()), hal.get());
    EXPECT_EQ(hal->createNmeaProcessor("req_unknown"), IHalManager::NO_NMEA_PROCESSOR);
    NAVTASKRL_EVENT event = {};
    // The first event waited for, at most 2 s, must be the run-mode event.
    hal->waitForEvents(event, 2000);
    EXPECT_EQ(event.code, VNCTEV_RUN_MODE);
}

} // namespace
