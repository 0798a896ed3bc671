// Doppler aiding: every satellite's range rate predicted from the filter's solution, for the
// measurement engine's searches.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

const u16 kLastAidedSv = 31;
// The drift is passed on only while its sigma is at most this fraction of c.
const f64 kMaxDriftSigma = 1e-8;
// Beyond this estimated error the last good position serves instead, m.
const f64 kMaxPosErr = 400.0;
const f64 kMinUncPpb = 10.0;
const f32 kMovingSpeed = 8.4f; // m/s
const f64 kKphPerMps = 3.6;
const u32 kLogEveryS = 60;

typedef VnPeDopplerAidTable::Candidate Candidate;

// Sorts by descending elevation; because Fill uses std::stable_sort, satellites with equal
// elevation keep their ascending id order.
bool HigherFirst(const Candidate& a, const Candidate& b)
{
    return a.elevation > b.elevation;
}

} // namespace

void VnPeDopplerAidTable::Fill(Candidate* found, u32 n)
{
    // The table holds 16: the highest satellites are the ones searches need.
    std::stable_sort(found, found + n, HigherFirst);
    // Clamps the count to kRoom: for example, n = 9 keeps all nine, while any surplus beyond kRoom
    // drops the lowest satellites.
    const u32 kept = n < static_cast<u32>(kRoom) ? n : static_cast<u32>(kRoom);
    for (u32 i = 0; i < kept; ++i)
    {
        entries[i] = found[i].entry;
    }
    count = static_cast<u16>(kept);
}

void VnPeKf::kfDopplerAiding(const VnPeNavSoln& soln)
{
    VnPeDopplerAidTable& table = m_stDopAid;
    // The count is cleared before any early return, so a single-shot fix or a failed pass leaves
    // an empty table that still carries the new time.
    table.count = 0;
    const u32 time = soln.trackTime - static_cast<u32>(soln.timeOffsetMs);
    table.time = time;
    if (m_stSKF.singleShot)
    {
        return;
    }

    Candidate found[kLastAidedSv];
    u32 n = 0;
    // A drift whose sigma exceeds the limit produces no candidates, so n stays 0 and the error
    // branch below runs.
    if (soln.driftSigma / VN_PE_SPEED_OF_LIGHT <= kMaxDriftSigma)
    {
        SkfUser user;
        std::memset(&user, 0, sizeof(user));
        std::memcpy(user.lla, soln.estPosErr > kMaxPosErr ? soln.lastGoodLla : soln.lla,
                    sizeof(user.lla));
        LlaToEcef(user.ecef, user.lla);
        // Only the horizontal velocity is filled; without a valid heading and speed it stays zero
        // from the memset, and the user term then drops out.
        if (soln.headingValid && soln.speedValid)
        {
            user.vel[0] = soln.speed * std::cos(soln.heading);
            user.vel[1] = soln.speed * std::sin(soln.heading);
        }
        user.bias = m_stSKF.biasBase;
        user.dts = static_cast<f64>(soln.timeOffsetMs / 1000);
        // The uncertainty is the root-sum-square of drift sigma and speed variance, converted to
        // ppb and floored: a computed 4 ppb becomes 10 ppb.
        const f64 unc =
            std::max(kMinUncPpb, std::sqrt(soln.driftSigma * soln.driftSigma + soln.speedVar) *
                                     VNPE_PPB_PER_MPS);
        // True only during the first second of each 60-second window of epoch time, so
        // per-satellite logging stays sparse.
        const bool logNow = (m_ulEpochTime / 1000) % kLogEveryS < 1;
        for (u16 id = 1; id <= kLastAidedSv; ++id)
        {
            VnPeSvState sv;
            // A satellite without a usable orbit model is skipped; found[] is sized for all 31
            // ids, so n cannot overflow.
            if (GetSatPosAtMeas(id, time, user, &sv, true) != SKF_MODEL_OK)
            {
                continue;
            }
            f64 los[3];
            f64 ned[3];
            f64 az = 0.0;
            f64 el = 0.0;
            LookAt(sv, user, los, ned, &az, &el);
            const f64 satTerm = los[0] * sv.vel[0] + los[1] * sv.vel[1] + los[2] * sv.vel[2];
            const f64 userTerm = ned[0] * user.vel[0] + ned[1] * user.vel[1];
            // Both velocity projections and the satellite clock drift are divided by c, making the
            // rate a dimensionless fraction; the log scales it by 1e9 to ppb.
            const f64 rate =
                (satTerm - userTerm - sv.clockDrift * VN_PE_SPEED_OF_LIGHT) / VN_PE_SPEED_OF_LIGHT;
            found[n].entry.rangeRate = rate;
            // Converts the ppb uncertainty to the same fractional unit as rangeRate.
            found[n].entry.sigma = unc * 1e-9;
            found[n].entry.satellite = static_cast<u8>(id);
            found[n].elevation = el;
            ++n;
            if (logNow)
            {
                VNPE_LOG(kSkfDebug, "<SKFNAVAID> svId:%d rr(total)%3.1f ppb\n", id, rate * 1e9);
            }
        }
    }
    if (n == 0)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Err in kfDopplerAiding, kfAid not updt.\n");
        return;
    }
    table.Fill(found, n);
    const u32 kept = table.count;
    const bool moving = static_cast<f32>(soln.speed) > kMovingSpeed;
    VNPE_LOG(kSkfDebug, "<SKFNAVAID> %d %lf.0(%lf.0)ppb %s %1.0fkph\n", static_cast<int>(kept),
             soln.drift * VNPE_PPB_PER_MPS, soln.driftSigma * VNPE_PPB_PER_MPS,
             moving ? "MOVING" : "STATIC", soln.speedValid ? soln.speed * kKphPerMps : 0.0);
    // The drift and its sigma are passed as fractions of c, matching the table entries.
    if (m_links.rangeAid)
    {
        m_links.rangeAid->UpdateDopplerAiding(table.entries, table.count,
                                              soln.drift / VN_PE_SPEED_OF_LIGHT,
                                              soln.driftSigma / VN_PE_SPEED_OF_LIGHT, moving);
    }
}
