#pragma once

// The kit's text modifiers: the time-of-day prefix and the line ending.

#include "standins/logkit/Kit.h"

#include <boost/function.hpp>

#include <string>

namespace Vantrel
{
namespace Logging
{

struct TimeOfDay
{
    int hour;
    int minute;
    int second;
};

using TimeSource = boost::function<TimeOfDay()>;

// The local time of day.
TimeOfDay localTimeOfDay();

// Puts the format in front of the text, with "$hh", "$mm" and "$ss" replaced by the hours,
// minutes and seconds, two digits each.
Modifier timePrefix(const std::wstring& format, TimeSource now = localTimeOfDay);

// Appends a line feed when the text does not end with one.
Modifier lineEnd();

} // namespace Logging
} // namespace Vantrel
