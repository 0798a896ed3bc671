#pragma once

// Request handlers in a bag over the standard stores, driven epoch by epoch as the request machine
// drives them. Every callback of a request writes one line to the journal, prefixed by the
// request's name letter:
//
//     RqHdlrTest: VnRequest* p = start(periodicReq(1000), 'P'); epoch(validFix());
//     EXPECT_EQ(take("P fix"), Journal({"P fix v1 s0"}));

#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnTest
{

using Journal = std::vector<std::string>;

class RqHdlrTest : public EngineTest
{
public:
    static constexpr u32 kLms0 = 5000000;  // chip ms of the first tick
    static constexpr u32 kWeek = 2400;     // GPS time at kLms0
    static constexpr u32 kSow = 302400;    // s of week at kLms0
    static constexpr u32 kEpochMs = 1000;  // one measurement set a second
    static constexpr u32 kStartMs = 70000; // engine ms at the start

    RqHdlrTest();

    // The request with every callback set (those in `bare` left out), named, stamped and added.
    VnRequest* start(VnRequest* r, char name, bool bare = false);
    // Name and stamp only; the caller adds it.
    VnRequest* prepare(VnRequest* r, char name);

    // One epoch a second later: tick, the four standard sentences, fix status, measurements
    // (when given), update.
    void epoch(const VN_FIX_STATUS& fix, const VnPeMsmtMgr* msmt = nullptr);
    void epochs(u32 count, const VN_FIX_STATUS& fix);
    VN_FIX_STATUS fixAt(bool valid) const;
    // GPS time known from kLms0 on.
    void setTime(u32 uncUs = 1000);

    // The journal lines that start with the prefix (all lines for ""), and the journal emptied.
    Journal take(const std::string& prefix = "");
    static Journal& journal();
    static std::vector<VnFactTestResult>& factRecords();
    static VN_FIX_STATUS& lastFix();   // the last fix a fix callback received
    static VnMeasReport& lastReport(); // the last measurement report

    static VnAsstPos home() { return {35.160875, 139.613837, 70.15, 30.0, 50.0}; }

    u32 chip = kLms0;
    VnSettingsImpl settings;
    VnPeAsstMgr asst{nullptr, &time, nullptr, &settings, &gen};
    VnPeSatPos satPos{&time, &asst.m_eph, &asst.m_alm, &asst.m_waas};
    VnPeTimeManager time{nullptr, &gen, &asst.m_osc};
    VnPeRangeAidGen gen{&time,       &satPos,     &asst.m_refPos, &asst.m_eph,
                        &asst.m_alm, &asst.m_osc, &asst.m_waas,   &settings};
    VnPeReqBag bag; // after the stores its handlers read
};

} // namespace VnTest
