#pragma once

// The job configuration: the values of the job file's "vnl", "features" and "far_start"
// elements that the configure callback hands to the engine. A default-constructed record holds
// the values in effect before parsing.

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

// "features" booleans are tri-states: given true, given false, or not given at all.
enum FeatureState : std::uint8_t
{
    FEATURE_TRUE = 0,
    FEATURE_FALSE = 1,
    FEATURE_NOT_GIVEN = 2,
};

struct JobConfig
{
    // "vnl"
    std::uint32_t rfType = 2;     // VN_RF_KESTREL
    std::uint32_t frqPlan = 8;    // FRQ_PLAN_16_8MHZ_2PPM
    std::uint32_t logPriMask = 7; // stored as it stands until "LogPriMask" names a priority
    std::uint32_t logFacMask = 0;
    std::uint32_t rfAtt = 0;
    std::uint8_t padNum = 0;
    std::uint32_t hlvnRFwildBase = 0;
    std::uint8_t hlvnRFclkDiv = 0;
    std::uint32_t hlvnRFclkRefHz = 0;
    bool ppsEnable = false;
    std::int32_t ppsOffsetMs = 0;
    std::int32_t ppsWidthNs = 100;
    std::uint32_t nvmemWritePeriodMs = 0;

    // "features": the engine's power save, then feature bits 1, 2, 4 and 8.
    std::uint8_t enableLowPower = FEATURE_NOT_GIVEN;
    std::uint8_t enableStitching = FEATURE_NOT_GIVEN;
    std::uint8_t enableFalseAlarms = FEATURE_NOT_GIVEN;
    std::uint8_t enableQuarnMode = FEATURE_NOT_GIVEN;
    std::uint8_t enablePropagate1s = FEATURE_NOT_GIVEN;
    std::uint32_t sbasPriority = 0; // stored only

    // "far_start": enabled is 0 when given "true" or "1", 1 otherwise, 2 when not given; the
    // engine is told "enabled" unless it is 1.
    std::uint8_t farStartEnabled = FEATURE_NOT_GIVEN;
    std::uint32_t trustPosForSec = 10800;
    std::uint32_t clearPosAfterSec = 180;
    std::uint32_t periodInSec = 45;
    std::uint32_t durationInSec = 2;
};

} // namespace Navtask
} // namespace Vantrel
