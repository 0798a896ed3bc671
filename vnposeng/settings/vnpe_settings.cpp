// Engine settings: defaults, setters, the dump lines and the settings record.
#include "vnposeng/settings/vnpe_settings.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_xeorsa.h"

// Module name passed to VN_ASSERT in this file.
static const char kModule[] = "vnpe_settings";

namespace
{
const VnLogLevel kDumpLevel = LOG_VNLAPI + LOG_INFO;
// Indexed by the oscillator-kind value; NameOf gives "?" outside the table.
const char* const kOscNames[] = {"UNKN", "OCXO", "GSM", "TCXO"};
const char* const kSbasNames[] = {"disabled", "low", "high"};
// Far-start defaults, copied in by the constructor and replaced whole by SetFarStartSettings.
const u32 kDefaultFarStart[VnSettingsImpl::kFarStartValues] = {10800, 180, 45, 2};

template <typename T, u32 N> const char* NameOf(const char* const (&names)[N], T value)
{
    // The cast to u32 sends negative enum values out of range too, so they also print "?".
    return static_cast<u32>(value) < N ? names[value] : "?";
}

u32 Ppb(f64 fraction)
{
    // Rounds a fractional uncertainty to whole ppb: 2e-6 gives 2000 and 1e-7 gives 100.
    return static_cast<u32>(fraction * 1e9 + 0.5);
}

bool IsHlvn(u32 rfType)
{
    return rfType == VN_RF_KR5200_HLVN || rfType == VN_RF_DUNE7_HLVN ||
           rfType == VN_RF_KESTREL_HLVN;
}
} // namespace

// The oscillator values start as plan 0's entry, with the 10 MHz reference that plan 0 leaves in
// place.
VnSettingsImpl::VnSettingsImpl()
    : m_freqPlan(0), m_rfType(VN_RF_DUNE7), m_rfAttDb(VN_RF_ATT_DISABLED), m_oscKind(VN_OSC_TCXO),
      m_sbasMode(VN_SBAS_HIGH), m_oscHz(10000000), m_oscUnc(2e-6), m_refHz(10000000),
      m_refUnc(1e-7), m_refPresent(0), m_cntinParam(2000), m_logFacMask(7), m_logPriMask(255),
      m_flagA(1), m_flagB(1), m_padNum(0), m_hlvnWildBase(0), m_hlvnClockDiv(0), m_hlvnRefHz(0),
      m_farStartEnable(1), m_nvWritePeriodMs(0), m_xeoKeySet(0)
{
    // The key stays all zero, with m_xeoKeySet 0, until SetXeoKey is called.
    std::memset(m_xeoKey, 0, sizeof(m_xeoKey));
    m_features.Add(0);
    for (u32 i = 0; i < kFarStartValues; ++i)
    {
        m_farStart[i] = kDefaultFarStart[i];
    }
}

VnSettingsImpl::~VnSettingsImpl()
{
    // The key bytes are wiped before the object's memory is released.
    VnPeWipe(m_xeoKey, sizeof(m_xeoKey));
}

void VnSettingsImpl::SetXeoKey(const u8 key[8], const u8 iv[8])
{
    // The buffer holds the 8 key bytes and then the 8 IV bytes, so it must be at least 16 bytes.
    std::memcpy(m_xeoKey, key, 8);
    std::memcpy(m_xeoKey + 8, iv, 8);
    m_xeoKeySet = 1;
}

void VnSettingsImpl::SetFreqPlan(u32 plan)
{
    const VnFreqPlanEntry* entry = VnFreqPlanLookup(plan);
    m_freqPlan = plan; // stored even when the plan has no entry
    VN_ASSERT(kModule, entry != 0);
    m_oscHz = entry->oscHz;
    m_oscUnc = entry->oscUnc;
    m_refUnc = entry->refUnc;
    m_refPresent = entry->refPresent;
    // Every plan sets the oscillator kind to TCXO, overriding any earlier kind.
    m_oscKind = VN_OSC_TCXO;
    // A plan with no reference keeps the last reference frequency: plan 13 after plan 24 leaves 10
    // MHz.
    if (entry->refHz != 0)
    {
        m_refHz = entry->refHz;
    }
}

void VnSettingsImpl::SetHlvnRFSettings(u32 wildBase, u8 clockDiv, u32 refHz)
{
    m_hlvnWildBase = wildBase;
    m_hlvnClockDiv = clockDiv;
    m_hlvnRefHz = refHz;
}

void VnSettingsImpl::SetFeature(u32 bit, u8 on)
{
    if (on)
    {
        m_features.Add(bit);
    }
    else
    {
        m_features.Remove(bit);
    }
}

void VnSettingsImpl::SetFarStartSettings(u8 enable, u32 v1, u32 v2, u32 v3, u32 v4)
{
    m_farStartEnable = enable;
    m_farStart[0] = v1;
    m_farStart[1] = v2;
    m_farStart[2] = v3;
    m_farStart[3] = v4;
}

void VnSettingsImpl::GetFarStartSettings(u8& enable, u32& v1, u32& v2, u32& v3, u32& v4) const
{
    enable = m_farStartEnable;
    v1 = m_farStart[0];
    v2 = m_farStart[1];
    v3 = m_farStart[2];
    v4 = m_farStart[3];
}

void VnSettingsImpl::Dump() const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kDumpLevel))
    {
        return;
    }
    log->Printf(kDumpLevel, "SetLogFacMask(0x%08lX)\n", static_cast<unsigned long>(m_logFacMask));
    log->Printf(kDumpLevel, "SetLogPriMask(0x%08lX)\n", static_cast<unsigned long>(m_logPriMask));
    // Frequencies print in whole kHz and uncertainties in ppb. The defaults print
    // 10000,2000,100,-,10000,TCXO.
    log->Printf(kDumpLevel, "VN_RF_TYPE(%d) VN_FREQ_PLAN(%d) - %lu,%ld,%ld,%c,%lu,%s, %d dB\n",
                static_cast<int>(m_rfType), static_cast<int>(m_freqPlan),
                static_cast<unsigned long>(m_oscHz / 1000), static_cast<long>(Ppb(m_oscUnc)),
                static_cast<long>(Ppb(m_refUnc)), m_refPresent ? 'G' : '-',
                static_cast<unsigned long>(m_refHz / 1000), NameOf(kOscNames, m_oscKind),
                static_cast<int>(m_rfAttDb));
    // The three RF lines appear only for the three HLVN RF types.
    if (IsHlvn(m_rfType))
    {
        log->Printf(kDumpLevel, "RF wild base(0x%08lX)\n",
                    static_cast<unsigned long>(m_hlvnWildBase));
        log->Printf(kDumpLevel, "RF clock div(%d)\n", static_cast<int>(m_hlvnClockDiv));
        // Through i32: the text must not depend on the width of long.
        log->Printf(kDumpLevel, "RF ref freq(%ld)\n",
                    static_cast<long>(static_cast<i32>(m_hlvnRefHz)));
    }
    log->Printf(kDumpLevel, "FeatureSet ");
    m_features.Print(kDumpLevel);
    log->Printf(kDumpLevel, "\n");
    log->Printf(kDumpLevel, "SBAS %s\n", NameOf(kSbasNames, m_sbasMode));
}

void VnSettingsImpl::WriteRecord() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    // Layout: plan, flag A, flag B and membership of feature 3, each as an i32; ReadRecord reads
    // them back in this order.
    VnSlogRecord record(VN_SLOG_ST, kRecordVersion);
    record.PutI32(static_cast<i32>(m_freqPlan));
    record.PutI32(m_flagA ? 1 : 0);
    record.PutI32(m_flagB ? 1 : 0);
    // Written as feature 3 but applied on reading through SetFeature8.
    record.PutI32(m_features.IsMember(3) ? 1 : 0);
    record.Emit(0);
}

void VnSettingsImpl::ReadRecord(VnSlogRecord& record)
{
    const u8 version = record.Version();
    // A record newer than this code's layout trips the assertion.
    VN_ASSERT(kModule, version <= kRecordVersion);
    record.SkipVersion();
    const i32 plan = record.GetI32();
    // Fields missing from older versions read as 0 placeholders, which are never applied.
    const i32 flagA = version >= 2 ? record.GetI32() : 0;
    const i32 flagB = version >= 2 ? record.GetI32() : 0;
    const i32 feature8 = version >= 3 ? record.GetI32() : 0;
    // A record shorter than its version's layout is damaged stored input: take nothing of it.
    if (record.HasReadError())
    {
        return;
    }
    // Only the plan number is restored; the plan's oscillator and reference values are not
    // reapplied here.
    m_freqPlan = static_cast<u32>(plan);
    if (version >= 2)
    {
        m_flagA = flagA != 0 ? 1 : 0;
        m_flagB = flagB != 0 ? 1 : 0;
    }
    if (version >= 3)
    {
        SetFeature8(feature8 != 0 ? 1 : 0);
    }
}
