// How fast the user moves: "walking", "city" or "driving", from the maximum velocity the
// position engine sets (4 m/s below a track speed of 4.2 m/s, 19 m/s above). The acquisition
// manager updates it at every heartbeat; the window manager and the search objects ask whether
// dynamics are high (city or driving) to choose their searches.
#ifndef VNME_USERDYN_H
#define VNME_USERDYN_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

class VnMeMsmtMgr;
class VnMeEventRouter;

class VnMeUserDynamic : public QHsm
{
public:
    enum Flag
    {
        kWalking = 0x01,
        kCity = 0x02,
        kDriving = 0x04,
        kHighDynamics = 0x08, // city or driving
        kAlarmArmed = 0x10,
    };
    // What an update says of the speed.
    enum Indication
    {
        kSlow = 0,
        kFast = 1,
        kDrive = 2, // nothing in the engine gives it yet
    };
    enum
    {
        kFastUpdates = 3,         // consecutive fast updates that make "city"
        kCityAlarmMs = 180000,    // "city" falls back to "walking" without updates this long
        kDrivingAlarmMs = 120000, // "driving" falls back to "city"
    };

    VnMeUserDynamic(VnSmId id, VnLogLevel traceLevel, const VnMeMsmtMgr* msmtMgr,
                    VnMeEventRouter* router);
    ~VnMeUserDynamic() override;

    // Runs the initial transition and registers in the router.
    void Init();
    // Once per heartbeat: classifies the current maximum velocity, then fires a due alarm.
    void Update();

    bool IsHighDynamics() const { return (m_flags & kHighDynamics) != 0; }
    u32 GetFlags() const { return m_flags; }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Walking(QHsm* me, const VnEvent* e);
    static VnState City(QHsm* me, const VnEvent* e);
    static VnState Driving(QHsm* me, const VnEvent* e);

    void ArmAlarm(u32 inMs);
    bool AlarmDue() const;
    void Dispatch(u8 sig, u8 param);

    u32 m_alarmMs; // engine ms; compared across the u32 wrap
    i8 m_cGotoCityCnt;
    i8 m_cGotoDrivingCnt;
    u32 m_flags;
    const VnMeMsmtMgr* m_msmtMgr;
    VnMeEventRouter* m_router;
    u8 m_registered;
};

#endif // VNME_USERDYN_H
