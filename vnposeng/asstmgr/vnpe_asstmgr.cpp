// Assistance store: the managers wired to each other, and the required-assistance record.
#include "vnposeng/asstmgr/vnpe_asstmgr.h"

#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnwaasmsg.h"

namespace
{
const u32 kNoAge = 0xFFFFFFFFu;
const i32 kNoAlmanac = 0x7FFFFFFF;
// Remaining seconds are reported only while the time is better than this, us.
const u32 kMaxExpiryUncUs = 100000000;
// An ephemeris is asked for again this long (s) after its toe.
const u32 kEphKeepS = 7200;
// An ephemeris with more than this left (s) is not asked for.
const u32 kEphWantedBelowS = 60;
const u32 kHalfWeekS = VNPE_S_PER_WEEK / 2;
const u32 kWeekBits = 0x3FF;
const u32 kMaxU16 = 0xFFFF;
// Without a position only GEO navigation messages (type 9) are taken.
const u8 kGeoNavigation = 9;

// Seconds from t to the expiry, both seconds of week; 0 when it passed.
u32 SecondsLeft(u32 expiry, u32 t)
{
    if (expiry < t)
    {
        u32 d = t - expiry;
        return d <= kHalfWeekS ? 0 : VNPE_S_PER_WEEK - d;
    }
    u32 left = expiry - t;
    return left > kHalfWeekS ? 0 : left;
}
} // namespace

// Each manager only keeps its neighbours' addresses while the store is built.
VnPeAsstMgr::VnPeAsstMgr(VnPeNvIf* nv, VnPeTimeManager* time, VnPeInitPosSink* filter,
                         const VnSettingsImpl* settings, VnPeRangeAidGen* rangeAid)
    : m_nv(nv), m_filter(filter), m_time(time), m_rangeAid(rangeAid), m_refPos(filter, time),
      m_eph(time, settings, &m_refPos, rangeAid), m_xeo(&m_eph, &m_waas, settings), m_alm(time),
      m_osc(settings ? settings->m_oscUnc : 0.0, time), m_waasList(&m_waas), m_bitAid(this, time),
      m_parser(&m_eph, &m_alm, &m_iono, &m_utc)
{
}

void VnPeAsstMgr::SetDataSubFrame(const VnNavSubFrame& subFrame)
{
    // The parser marks words in place; the caller's record stays as delivered.
    VnNavSubFrame copy = subFrame;
    m_parser.Parse(&copy);
}

bool VnPeAsstMgr::GetAsstEph(u32 prnIndex, VnAsstEph& eph)
{
    return m_eph.GetAsstEph(prnIndex, &eph);
}

bool VnPeAsstMgr::GetAsstAlm(u32 prnIndex, VnAsstAlm& alm)
{
    return m_alm.GetAsstAlm(prnIndex, &alm);
}

void VnPeAsstMgr::TakeLoadedNv()
{
    // The managers take each record as it is read, and the storage's end of read runs the
    // built-in almanac step (unless its mask forbids it): nothing is left to hand over here.
}

void VnPeAsstMgr::SetWaasData(const VnMeWaasMsg& msg, const f32* latLon)
{
    if (latLon)
    {
        m_waas.SetIonoWindow(static_cast<u8>(msg.svId), latLon[0], latLon[1]);
    }
    else if (msg.type != kGeoNavigation)
    {
        return;
    }
    m_waas.SetMessage(msg);
}

void VnPeAsstMgr::GetRqdAsstData(VnPeRqdAsstData* out)
{
    InitRecord(out);
    if (!m_time->IsTimeValid())
    {
        out->flags = kFlagAny | kFlagPosition | kFlagEphemeris | kFlagTime | kFlagAlmanac;
        return;
    }
    u32 now = m_time->GetCurrentLms();
    VnGpsTime gps;
    u32 unc = m_time->GetGpsTime(now, &gps);
    out->newestWeek = 0;
    out->newestToe = 0;
    ScanEphemerides(now, gps, unc, out);
    if (out->ephCount < kMinEphemerides)
    {
        out->flags |= kFlagEphemeris;
    }
    if (ScanAlmanacs(now, out) < kMinAlmanacs)
    {
        out->flags |= kFlagAlmanac;
    }
    else
    {
        KeepAidedOnly(out);
    }
    u32 age = kNoAge;
    if (!m_refPos.GetRefPosAge(&age) || age > kMaxRefPosAgeS)
    {
        out->flags |= kFlagPosition;
    }
    out->refPosAgeS = age;
    if (out->flags & (kFlagPosition | kFlagEphemeris | kFlagTime))
    {
        out->flags |= kFlagAny;
    }
}

void VnPeAsstMgr::InitRecord(VnPeRqdAsstData* out)
{
    out->flags = 0;
    out->prnMask = 0xFFFFFFFFu;
    out->refPosAgeS = kNoAge;
    out->ephCount = 0;
    out->format = VnPeRqdAsstData::kFormat;
    for (i32& age : out->almAgeS)
    {
        age = kNoAlmanac;
    }
}

void VnPeAsstMgr::ScanEphemerides(u32 now, const VnGpsTime& gps, u32 unc, VnPeRqdAsstData* out)
{
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        VnPeEph eph;
        if (!m_eph.IsEphValid(prn, now) || !m_eph.GetEph(prn, &eph))
        {
            continue;
        }
        u32 i = out->ephCount;
        out->prn[i] = static_cast<u8>(prn);
        out->iode[i] = static_cast<u8>(eph.iode);
        out->expiresS[i] = 0;
        if (unc < kMaxExpiryUncUs)
        {
            u32 expiry = (static_cast<u32>(eph.toe) + kEphKeepS) % VNPE_S_PER_WEEK;
            u32 left = SecondsLeft(expiry, gps.ms / 1000u);
            // The full value decides; the field saturates.
            out->expiresS[i] = static_cast<u16>(left > kMaxU16 ? kMaxU16 : left);
            if (left > kEphWantedBelowS)
            {
                out->prnMask &= ~(1u << (prn - 1));
            }
        }
        u32 week = eph.week & kWeekBits;
        u8 toeByte = static_cast<u8>(static_cast<u32>(eph.toe) >> 4);
        if (out->newestWeek < week || (out->newestWeek == week && out->newestToe < toeByte))
        {
            out->newestWeek = static_cast<u16>(week);
            out->newestToe = toeByte;
        }
        ++out->ephCount;
    }
}

u32 VnPeAsstMgr::ScanAlmanacs(u32 now, VnPeRqdAsstData* out)
{
    u32 counted = 0;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        VnPeAlm alm;
        if (!m_alm.GetAlm(prn, &alm))
        {
            continue;
        }
        VnPeTruncTime toa = VnPeAlmMgr::ToaTime(alm);
        i32 age = 0;
        if (m_time->TimeSince(&age, now, toa) == VNPE_TIME_UNKNOWN)
        {
            continue;
        }
        out->almAgeS[prn - 1] = age;
        // A toa ahead of now counts too.
        if (age < static_cast<i32>(VNPE_S_PER_WEEK))
        {
            ++counted;
        }
    }
    return counted;
}

void VnPeAsstMgr::KeepAidedOnly(VnPeRqdAsstData* out) const
{
    if (!m_rangeAid)
    {
        return;
    }
    u32 aided = 0;
    u32 gpsMask = 0;
    for (VnArrayIter it(m_rangeAid->Iterate()); it.HasMore(); ++aided)
    {
        u32 sat = it.Next();
        if (sat <= VNPE_MAX_GPS_PRN)
        {
            gpsMask |= 1u << (sat - 1);
        }
    }
    if (aided > kMaxAidedForAll)
    {
        out->prnMask &= gpsMask;
    }
}

bool VnPeWaasListView::Update(VnPeVisibilityList* list, u16 flags) const
{
    u16 ids[VnPeWaasMgr::kTableRoom];
    u32 count = 0;
    m_waas->GetSvList(ids, &count);
    if (count == 0)
    {
        list->count = 0;
        return false;
    }
    // A list that only got shorter changed too.
    bool changed = list->count != count;
    for (u32 k = 0; k < count; ++k)
    {
        VnPeVisibilityList::Pair& p = list->pairs[k];
        changed = changed || p.prn != ids[k] || p.flags != flags;
        p.prn = ids[k];
        p.flags = flags;
    }
    list->count = static_cast<u16>(count);
    return changed;
}
