#pragma once

// The request machine with its CNTIN manager over the standard stores, a recording measurement
// engine, filter and NV storage, and requests whose callbacks write one journal:
//
//     ReqSmTest: sm.StartRequest(periodic()); sm.MeIsOn(); runAt(11000);
//     EXPECT_EQ(journal, Journal({"status P 0", "me TurnAsicOn", ...}));
//
// Requests are named by a letter in their user data; their memory goes back through a free
// function that writes "free X" before it releases the block.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/engine/MeasSetBuilder.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnme_if.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/instance/vnpe_std_members.h"
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/poscomp/vnpe_fixrecord.h"
#include "vnposeng/req_mgr/vnpe_reqsm.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnTest
{

using Journal = std::vector<std::string>;

// Where every fake writes; one per test.
Journal& TheJournal();

class RecordingMeIf : public VnMeIf
{
public:
    void SetRfDb(u32 db) override { Note("SetRfDb", db); }
    void SetPadNum(u8 pad) override { Note("SetPadNum", pad); }
    void SetHlvnRFSettings(u32 a, u8 b, u32 c) override { Note("SetHlvnRFSettings", a, b, c); }
    void SetEcpuRefClockParams(u32 hz) override { Note("SetEcpuRefClockParams", hz); }
    void SetCntInClockParams(u32 hz, u16 ppb, u16 ms) override
    {
        Note("SetCntInClockParams", hz, ppb, ms);
    }
    void SetRefClockParams(u32 hz, u16 a, u16 b) override { Note("SetRefClockParams", hz, a, b); }
    void SetRfType(u32 type) override { Note("SetRfType", type); }
    void ProcessAsicData(const u8*, i16) override {}
    bool TurnAsicOn() override { return Note("TurnAsicOn"); }
    void AsicToStandby() override { Note("AsicToStandby"); }
    bool SetSignalAiding(const VnMeSigAid& list) override
    {
        sigAids.push_back(list);
        return Note("SetSignalAiding", list.count, list.count ? list.sv[0].svId : 0,
                    list.count ? list.sv[0].flags : 0);
    }
    bool SetSatAiding(const VnMeSatAiding* aiding) override
    {
        satAids.push_back(*aiding);
        return Note("SetSatAiding");
    }
    void SetBitAiding(const VnMeBitAid& aid) override { bitAids.push_back(aid); }
    void SetPpsAiding(u8 on, f64 timeMs, f64 delay, f64 period) override
    {
        pps.push_back({static_cast<f64>(on), timeMs, delay, period});
    }
    void SetPps(u8, f64, f64) override {}
    void DataBurstCtrl(u8) override {}
    void Set1HzPhaseMs(f64 ms) override { phases.push_back(ms); }
    void SetUserDynamics(u16, f32) override {}
    void SetOscOffsAiding(u32 ms, f64 offset, f64 unc) override
    {
        oscAids.push_back({static_cast<f64>(ms), offset, unc});
    }
    void SetCorrOffsAiding(u32, const VnMeStartTime&, const VnMeCorrTime&) override {}
    void SetRtc(u32, u32, u16, u8, u8) override {}
    bool MeasureCNTIN(u8 on) override { return Note("MeasureCNTIN", on); }
    bool armSYNCIN(u8 on) override { return Note("armSYNCIN", on); }
    bool MeasureRefTime() override
    {
        ++refTimes;
        return true;
    }
    bool SetPowerState(u32 state) override { return Note("SetPowerState", state); }
    void EnableQuarnMode(u8 on) override { Note("EnableQuarnMode", on); }

    // What the epochs sent, in order.
    std::vector<VnMeSigAid> sigAids;
    std::vector<VnMeSatAiding> satAids;
    std::vector<VnMeBitAid> bitAids;
    std::vector<std::array<f64, 4>> pps; // enable, time, delay, period
    std::vector<f64> phases;
    std::vector<std::array<f64, 3>> oscAids; // time, offset, uncertainty
    int refTimes = 0;

private:
    template <typename... A> bool Note(const char* name, A... args)
    {
        std::string line = std::string("me ") + name;
        const unsigned long values[] = {0ul, static_cast<unsigned long>(args)...};
        for (std::size_t i = 1; i <= sizeof...(args); ++i)
        {
            line += (i == 1 ? "(" : ",") + std::to_string(values[i]);
        }
        if (sizeof...(args))
        {
            line += ")";
        }
        TheJournal().push_back(line);
        return true;
    }
};

// A scripted filter: each epoch hands the next scripted fix record (the last one again once the
// script runs out; none: the defaults) to the fix-status builder.
class RecordingFilter : public VnPeReqFilterIf
{
public:
    bool ComputeFix(VnPeReqBag&, VnPeMsmtMgr&) override
    {
        TheJournal().push_back("filter ComputeFix");
        ++fixes;
        VnPeFixRecord record = VnPeFixRecord();
        if (!script.empty())
        {
            record = script.front();
            if (script.size() > 1)
            {
                script.erase(script.begin());
            }
        }
        return fixStatus ? fixStatus->Update(record) : false;
    }
    void SetCommonReqParms(const VnPeCommonReqParms& p) override
    {
        TheJournal().push_back("filter parms " + std::to_string(p.m_sAccuracyMaskM) + " " +
                               std::to_string(p.m_sRespTimeSec) + " " +
                               std::to_string(p.m_singleShot));
    }
    VnSet GetNeedBitSvSet() override { return needBits; }
    void EnterPowerSave(u8 on) override
    {
        TheJournal().push_back("filter EnterPowerSave " + std::to_string(on));
    }
    VnSet needBits;
    VnPeFixStatus* fixStatus = nullptr;
    std::vector<VnPeFixRecord> script;
    int fixes = 0;
};

// Every hand-out to the request handlers, as journal lines ("fan nmea 1 $GPGGA,...").
class RecordingFanOut : public VnPeReqFanOutIf
{
public:
    void SetTime(u32 ms) override { Note("time " + std::to_string(ms)); }
    void LogLeading() override { Note("leading"); }
    void SetFixStatus(const VN_FIX_STATUS& f) override
    {
        Note("fix " + std::to_string(f.posValid));
    }
    void SetHostFixStatus(const VN_FIX_STATUS& f) override
    {
        Note("hostfix " + std::to_string(f.latitude));
    }
    void OnNmea(u32 kind, const VN_FIX_STATUS&, const char* text, i16 length) override
    {
        sentences.push_back(std::to_string(kind) + " " + std::string(text, length));
        Note("nmea " + std::to_string(kind) + " " + std::string(text, 6));
    }
    void SetMeas(const VnPeMsmtMgr&) override { Note("meas"); }
    void SetPfm(const VnPePfmReport&) override { Note("pfm"); }
    void SetDataSubFrame(const VnNavSubFrame&) override { Note("subframe"); }
    void SetSyncinEvent(u32 e, f64) override { Note("syncin " + std::to_string(e)); }
    void SetGpsTime(const VnGpsTime& t, u32 d) override
    {
        Note("gpstime " + std::to_string(t.ms) + " " + std::to_string(d));
    }
    std::vector<std::string> sentences;
    bool journal = true;

private:
    void Note(const std::string& line)
    {
        if (journal)
        {
            TheJournal().push_back("fan " + line);
        }
    }
};

// The instance's re-reads: each answers the bytes it is told to.
class RecordingReads : public VnPeStoredReadsIf
{
public:
    u32 ReadXeo() override
    {
        TheJournal().push_back("read xeo");
        return xeoBytes;
    }
    u32 ReadNv() override
    {
        TheJournal().push_back("read nv");
        return nvBytes;
    }
    u32 xeoBytes = 0;
    u32 nvBytes = 0;
};

class WalkingDynamics : public VnPeDynamicsIf
{
public:
    i32 GetDynamicsModel() const override { return 0; }
};

class CountingNv : public VnPeNvIf
{
public:
    void WriteNow() override { ++writes; }
    void SetDataToIgnore(u32) override {}
    VnNvStorageReader* BeginRead() override { return nullptr; }
    u32 EndRead() override { return 0; }
    u32 Status() override { return 0; }
    int writes = 0;
};

// The request machine and the CNTIN manager, built as the instance builds them.
struct ReqSmPair
{
    ReqSmPair(const VnReqSmLinks& links, VnEventPump* pump, VnPeEngineCallBacks* cb)
        : sm(WithCntin(links, &cntin)), cntin(pump, &sm, cb)
    {
    }
    static VnReqSmLinks WithCntin(VnReqSmLinks links, VnPeCntinMgr* cntin)
    {
        links.cntin = cntin;
        return links;
    }
    VnReqSm sm;
    VnPeCntinMgr cntin;
};

class ReqSmTest : public EngineTest
{
public: // the case tables' steps call the helpers
    ReqSmTest();
    ~ReqSmTest() override;

    // Builds the machines (again); the old ones are destroyed first.
    void build(bool withMe = true);
    VnReqSm& sm() { return pair->sm; }
    VnPeCntinMgr& cntin() { return pair->cntin; }
    // Sets the host clock and runs the pump.
    void runAt(u32 ms);
    // Runs the pump every second from the current time up to ms.
    void runUntil(u32 ms);

    // Requests named by letter.
    VnRequest* periodic(char name, u32 periodMs = 1000);
    VnRequest* singleShot(char name, u16 timeoutS, u32 accuracyM);
    VnRequest* queryCntin(char name);
    VnRequest* factoryTest(char name, u16 prn);
    VnRequest* querySyncin(char name);
    VnRequest* timerReq(char name, u32 periodMs);
    VnRequest* queryRqdAsst(char name);
    VnRequest* named(VnRequest* r, char name);

    bool logHas(const std::string& text) const;
    Journal take(); // the journal so far, emptied
    bool inState(VnStateHandler s) { return sm().IsIn(s); }

    VnEventPump pump;
    VnSettingsImpl settings;
    VnPeStdMembers stores{&settings};
    // The epochs' measurement set: empty unless a test fills it.
    MeasSetBuilder measSet{0};
    WalkingDynamics dynamics;
    VnPeFixStatus fixStatus{&stores.m_rangeAid, &stores.m_time, &stores.m_asst.m_osc, &dynamics};
    RecordingFilter filter;
    RecordingReads reads;
    CountingNv nv;
    RecordingMeIf me;
    VnPeEngineCallBacks callbacks;
    u32 chipDead = 0;
    std::unique_ptr<ReqSmPair> pair;
};

} // namespace VnTest
