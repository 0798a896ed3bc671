// Faults of the chip serial line told in episodes: the counters of the link statistics grow by
// the byte, the log hears of a faulty line once when it turns faulty and once when it has run
// clean again, with what the episode cost. A corrupted stretch of bytes counts once, and a
// marginal line, faulty every few seconds, is told at most once a minute.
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
    // A line is told faulty at most once in this long. Faults that come sooner are held and told
    // with their counts, faulty and clean again, when it is up.
    static const u32 kReportMs = 60000;

    VnMeLinkFaults() { Reset(); }
    void Reset();

    // All on the engine's cached millisecond time.
    // Bytes dropped or a checksum failed. Every fault up to the next whole frame belongs to the
    // same corrupted stretch (the resynchronisation drops a failed frame's bytes one by one): the
    // stretch counts once, by its first fault.
    void StreamFault(Kind kind, u32 nowMs);
    // A whole frame came, with its CRC good: the stretch is over. seqGood false: packets were
    // lost before it.
    void WholeFrame(bool seqGood, u32 nowMs);
    // The engine goes: what is held is told now.
    void Flush(u32 nowMs) { Tell(nowMs, true); }
    bool IsFaulty() const { return m_faulty != 0; }

private:
    void Count(Kind kind, u32 nowMs);
    void Tell(u32 nowMs, bool anyTime);
    bool HasCounts() const;

    u8 m_faulty;    // a fault in the last kCleanMs, or no good packet since
    u8 m_inStretch; // a fault since the last whole frame
    u8 m_told;      // the faulty line is out, its clean line is not
    u8 m_toldEver;  // m_toldMs holds the last faulty line's time
    u8 m_firstKind; // of the first fault counted
    u32 m_toldMs;
    u32 m_firstMs;        // the first fault counted
    u32 m_lastMs;         // and the latest fault
    u32 m_counts[kKinds]; // since the last clean line
};

#endif // VNME_LINKFAULTS_H
