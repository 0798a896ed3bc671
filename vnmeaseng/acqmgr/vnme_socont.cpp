/*
 * Owns the search objects held in a fixed number of slots. A free set records which slots are
 * empty and a dual set records which hold a two-satellite object. The makers given at construction
 * build each object in place in its slot's memory, and Destroy runs the destructor in place and
 * frees the slot. Every query on a slot goes through the object's view and expects an occupied
 * slot; Occupant asserts that.
 */
#include "vnmeaseng/acqmgr/vnme_socont.h"

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_socont";

namespace
{
const VnLogLevel kSoLevel = LOG_DEV07 + LOG_DEBUG;      // 111: creations, destructions, sizes
const VnLogLevel kSoTraceLevel = LOG_DEV07 + LOG_DEBUG; // 111: the objects' own trace level
const u32 kIdsFrom33 = 0xFFFFFFFEu;                     // high word of the ids 33..63

// A satellite the channel cannot take when the SBAS check is asked for.
bool WrongChannel(u8 channel, u32 sv)
{
    // Channel 8 refuses GPS ids 1..32 and every other channel refuses SBAS ids 33..51. An id in
    // neither range is never refused.
    return channel == kVnMeSbasChannel ? VnMeIsGpsSv(sv) : VnMeIsSbasSv(sv);
}
} // namespace

VnMeSoCont::VnMeSoCont(const VnMeSoMakers& makers, const VnMeSoLinks& links)
    : m_makers(makers), m_links(links), m_objects()
{
    VnMeLog(kSoLevel, "Size,alUnionSrchObjMem,%ld\n", static_cast<long>(sizeof(alUnionSrchObjMem)));
    for (u32 k = 0; k < m_makers.sizeCount; ++k)
    {
        VnMeLog(kSoLevel, "Size,%s,%ld\n", m_makers.sizes[k].name, m_makers.sizes[k].bytes);
    }
    // Every slot starts free, and m_objects starts all null.
    for (u16 slot = 0; slot < kSlots; ++slot)
    {
        m_free.Add(slot);
    }
}

VnMeSoCont::~VnMeSoCont()
{
    DestroyAll();
}

i16 VnMeSoCont::TakeSlot()
{
    // The first free slot is taken, so slots fill from the lowest up. kNoSlot comes back when
    // every slot is occupied.
    VnSetIter it(m_free);
    if (it.AtEnd())
    {
        return kNoSlot;
    }
    m_free.Remove(it.Index());
    return static_cast<i16>(it.Index());
}

i16 VnMeSoCont::CreateNormalSrchObj(u8 channel, u8 svId, u8 kind, const u32* firstModes,
                                    const u32* secondModes, u8 bitFlag, i32 level, u8 scan,
                                    u8 sbasCheck)
{
    // The channel check comes before a slot is taken, so a refused request uses no slot, and
    // callers can tell kRefused from a full container.
    if (sbasCheck && WrongChannel(channel, svId))
    {
        return kRefused;
    }
    // Without a maker (no search-object classes linked in) there is never room.
    const i16 slot = m_makers.single ? TakeSlot() : static_cast<i16>(kNoSlot);
    // Returns kNoSlot as it is, whether the slots are full or no maker exists.
    if (slot < 0)
    {
        return slot;
    }
    VnMeLog(kSoLevel, "Normal SO %d created\n", slot);
    const u16 s = static_cast<u16>(slot);
    // Each object gets its own slot's memory and a state-machine id offset by the slot. For
    // example, slot 3 gets VN_SMID_SO_FIRST + 3.
    const VnMeSoArgs args = {alUnionSrchObjMem[s].bytes,
                             static_cast<VnSmId>(VN_SMID_SO_FIRST + s),
                             kSoTraceLevel,
                             channel,
                             svId,
                             kind,
                             s,
                             firstModes,
                             secondModes,
                             bitFlag,
                             level,
                             scan,
                             m_links,
                             this};
    // The stored view is what Get, Occupant and Destroy use from now on.
    m_objects[s] = m_makers.single(args);
    return slot;
}

i16 VnMeSoCont::CreateDualSvIdSrchObj(u8 channel, u8 kind, const VnSet& pair, i32 level,
                                      u8 sbasCheck)
{
    // The pair's two members are read in the set's iteration order into a and b.
    VN_ASSERT(kModule, pair.Count() == 2);
    VnSetIter it(pair);
    const u8 a = static_cast<u8>(it.Index());
    it.Next();
    const u8 b = static_cast<u8>(it.Index());
    // A pair is checked only on the SBAS channel. Unlike a single object, an SBAS id on another
    // channel is accepted.
    if (sbasCheck && channel == kVnMeSbasChannel && (VnMeIsGpsSv(a) || VnMeIsGpsSv(b)))
    {
        return kRefused;
    }
    const i16 slot = m_makers.dual ? TakeSlot() : static_cast<i16>(kNoSlot);
    if (slot < 0)
    {
        return slot;
    }
    const u16 s = static_cast<u16>(slot);
    // The slot is marked dual before the maker runs, and the mark is cleared in Destroy.
    m_dual.Add(s);
    const VnMeDualSoArgs args = {alUnionSrchObjMem[s].bytes,
                                 static_cast<VnSmId>(VN_SMID_SO_FIRST + s),
                                 kSoTraceLevel,
                                 channel,
                                 a,
                                 b,
                                 kind,
                                 s,
                                 level,
                                 m_links};
    m_objects[s] = m_makers.dual(args);
    VnMeLog(kSoLevel, "<CreateDualSvIdSrchObj><SV=%i/%i><SO=%i>\n", a, b, slot);
    return slot;
}

void VnMeSoCont::Destroy(u16 slot)
{
    // A free slot is skipped, which lets DestroyAll sweep every slot.
    if (!IsOccupied(slot))
    {
        return;
    }
    // Read before the dual mark is cleared, because the log text depends on it.
    const bool dual = IsDual(slot);
    VnMeSrchObjView* object = m_objects[slot];
    m_objects[slot] = nullptr;
    // In place: the memory stays the container's.
    object->~VnMeSrchObjView();
    m_dual.Remove(slot);
    VnMeLog(kSoLevel, dual ? "Dual SvId SO %d destroyed\n" : "Normal SO %d destroyed\n", slot);
    // The slot becomes free only after its object is gone, so TakeSlot cannot hand out memory that
    // is still in use.
    m_free.Add(slot);
}

void VnMeSoCont::DestroyAll()
{
    for (u16 slot = 0; slot < kSlots; ++slot)
    {
        Destroy(slot);
    }
}

bool VnMeSoCont::IsOccupied(u16 slot) const
{
    VN_ASSERT(kModule, slot < kSlots);
    return !m_free.IsMember(slot);
}

bool VnMeSoCont::IsDual(u16 slot) const
{
    VN_ASSERT(kModule, slot < kSlots);
    return m_dual.IsMember(slot);
}

VnMeSrchObjView* VnMeSoCont::Get(u16 slot, bool* dual) const
{
    if (dual)
    {
        *dual = IsDual(slot);
    }
    // A free slot gives null, while the dual flag is still written.
    return IsOccupied(slot) ? m_objects[slot] : nullptr;
}

VnMeSrchObjView* VnMeSoCont::Occupant(u16 slot) const
{
    VnMeSrchObjView* object = Get(slot);
    VN_ASSERT(kModule, object != nullptr);
    return object;
}

void VnMeSoCont::GetSvIds(u16 slot, u16* a, u16* b, bool* dual) const
{
    // The occupancy assert fires here for an empty slot. A single object's b is set to
    // kNoSecondSv.
    const VnMeSrchObjView* object = Occupant(slot);
    *dual = IsDual(slot);
    *a = object->GetSvId(0);
    *b = *dual ? object->GetSvId(1) : static_cast<u16>(kNoSecondSv);
}

VnSet VnMeSoCont::SvSet(u16 slot) const
{
    u16 a = 0;
    u16 b = 0;
    bool dual = false;
    GetSvIds(slot, &a, &b, &dual);
    VnSet set;
    set.Add(a);
    if (dual)
    {
        set.Add(b);
    }
    return set;
}

u8 VnMeSoCont::Kind(u16 slot) const
{
    return Occupant(slot)->GetKind();
}

bool VnMeSoCont::IsScan(u16 slot) const
{
    // A dual object is never a scan, and its view is not asked.
    return !IsDual(slot) && Occupant(slot)->GetScanFlag() != 0;
}

bool VnMeSoCont::IsInHacq(u16 slot) const
{
    return !IsDual(slot) && Occupant(slot)->IsInHacq();
}

u32 VnMeSoCont::Phase(u16 slot) const
{
    return Occupant(slot)->GetPhase();
}

bool VnMeSoCont::IsTracking(u16 slot) const
{
    // A dual object counts as tracking whatever its phase; a single object's phase is read only
    // otherwise.
    return IsDual(slot) || Phase(slot) == VN_SO_PHASE_TRACKING;
}

bool VnMeSoCont::IsSynchronizing(u16 slot) const
{
    return !IsDual(slot) && Phase(slot) == VN_SO_PHASE_SYNCHRONIZING;
}

bool VnMeSoCont::MoreThanOneActive() const
{
    // Counts occupied slots holding any id of 33 or more that are tracking or synchronising. Since
    // dual objects always count as tracking, any dual with such an id counts. The result is true
    // only from two such slots.
    const VnSet sbas = VnSet::FromWords(0, kIdsFrom33); // any id of 33 or more
    u32 active = 0;
    for (u16 slot = 0; slot < kSlots; ++slot)
    {
        if (IsOccupied(slot) && !SvSet(slot).IsDisjoint(sbas) &&
            (IsTracking(slot) || IsSynchronizing(slot)))
        {
            ++active;
        }
    }
    return active > 1;
}
