// Ephemerides from the host and the predicted-orbit reader, and the host form given back.
#include "vnposeng/asstmgr/vnpe_ephmgr.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/api/vnpe_host_records.h"

bool VnPeEphMgr::SetAsstEph(const VnAsstEph& eph, u32 source)
{
    // Host data are outside input: a bad SV index is refused, never asserted.
    if (eph.svIndex >= VNPE_MAX_GPS_PRN)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "Ephemeris ignored: SV index %lu\n", VnLu(eph.svIndex));
        return false;
    }
    // A set health word or a URA index of 15 refuses the record before any comparison with the
    // ephemeris already held.
    if (eph.svHealth != 0 || eph.uraIndex == 15)
    {
        return false;
    }
    if (eph.predicted == 1)
    {
        source = VNPE_SRC_PREDICTED;
    }
    u32 prn = eph.svIndex + 1;
    u32 held = 0;
    // A held ephemeris with a lower source number that is still valid now keeps its slot, so held
    // source 0 against incoming 2 refuses the incoming record; an equal source replaces it.
    if (GetSource(prn, &held) && held < source && IsEphValid(prn, Now()))
    {
        return false;
    }
    // Words are cleared first because VnPeEphFromAsst sets only the PRN and the host-mapped
    // fields, so week known and week start at 0.
    VnPePackedEph& p = m_packed[prn - 1];
    for (u32 w = 0; w < VnPePackedEph::kWords; ++w)
    {
        p.words[w] = 0;
    }
    VnPeEphFromAsst(eph, &p);
    VnPeEphSet(&p, VNPE_EF_SOURCE, source);
    m_present.Add(prn);
    ForgetUsability(prn);
    IsEphValid(prn, Now());
    WriteEph(prn, nullptr);
    return true;
}

bool VnPeEphMgr::GetAsstEph(u32 index, VnAsstEph* eph)
{
    if (index >= VNPE_MAX_GPS_PRN || !IsEphValid(index + 1, Now()))
    {
        return false;
    }
    VnPeEphToAsst(m_packed[index], eph);
    return true;
}

void VnPeEphMgr::DeletePredicted(u32 prn)
{
    u32 source = 0;
    // Only an ephemeris whose source field is VNPE_SRC_PREDICTED is removed; any other source for
    // the PRN stays.
    if (GetSource(prn, &source) && source == VNPE_SRC_PREDICTED)
    {
        DeleteEph(prn);
    }
}
