/*
 * Reads a colon-separated scene name into a SignalScene, then per satellite and time weakens or
 * blocks its strength. Named sets the kind, start, length and fade PRN once; apply and fadeShare
 * only read them, and a fade's PRN can stay 0 until chooseFadePrn sets it.
 */
#include "tools/chipsim/sky/chipsim_signal_scene.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace VnChipSim
{

namespace
{
const double kTunnelStartS = 60.0;
const double kTunnelS = 30.0;
const double kCanyonLowDeg = 30.0;  // below it, the street's walls weaken the signal
const double kCanyonLossDb = 15.0;  // ... by this much
const double kCanyonCycleS = 40.0;  // a high satellite is blocked once in each cycle
const double kCanyonBlockS = 8.0;   // ... for this long
const double kCanyonStaggerS = 5.0; // the next PRN's block comes this much later
const double kFadeStartS = 30.0;
const double kFadeRampS = 40.0;
const double kFadeHoldS = 20.0;
const double kFadeFloorDbm = -158.0;

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string p; std::getline(in, p, ':');)
    {
        parts.push_back(p);
    }
    return parts;
}

// Refuses empty, trailing text, infinities, NaN and negatives, so a start or length is never below
// 0.
bool number(const std::string& text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*out) && *out >= 0;
}
} // namespace

std::unique_ptr<SignalScene> SignalScene::Named(const std::string& name, std::string* error)
{
    auto scene = std::make_unique<SignalScene>();
    const std::vector<std::string> parts = split(name);
    const std::string kind = parts.empty() ? "open" : parts[0];
    double a = 0, b = 0;
    const bool hasA = parts.size() > 1, hasB = parts.size() > 2;
    // More than three fields fail here, e.g. "tunnel:10:5:1".
    if ((hasA && !number(parts[1], &a)) || (hasB && !number(parts[2], &b)) || parts.size() > 3)
    {
        *error = "bad numbers in the signal scene " + name;
        return nullptr;
    }
    // "open" and "canyon" take no numbers; with any, the name falls through to the unknown-scene
    // error.
    if (kind == "open" && parts.size() <= 1)
    {
        return scene;
    }
    if (kind == "canyon" && parts.size() == 1)
    {
        scene->kind_ = Kind::kCanyon;
        return scene;
    }
    if (kind == "tunnel")
    {
        scene->kind_ = Kind::kTunnel;
        scene->startS_ = hasA ? a : kTunnelStartS;
        scene->lengthS_ = hasB ? b : kTunnelS;
        return scene;
    }
    // b stays 0 when no PRN is given, leaving the choice to chooseFadePrn; a PRN above 32 falls to
    // the error.
    if (kind == "fade" && b <= 32)
    {
        scene->kind_ = Kind::kFade;
        scene->startS_ = hasA ? a : kFadeStartS;
        // Ramp down, hold, ramp up: 40 + 20 + 40 = 100 s.
        scene->lengthS_ = 2 * kFadeRampS + kFadeHoldS;
        scene->prn_ = static_cast<u8>(b);
        return scene;
    }
    *error = "unknown signal scene " + name +
             " (open, tunnel[:START[:LEN]], canyon, "
             "fade[:START[:PRN]])";
    return nullptr;
}

// With start 30: t = 50 gives 20/40 = 0.5, t = 80 is in the hold (1), t = 110 gives (100 - 80)/40
// = 0.5.
double SignalScene::fadeShare(double t) const
{
    const double in = t - startS_;
    if (kind_ != Kind::kFade || in <= 0 || in >= lengthS_)
    {
        return 0.0;
    }
    if (in < kFadeRampS)
    {
        return in / kFadeRampS;
    }
    if (in < kFadeRampS + kFadeHoldS)
    {
        return 1.0;
    }
    return (lengthS_ - in) / kFadeRampS;
}

bool SignalScene::apply(u8 prn, double t, double elevationDeg, double* dbm) const
{
    switch (kind_)
    {
    case Kind::kOpen:
        return true;
    case Kind::kTunnel:
        return !(t >= startS_ && t < startS_ + lengthS_);
    case Kind::kCanyon:
        if (elevationDeg < kCanyonLowDeg)
        {
            *dbm -= kCanyonLossDb;
            return true;
        }
        // PRN 3 is blocked while (t + 15) mod 40 < 8, so t in [25, 33), then [65, 73).
        return std::fmod(t + prn * kCanyonStaggerS, kCanyonCycleS) >= kCanyonBlockS;
    case Kind::kFade:
        if (prn == prn_)
        {
            *dbm += (kFadeFloorDbm - *dbm) * fadeShare(t);
        }
        return true;
    }
    return true;
}

} // namespace VnChipSim
