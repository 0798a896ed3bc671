/*
 * Implements the request-handler fixture. Every callback is a free function that appends one line,
 * "<name> <what>", to a process-wide journal, with the name taken from the request's user-data
 * pointer. prepare names and stamps a request; start also wires its callbacks and adds it to the
 * bag at the current chip ms. epoch advances the chip and host clocks together, feeds the bag
 * sentences, fix status and optional measurements, then calls Update. take reads the journal and
 * empties it; the static stores are shared by every fixture instance.
 */
#include "RqHdlrFixture.h"

#include <cstdint>
#include <cstring>

namespace VnTest
{
namespace
{
std::string Name(VnRequest* r)
{
    // Reverses the cast in prepare: the name letter travels as the pointer's integer value, so a
    // request stored with 'P' yields "P".
    return std::string(1, static_cast<char>(reinterpret_cast<std::uintptr_t>(r->GetUserData())));
}

void Note(VnRequest* r, const std::string& what)
{
    RqHdlrTest::journal().push_back(Name(r) + " " + what);
}

// "$PVNOR,FIX,1.0*hh\r\n" is noted as "FIX,1.0"; a standard sentence by its text before '*'.
void OnNmea(VnRequest* r, const char* text, i16 length)
{
    std::string s(text, static_cast<std::size_t>(length));
    // With no '*' find returns npos and the whole text, "\r\n" included, is kept. rfind with
    // position 0 is a starts-with test, and 7 is the length of "$PVNOR,".
    s = s.substr(0, s.find('*'));
    if (s.rfind("$PVNOR,", 0) == 0)
    {
        s = s.substr(7);
    }
    Note(r, "nmea " + s);
}
void OnStatus(VnRequest* r, u32 status)
{
    Note(r, "status " + std::to_string(status));
}
void OnRelease(VnRequest* r)
{
    Note(r, "release");
}
void OnFix(VnRequest* r, const VN_FIX_STATUS* f)
{
    // The whole record is copied, so a check can read fields the journal line leaves out.
    RqHdlrTest::lastFix() = *f;
    Note(r, "fix v" + std::to_string(f->posValid) + " s" + std::to_string(f->fixSource));
}
void OnTimer(VnRequest* r, u32 ms)
{
    Note(r, "timer " + std::to_string(ms));
}
void OnCntin(VnRequest* r, u32 status, f64 offset, f64 unc)
{
    // The offset is scaled by 1e9 before printing: 12.5e-9 becomes "12.500000", with to_string's
    // six decimals.
    Note(r, "cntin " + std::to_string(status) + " " + std::to_string(offset * 1e9) + " " +
                std::to_string(unc));
}
void OnFactTest(VnRequest* r, const VnFactTestResult* rec)
{
    RqHdlrTest::factRecords().push_back(*rec);
    Note(r, "ft " + std::to_string(rec->state));
}
void OnRqdAsst(VnRequest* r, const VnPeRqdAsstData* rec)
{
    Note(r, "asst n=" + std::to_string(rec->ephCount));
}
void OnGpsData(VnRequest* r, u32 kind, const void* data)
{
    Note(r, "gps " + std::to_string(kind) + (data ? " rec" : " null"));
}
void OnMeas(VnRequest* r, const VnMeasReport* report)
{
    RqHdlrTest::lastReport() = *report;
    Note(r, "meas q" + std::to_string(report->quality) + " n" + std::to_string(report->count));
}
void OnSyncinTime(VnRequest* r, u32 event, const VnGpsTime* t)
{
    // A null time is journalled as 0.
    Note(r, "sytime " + std::to_string(event) + " " + std::to_string(t ? t->ms : 0));
}
void OnSyncinStatus(VnRequest* r, u32 event)
{
    Note(r, "systat " + std::to_string(event));
}
void OnSyncinPulse(VnRequest* r, u32 event, f64 chipTime)
{
    Note(r, "sypulse " + std::to_string(event) + " " + std::to_string(chipTime));
}

const char* const kSentences[] = {"$GPGGA*00\r\n", "$GPGSV*00\r\n", "$GPGSA*00\r\n",
                                  "$GPRMC*00\r\n"};
const u32 kKinds[] = {VNPE_NMEA_GGA, VNPE_NMEA_GSV, VNPE_NMEA_GSA, VNPE_NMEA_RMC};
} // namespace

RqHdlrTest::RqHdlrTest()
{
    // These stores are static and outlive each fixture, so they are emptied here. lastFix and
    // lastReport are not reset and keep the previous case's values until a callback overwrites
    // them.
    journal().clear();
    factRecords().clear();
    host.setTimeMs(kStartMs);
    time.SetCurentAsicLms(chip);
    bag.SetLinks({&time, &asst, &gen, &asst.m_osc, nullptr});
}

Journal& RqHdlrTest::journal()
{
    static Journal j;
    return j;
}

std::vector<VnFactTestResult>& RqHdlrTest::factRecords()
{
    static std::vector<VnFactTestResult> r;
    return r;
}

VN_FIX_STATUS& RqHdlrTest::lastFix()
{
    static VN_FIX_STATUS f;
    return f;
}

VnMeasReport& RqHdlrTest::lastReport()
{
    static VnMeasReport r;
    return r;
}

VnRequest* RqHdlrTest::prepare(VnRequest* r, char name)
{
    EXPECT_NE(r, nullptr);
    VnRequestImpl* impl = VnRequestImpl::From(r);
    // The start stamp is the host's current ms, kStartMs (70000) before any epoch.
    impl->m_startTimeMs = host.timeMs();
    // Name reads this value back in every callback.
    r->SetUserData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
    return r;
}

VnRequest* RqHdlrTest::start(VnRequest* r, char name, bool bare)
{
    prepare(r, name);
    VnRequestImpl* impl = VnRequestImpl::From(r);
    // Status and release are set even for bare requests; only the callbacks below depend on bare.
    impl->m_status = &OnStatus;
    impl->m_release = &OnRelease;
    if (!bare)
    {
        impl->m_nmea = &OnNmea;
        impl->m_fix = &OnFix;
        impl->m_timer = &OnTimer;
        impl->m_cntin = &OnCntin;
        impl->m_factTest = &OnFactTest;
        impl->m_rqdAsst = &OnRqdAsst;
        impl->m_gpsData = &OnGpsData;
        impl->m_meas = &OnMeas;
        impl->m_syncinTime = &OnSyncinTime;
        impl->m_syncinStatus = &OnSyncinStatus;
        impl->m_syncinPulse = &OnSyncinPulse;
    }
    EXPECT_TRUE(bag.AddRequest(r, chip));
    return r;
}

void RqHdlrTest::epoch(const VN_FIX_STATUS& fixIn, const VnPeMsmtMgr* msmt)
{
    // The chip and host clocks advance by the same 1000 ms before the time manager or bag sees the
    // epoch. The first epoch moves chip from 5000000 to 5001000 and host from 70000 to 71000.
    chip += kEpochMs;
    host.advanceMs(kEpochMs);
    time.SetCurentAsicLms(chip);
    VN_FIX_STATUS fix = fixIn;
    // The caller's fix is copied and restamped with the new chip ms, so one fix value can be
    // reused across epochs.
    fix.measTimeMs = chip;
    bag.SetTime(chip);
    for (u32 i = 0; i < 4; ++i)
    {
        // Kinds and sentences pair by index. Each sentence is 11 bytes, so the i16 length never
        // overflows.
        bag.OnNmea(kKinds[i], fix, kSentences[i], static_cast<i16>(std::strlen(kSentences[i])));
    }
    bag.SetFixStatus(fix);
    if (msmt)
    {
        bag.SetMeas(*msmt);
    }
    bag.Update();
}

void RqHdlrTest::epochs(u32 count, const VN_FIX_STATUS& fix)
{
    for (u32 i = 0; i < count; ++i)
    {
        epoch(fix);
    }
}

VN_FIX_STATUS RqHdlrTest::fixAt(bool valid) const
{
    VN_FIX_STATUS f;
    // Zeroing leaves every field but posValid at zero.
    std::memset(&f, 0, sizeof(f));
    f.posValid = valid ? 1 : 0;
    return f;
}

void RqHdlrTest::setTime(u32 uncUs)
{
    // Ties the fixture's week and kSow * 1000 = 302400000 ms of week to the current chip ms, with
    // uncUs as the uncertainty.
    time.SetCurentAsicLms(chip, static_cast<u16>(kWeek), kSow * 1000u, uncUs);
}

Journal RqHdlrTest::take(const std::string& prefix)
{
    Journal out;
    for (const std::string& line : journal())
    {
        // An empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0)
        {
            out.push_back(line);
        }
    }
    // Lines that did not match are discarded as well.
    journal().clear();
    return out;
}

} // namespace VnTest
