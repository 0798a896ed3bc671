#pragma once

#include <stdexcept>
#include <string>

namespace VnTest
{

// The text a call throws, so tests can compare it whole; a call that returns gives a text no
// expectation matches.
template <typename Call> std::string failureOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no exception";
}

} // namespace VnTest
