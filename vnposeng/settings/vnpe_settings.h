// Engine settings: created at every load, filled by the host's configure callback through the
// interface, then logged and read directly by the engine.
#ifndef VNPE_SETTINGS_H
#define VNPE_SETTINGS_H

#include "vntypes.h"
#include "vnposeng/api/VnSettings.h"
#include "vnset.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

// Clock values of one frequency plan; a reference frequency of 0 keeps the current one.
struct VnFreqPlanEntry
{
    u32 oscHz;
    f64 oscUnc;
    u32 refHz;
    f64 refUnc;
    u8 refPresent;
};

// The plan's entry, null for an unknown plan.
const VnFreqPlanEntry* VnFreqPlanLookup(u32 plan);

class VnSettingsImpl : public VnSettings
{
public:
    enum
    {
        kRecordVersion = 3,
        kFarStartValues = 4,
    };

    VnSettingsImpl();
    ~VnSettingsImpl() override;

    void SetRfType(u32 type) override { m_rfType = type; }
    void SetFreqPlan(u32 plan) override;
    void SetRfAtt(u32 db) override { m_rfAttDb = db; }
    void SetPadNum(u8 pad) override { m_padNum = pad; }
    void SetHlvnRFSettings(u32 wildBase, u8 clockDiv, u32 refHz) override;
    void SetLogFacMask(u32 mask) override { m_logFacMask = mask; }
    void SetLogPriMask(u32 mask) override { m_logPriMask = mask; }
    void SetFeature1(u8 on) override { SetFeature(0, on); }
    void SetFeature2(u8 on) override { SetFeature(1, on); }
    void SetFeature4(u8 on) override { SetFeature(2, on); }
    void SetFeature8(u8 on) override { SetFeature(3, on); }
    void SetFarStartSettings(u8 enable, u32 v1, u32 v2, u32 v3, u32 v4) override;
    void SetNvWritePeriod(u32 ms) override { m_nvWritePeriodMs = ms; }
    void SetXeoKey(const u8 key[8], const u8 iv[8]) override;

    void GetFarStartSettings(u8& enable, u32& v1, u32& v2, u32& v3, u32& v4) const;
    // The version banner is the engine's; this logs one line per group at level 6.
    void Dump() const;
    // The settings record (type 16) to the log, when records are on.
    void WriteRecord() const;
    // Key then vector (16 bytes), null when the host set none. Never logged nor recorded.
    const u8* XeoKey() const { return m_xeoKeySet ? m_xeoKey : nullptr; }
    // Reads a settings record of layout version 1..3; the plan is stored without its table.
    void ReadRecord(VnSlogRecord& record);

    // Read directly by the engine.
    u32 m_freqPlan;
    u32 m_rfType;
    u32 m_rfAttDb;
    u32 m_oscKind;
    u32 m_sbasMode;
    u32 m_oscHz;
    f64 m_oscUnc;
    u32 m_refHz;
    f64 m_refUnc;
    u8 m_refPresent;
    u16 m_cntinParam;
    u32 m_logFacMask;
    u32 m_logPriMask;
    VnSet m_features;
    u8 m_flagA;
    u8 m_flagB;
    u8 m_padNum;
    u32 m_hlvnWildBase;
    u8 m_hlvnClockDiv;
    u32 m_hlvnRefHz;
    u8 m_farStartEnable;
    u32 m_farStart[kFarStartValues];
    u32 m_nvWritePeriodMs;

private:
    void SetFeature(u32 bit, u8 on);

    u8 m_xeoKey[16];
    u8 m_xeoKeySet;
};

#endif // VNPE_SETTINGS_H
