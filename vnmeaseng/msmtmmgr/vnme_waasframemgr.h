// SBAS frame manager: slides over one SBAS satellite's decoded bits (250 per report), finds
// message boundaries by the rotating preamble and the CRC-24Q, undoes inverted polarity, and
// hands each message to the position engine (VnPeIf::SetWaasData).
#ifndef VNME_WAASFRAMEMGR_H
#define VNME_WAASFRAMEMGR_H

#include "vntypes.h"
#include "vnwaasmsg.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"

class VnPeIf;

class VnMeWaasFrameMgr
{
public:
    enum
    {
        kMessageBits = 250,
        kPreambleBits = 8,
        kTypeWithTime = 9, // the GEO navigation message: the satellite is ready for use
    };

    VnMeWaasFrameMgr();

    void SetPeIf(VnPeIf* pe) { m_pe = pe; }
    // True when a message of type 9 was found in this report.
    bool AddBits(const VnMeNavBits& report);
    // The 250 steps of the slide over the current input.
    void Search();

    bool Found() const { return m_found != 0; }
    u8 MessageType() const { return m_type; }
    u8 SvId() const { return m_svId; }
    const u32* Message() const { return m_msgOut; }

private:
    // Polarity of a boundary in the window: 0 none, 1 upright, -1 inverted.
    int BoundaryPolarity() const;
    void ShiftOneBit();
    void WriteRecord(const VnMeNavBits& report) const;

    u32 m_msgOut[VnMeWaasMsg::kWords];
    u32 m_window[VnMeWaasMsg::kWords];
    u32 m_nextPreamble;
    u32 m_input[VnMeWaasMsg::kWords];
    u8 m_svId;
    u8 m_type;
    u8 m_found;
    VnPeIf* m_pe;
};

// CRC-24Q (polynomial 0x1864CFB) over the first n bits of words, most significant first.
u32 VnMeCrc24q(const u32* words, u32 bits);

#endif // VNME_WAASFRAMEMGR_H
