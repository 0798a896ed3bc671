// Stored almanac, ionosphere and UTC records and SBAS messages are outside input: whatever they
// hold, the stores must never stop the engine, and what they keep must stay usable. Input: a
// selector byte, then the record's version byte and payload, or an SBAS message.
#include <cstdlib>
#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "fuzz/FuzzHost.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_utcmgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnwaasmsg.h"

namespace
{
const u32 kLms = 5000000;
const u32 kRecordTypes[] = {VN_SLOG_AM, VN_SLOG_IO, VN_SLOG_UT};

void ReadRecord(const u8* data, size_t size, u32 type, bool timeKnown)
{
    VnPeTimeManager time(nullptr, nullptr, nullptr);
    time.SetCurentAsicLms(kLms);
    if (timeKnown)
    {
        time.SetCurentAsicLms(kLms, 1316, 500000000u, 0);
    }
    VnSlogRecord record(type, size ? data[0] : 1);
    for (size_t k = 1; k < size && k < VnSlogRecord::kMaxLength; ++k)
    {
        record.PutU8(data[k]);
    }
    VnPeAlmMgr alm(&time);
    VnPeIonoMgr iono;
    VnPeUtcMgr utc;
    alm.ReadNvRecord(record, timeKnown);
    iono.ReadIono(record);
    utc.ReadUtc(record);
    // Use what was kept.
    VnPeSvState state;
    VnAsstAlm host;
    u32 word = 0;
    f64 ecef[3] = {-3976219.5, 3382372.6, 3652513.0};
    for (u32 prn = 1; prn <= 32; ++prn)
    {
        alm.AlmToSatPos(prn, kLms + 3600000u, &state);
        alm.IsAlmAboveHorizon(prn, kLms, ecef);
        alm.GetAsstAlm(prn - 1, &host);
        for (u32 w = 3; w <= 10; ++w)
        {
            alm.GetAlmSubframeWord(&word, prn, prn < 25 ? 5 : 4, w);
        }
    }
    VnPeVisibilityList list;
    alm.GetVisibilityList(VnSet(), &list, 14);
    VnSet rising;
    const f64 lla[3] = {35.16, 139.61, 70.0};
    alm.SelectRisingSats(&rising, kLms, lla, VnSet());
    VnAsstIono io;
    iono.GetAsstIono(&io);
    VnAsstUtc ut;
    utc.GetAsstUtc(&ut);
    i32 leap = 0;
    VnGpsTime at = {1316, 500000000u, 0, 0, 0};
    utc.GetLeapSeconds(at, &leap);
    for (u32 w = 3; w <= 9; ++w)
    {
        iono.GetIonoSubframeWord(&word, w);
        utc.GetUtcSubframeWord(&word, w);
    }
}

void TakeMessages(const u8* data, size_t size)
{
    VnPeWaasMgr sbas;
    // A window from the first bytes, as the engine gives it: a position on the earth.
    if (size >= 2)
    {
        f32 lat = static_cast<f32>(data[0]) * 180.0f / 255.0f - 90.0f;
        f32 lon = static_cast<f32>(data[1]) * 360.0f / 256.0f - 180.0f;
        sbas.SetIonoWindow(data[0], lat, lon);
        sbas.SetUserPosition(lat, lon);
        data += 2;
        size -= 2;
    }
    // Each message: sender, type, 32 bytes of message.
    const size_t kMessage = 34;
    for (; size >= kMessage; data += kMessage, size -= kMessage)
    {
        VnMeWaasMsg msg = {};
        msg.svId = data[0];
        msg.type = data[1] & 0x3F;
        std::memcpy(msg.msg, data + 2, sizeof(msg.msg));
        sbas.SetMessage(msg);
        f32 delay = 0.0f;
        for (u32 az = 0; az < 360; az += 45)
        {
            sbas.GetIonoDelay(static_cast<f32>(az), static_cast<f32>(data[2] % 91), &delay);
        }
    }
    u16 ids[VnPeWaasMgr::kTableRoom];
    u32 count = 0;
    sbas.GetSvList(ids, &count);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    VnFuzz::Host();
    if (size == 0)
    {
        return 0;
    }
    u8 selector = data[0] % 7;
    if (selector < 6)
    {
        ReadRecord(data + 1, size - 1, kRecordTypes[selector % 3], selector >= 3);
    }
    else
    {
        TakeMessages(data + 1, size - 1);
    }
    return 0;
}
