// The base of every request handler: the events a handler may serve, the stop flag and the
// time-out test. A handler lives in a bag slot and is dropped without a destructor, so it holds
// nothing that needs one.
#ifndef VNPE_RQHDLR_H
#define VNPE_RQHDLR_H

#include "vntypes.h"

class VnRequest;
class VnRequestImpl;
struct VnPeRqdAsstData;

class VnPeRqHdlr
{
public:
    VnPeRqHdlr(VnRequest* request, u32 chipMs);

    // Events fanned out by the bag; the base ignores them.
    virtual void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb);
    virtual void SetAsstStatus(const VnPeRqdAsstData& record);
    // Stores the tick and runs the time-out test.
    virtual void SetTime(u32 chipMs);
    virtual void Stop();
    // Every bag update, before the done test: where a finished handler releases its request.
    virtual void Cleanup();
    virtual bool IsDone() = 0;

    VnRequest* Request() const { return m_request; }
    VnRequestImpl* Impl() const;
    bool IsStopped() const { return m_stop != 0; }
    bool IsTimedOut() const { return m_timedOut != 0; }

protected:
    VnRequest* m_request;
    u8 m_nmeaStarted;
    u8 m_done;
    u8 m_stop;
    u8 m_timedOut;
    u32 m_lastTick;
    u32 m_startMs;
    u32 m_nmeaEpochs;
};

// Serves a kind whose own handler is not built yet: it ends when stopped or timed out, and
// releases its request then.
class VnPeRqHdlrPlain : public VnPeRqHdlr
{
public:
    VnPeRqHdlrPlain(VnRequest* request, u32 chipMs) : VnPeRqHdlr(request, chipMs), m_released(0) {}

    void Cleanup() override;
    bool IsDone() override;

private:
    u8 m_released;
};

#endif // VNPE_RQHDLR_H
