// Faults of the chip serial line told in episodes: the counters of the link statistics grow by
// the byte, the log hears of a faulty line once when it turns faulty and once when it has run
// clean again, with what the episode cost.
#ifndef VNME_LINKFAULTS_H
#define VNME_LINKFAULTS_H

#include "vntypes.h"

class VnMeLinkFaults
{
public:
    enum Kind
    {
        kMalformed, // bytes dropped: a frame that does not parse, or bytes outside any frame
        kChecksum,  // a frame whose CRC failed
        kSequence,  // a packet that does not follow its channel's last: packets lost
        kKinds
    };
    // A faulty line is clean again after this long without a fault and with a good packet.
    static const u32 kCleanMs = 2000;

    VnMeLinkFaults() { Reset(); }
    void Reset();

    // On the engine's cached millisecond time.
    void Fault(Kind kind, u32 nowMs);
    void GoodPacket(u32 nowMs);
    bool IsFaulty() const { return m_faulty != 0; }

private:
    u8 m_faulty;
    u32 m_firstMs; // the episode's first fault
    u32 m_lastMs;  // and its latest
    u32 m_counts[kKinds];
};

#endif // VNME_LINKFAULTS_H
