// Navigation-message parser: checks one decoded subframe (TLM, HOW, word 10), marks what fails
// and hands the subframe to the managers that use its content.
#ifndef VNPE_NAVMSGPARSER_H
#define VNPE_NAVMSGPARSER_H

#include "vntypes.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"

class VnPeEphMgr;

// A manager that takes subframes and picks its own pages (almanac, ionosphere, UTC).
class VnPeSubframeSink
{
public:
    virtual ~VnPeSubframeSink() {}
    virtual void SetSubframe(const VnNavSubFrame& subframe) = 0;
};

class VnPeNavMsgParser
{
public:
    enum
    {
        kPreamble = 0x8B,
        kMaxTowCount = 100800,
    };

    // Any of the sinks may be null until its manager exists.
    VnPeNavMsgParser(VnPeEphMgr* eph, VnPeSubframeSink* alm, VnPeSubframeSink* iono,
                     VnPeSubframeSink* utc)
        : m_eph(eph), m_alm(alm), m_iono(iono), m_utc(utc)
    {
    }

    void Parse(VnNavSubFrame* subframe);

private:
    static void Send(VnPeSubframeSink* sink, const VnNavSubFrame& subframe);

    VnPeEphMgr* m_eph;
    VnPeSubframeSink* m_alm;
    VnPeSubframeSink* m_iono;
    VnPeSubframeSink* m_utc;
};

#endif // VNPE_NAVMSGPARSER_H
