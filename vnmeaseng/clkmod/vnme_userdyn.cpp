/*
 * Sorts the user's motion into one of three states of a hierarchical state machine: walking, city
 * or driving. Update reads the measurement manager's maximum velocity and acceleration, turns the
 * velocity into a slow or fast indication and sends it through the event router as a speed-update
 * event, then sends a timeout event if the armed alarm is due. Walking counts consecutive fast
 * updates. City and driving arm an alarm on the engine's wrapping ms clock when entered, and drop
 * back one level when it expires. Each state handler keeps m_flags in step with the state, and
 * IsHighDynamics reads those flags. Init runs the initial transition and registers with the
 * router, and the destructor unregisters only if Init ran.
 */
#include "vnmeaseng/clkmod/vnme_userdyn.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_userdyn";

namespace
{
const VnLogLevel kUdLevel = LOG_DEV02 + LOG_DEBUG; // 70
const f32 kCitySpeedMps = 4.2f;                    // the navigation filter's walking limit
const f32 kMsPerS = 1000.0f;
} // namespace

VnMeUserDynamic::VnMeUserDynamic(VnSmId id, VnLogLevel traceLevel, const VnMeMsmtMgr* msmtMgr,
                                 VnMeEventRouter* router)
    : QHsm(id, traceLevel), m_alarmMs(0), m_cGotoCityCnt(0), m_cGotoDrivingCnt(0), m_flags(0),
      m_msmtMgr(msmtMgr), m_router(router), m_registered(0)
{
    // Only records the initial pseudo-state; no state is entered until Init runs QHsm::Init.
    SetInitial(&Initial);
}

VnMeUserDynamic::~VnMeUserDynamic()
{
    if (m_registered)
    {
        m_router->UnRegisterUserDynamic(this);
    }
}

void VnMeUserDynamic::Init()
{
    QHsm::Init(nullptr);
    m_router->RegisterUserDynamic(this);
    // Marks the registration so the destructor undoes it only when it happened.
    m_registered = 1;
}

void VnMeUserDynamic::Update()
{
    const u16 v = m_msmtMgr->GetMaxVelocity();
    const f32 acc = m_msmtMgr->GetMaxAcceleration();
    // The velocity is a whole u16, so any value of 5 or more gives fast. For example, 4 gives 4.0
    // > 4.2, which is false, so slow; 19 gives fast.
    const u8 indication = static_cast<f32>(v) > kCitySpeedMps ? kFast : kSlow;
    VnMeLog(kUdLevel,
            indication == kFast ? "<DbgUD><UPDATE><CITY><MaxVelMpS=%i><MaxAccMpS=%f>\n"
                                : "<DbgUD><UPDATE><WALKING><MaxVelMpS=%i><MaxAccMpS=%f>\n",
            v, static_cast<f64>(acc));
    Dispatch(UD2UD_SPEED_UPDATE, indication);
    // Checked after the speed update, so an alarm that the update re-armed is compared against its
    // new deadline.
    if ((m_flags & kAlarmArmed) && AlarmDue())
    {
        Dispatch(UD2UD_TIMEOUT, 0);
    }
}

void VnMeUserDynamic::Dispatch(u8 sig, u8 param)
{
    const VnEvent e = {sig, param};
    m_router->DispatchToUserDynamic(&e);
}

void VnMeUserDynamic::ArmAlarm(u32 inMs)
{
    // The u32 sum wraps modulo 2^32. For example, a cached time of 0xFFFFFFF0 plus 0x20 gives
    // 0x10, and AlarmDue's signed difference still sees that as 32 ms ahead.
    m_alarmMs = VnLog::CachedTime() + inMs;
}

// Due once the cached time reaches or passes the deadline; this holds for deadlines less than 2^31
// ms away.
bool VnMeUserDynamic::AlarmDue() const
{
    // Signed difference: the engine's ms clock wraps every 49.7 days.
    return static_cast<i32>(m_alarmMs - VnLog::CachedTime()) <= 0;
}

VnState VnMeUserDynamic::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Walking);
    return 0;
}

VnState VnMeUserDynamic::Walking(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "walking", e);
    VnMeUserDynamic* self = static_cast<VnMeUserDynamic*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_cGotoCityCnt = 0;
        self->m_cGotoDrivingCnt = 0;
        // Entering walking clears high dynamics and disarms the alarm, so IsHighDynamics turns
        // false and Update stops checking the deadline.
        self->m_flags = (self->m_flags | kWalking) & ~(kHighDynamics | kAlarmArmed);
        return 0;
    case Q_EXIT_SIG:
        self->m_flags &= ~kWalking;
        return 0;
    case UD2UD_SPEED_UPDATE:
        VN_ASSERT(kModule, e->param <= kDrive);
        if (e->param == kSlow)
        {
            self->m_cGotoCityCnt = 0;
            self->m_cGotoDrivingCnt = 0;
        }
        else if (e->param == kFast)
        {
            // Counts consecutive fast updates, and any slow one resets the count. Three fast
            // updates in a row bring the count to kFastUpdates and move to city.
            ++self->m_cGotoCityCnt;
            self->m_cGotoDrivingCnt = 0;
            if (self->m_cGotoCityCnt >= kFastUpdates)
            {
                me->Tran(&City);
            }
        }
        else
        {
            // A drive update counts toward both targets; three in a row reach driving.
            ++self->m_cGotoCityCnt;
            ++self->m_cGotoDrivingCnt;
            if (self->m_cGotoDrivingCnt >= kFastUpdates)
            {
                me->Tran(&Driving);
            }
        }
        return 0;
    default:
        break;
    }
    // Signals not handled here go to the top state.
    return &QHsm::Top;
}

VnState VnMeUserDynamic::City(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "city", e);
    VnMeUserDynamic* self = static_cast<VnMeUserDynamic*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The drive counter carries over from the state that was left.
        self->m_cGotoCityCnt = 0;
        self->m_flags |= kCity | kHighDynamics | kAlarmArmed;
        self->ArmAlarm(kCityAlarmMs);
        return 0;
    case Q_EXIT_SIG:
        self->m_flags &= ~(kCity | kAlarmArmed);
        return 0;
    case UD2UD_TIMEOUT:
        me->Tran(&Walking);
        return 0;
    case UD2UD_SPEED_UPDATE:
        VN_ASSERT(kModule, e->param <= kDrive);
        if (e->param == kDrive)
        {
            ++self->m_cGotoDrivingCnt;
            // Here the counter must exceed kFastUpdates, so from zero it takes four consecutive
            // drive updates to reach driving.
            if (self->m_cGotoDrivingCnt > kFastUpdates)
            {
                me->Tran(&Driving);
            }
        }
        else
        {
            self->m_cGotoDrivingCnt = 0;
        }
        // Every update re-arms the alarm, so "city" holds while heartbeats arrive.
        self->ArmAlarm(kCityAlarmMs);
        VnMeLog(kUdLevel, "<DbgUD><CITY><m_cGotoDrivingCnt=%i><Time2Alarm=%f sec)>\n",
                self->m_cGotoDrivingCnt,
                static_cast<f64>(static_cast<f32>(kCityAlarmMs) / kMsPerS));
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnMeUserDynamic::Driving(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "driving", e);
    VnMeUserDynamic* self = static_cast<VnMeUserDynamic*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_cGotoCityCnt = 0;
        self->m_cGotoDrivingCnt = 0;
        self->m_flags |= kDriving | kHighDynamics | kAlarmArmed;
        self->ArmAlarm(kDrivingAlarmMs);
        return 0;
    case Q_EXIT_SIG:
        self->m_flags &= ~(kDriving | kAlarmArmed);
        return 0;
    case UD2UD_TIMEOUT:
        // The fallback enters city, which sets a fresh 180 s alarm on entry.
        me->Tran(&City);
        return 0;
    case UD2UD_SPEED_UPDATE:
        VN_ASSERT(kModule, e->param <= kDrive);
        // Slow and fast updates leave "driving" to its alarm.
        if (e->param == kDrive)
        {
            self->ArmAlarm(kDrivingAlarmMs);
        }
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}
