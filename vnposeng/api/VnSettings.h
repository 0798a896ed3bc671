// The settings the host fills in its configure callback: RF front end, frequency plan, log masks
// and features. The engine reads them after the callback returns.
#ifndef VNSETTINGS_H
#define VNSETTINGS_H

#include "vntypes.h"
#include "vnrftype.h"

// RF attenuation in dB.
enum VnRfAtt
{
    VN_RF_ATT_DISABLED = 0,
    VN_RF_ATT_3DB = 3,
    VN_RF_ATT_6DB = 6,
    VN_RF_ATT_9DB = 9,
    VN_RF_ATT_12DB = 12,
    VN_RF_ATT_15DB = 15,
    VN_RF_ATT_18DB = 18,
};

enum VnOscKind
{
    VN_OSC_UNKN = 0,
    VN_OSC_OCXO = 1,
    VN_OSC_GSM = 2,
    VN_OSC_TCXO = 3,
};

enum VnSbasMode
{
    VN_SBAS_DISABLED = 0,
    VN_SBAS_LOW = 1,
    VN_SBAS_HIGH = 2,
};

// Frequency plans by the names the host's configuration uses.
enum VnFreqPlan
{
    FRQ_PLAN_10MHZ_2PPM = 0,
    FRQ_PLAN_12MHZ_2PPM,
    FRQ_PLAN_13MHZ_2PPM,
    FRQ_PLAN_14_4MHZ_2PPM,
    FRQ_PLAN_15_36MHZ_2PPM,
    FRQ_PLAN_16_2MHZ_2PPM,
    FRQ_PLAN_16_367667MHZ_2PPM,
    FRQ_PLAN_16_369MHZ_2PPM,
    FRQ_PLAN_16_8MHZ_2PPM,
    FRQ_PLAN_19_2MHZ_2PPM,
    FRQ_PLAN_19_68MHZ_2PPM,
    FRQ_PLAN_19_8MHZ_2PPM,
    FRQ_PLAN_20MHZ_2PPM,
    FRQ_PLAN_26MHZ_2PPM,
    FRQ_PLAN_33_6MHZ_2PPM,
    FRQ_PLAN_38_4MHZ_2PPM,
    FRQ_PLAN_52MHZ_2PPM,
    FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB,
    FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB,
    FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB,
    FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB,
    FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB,
    FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB,
    FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB,
    FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB,
    FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB,
    FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB,
    FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB,
    FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB,
    FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB,
    FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB,
    FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB,
    FRQ_PLAN_16_8MHZ_500PPB_10MHZ_300PPB,
    VN_FREQ_PLAN_COUNT = 39, // plan 38 has no name
};

class VnSettings
{
public:
    virtual ~VnSettings() {}

    virtual void SetRfType(u32 type) = 0;
    virtual void SetFreqPlan(u32 plan) = 0;
    virtual void SetRfAtt(u32 db) = 0;
    virtual void SetPadNum(u8 pad) = 0;
    virtual void SetHlvnRFSettings(u32 wildBase, u8 clockDiv, u32 refHz) = 0;
    virtual void SetLogFacMask(u32 mask) = 0;
    virtual void SetLogPriMask(u32 mask) = 0;
    virtual void SetFeature1(u8 on) = 0;
    virtual void SetFeature2(u8 on) = 0;
    virtual void SetFeature4(u8 on) = 0; // the measurement engine's Quarn mode
    virtual void SetFeature8(u8 on) = 0;
    virtual void SetFarStartSettings(u8 enable, u32 v1, u32 v2, u32 v3, u32 v4) = 0;
    virtual void SetNvWritePeriod(u32 ms) = 0; // 0: no periodic write
    // The installation's 8-byte DES key and 8-byte vector that open the engine's public key for
    // enciphered predicted-orbit files; without it such files are refused.
    virtual void SetXeoKey(const u8 key[8], const u8 iv[8]) = 0;
};

#endif // VNSETTINGS_H
