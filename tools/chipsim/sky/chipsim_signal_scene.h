// What stands between the satellites and the antenna: an open sky, or a scene that weakens or
// blocks signals in time. A blocked satellite is not received at all (its channel correlates
// noise only); a weakened one arrives with that much less strength.
//
//     "open"                   nothing in the way
//     "tunnel[:START[:LEN]]"   every satellite gone from START s (60) for LEN s (30)
//     "canyon"                 satellites below 30 degrees 15 dB weaker; those above blocked in
//                              turn, each for 8 s of every 40 s, staggered by PRN
//     "fade[:START[:PRN]]"     one satellite (PRN; 0: the highest at START) fades from START s
//                              (30) down to -158 dBm over 40 s, stays 20 s, and comes back in 40 s
//
// Times are seconds since the chip's power-on.
#pragma once

#include <memory>
#include <string>

#include "vntypes.h"

namespace VnChipSim
{

class SignalScene
{
public:
    enum class Kind
    {
        kOpen,
        kTunnel,
        kCanyon,
        kFade,
    };

    // Null, with the reason in error, for an unknown name or a bad number.
    static std::unique_ptr<SignalScene> Named(const std::string& name, std::string* error);

    // The strength of a satellite at a time and elevation after the scene; false when blocked.
    bool apply(u8 prn, double t, double elevationDeg, double* dbm) const;

    Kind kind() const { return kind_; }
    double startS() const { return startS_; }
    double lengthS() const { return lengthS_; }
    // The faded satellite; 0 until chosen.
    u8 fadePrn() const { return prn_; }
    void chooseFadePrn(u8 prn) { prn_ = prn; }
    // The fade's depth (0 to 1) at a time.
    double fadeShare(double t) const;

private:
    Kind kind_ = Kind::kOpen;
    double startS_ = 0;
    double lengthS_ = 0;
    u8 prn_ = 0;
};

} // namespace VnChipSim
