// Subframe 4 page 18 (ionosphere and GPS-UTC parameters): its layout, and the store shape that
// the ionosphere and UTC managers share: which PRNs may be trusted for page 18, and validity.
#ifndef VNPE_PAGE18_H
#define VNPE_PAGE18_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"

// Fields of page 18, in the order of the broadcast words.
enum VnPePage18Field
{
    VNPE_P18_ALPHA0,
    VNPE_P18_ALPHA1,
    VNPE_P18_ALPHA2,
    VNPE_P18_ALPHA3,
    VNPE_P18_BETA0,
    VNPE_P18_BETA1,
    VNPE_P18_BETA2,
    VNPE_P18_BETA3,
    VNPE_P18_A1,
    VNPE_P18_A0,
    VNPE_P18_TOT,
    VNPE_P18_WNT,
    VNPE_P18_DTLS,
    VNPE_P18_WNLSF,
    VNPE_P18_DN,
    VNPE_P18_DTLSF,
    VNPE_P18_COUNT,
};

// Raw (sign-extended) fields of page 18; word n is words[n - 1].
void VnPePage18Raw(const u32 words[10], i32 raw[VNPE_P18_COUNT]);
// Data bits (29..6) of word n rebuilt from raw fields; word 3 carries data ID and SV ID 56.
u32 VnPePage18Word(const i32 raw[VNPE_P18_COUNT], u32 word);
f64 VnPePage18Value(u32 field, i32 raw);
i32 VnPePage18RawOf(u32 field, f64 value, bool round);

class VnPePage18Store : public VnPeSubframeSink
{
public:
    enum
    {
        kPage18SvId = 56,
    };

    // Subframe 1 tells which PRNs are healthy, subframe 5 ends the frame, and a page 18 of
    // subframe 4 from a healthy PRN is decoded.
    void SetSubframe(const VnNavSubFrame& subframe) override;
    void Clear() { m_valid = 0; }
    bool IsValid() const { return m_valid != 0; }

protected:
    // The store decodes words 3 and first..last of page 18.
    VnPePage18Store(u32 firstWord, u32 lastWord);
    ~VnPePage18Store() override {}

    // Stores the fields as raw values, then becomes valid and logs its record.
    void Take(const i32 raw[VNPE_P18_COUNT]);
    virtual void Store(const i32 raw[VNPE_P18_COUNT]) = 0;
    virtual void LogRecord() const = 0;

    u8 m_valid;

private:
    VnSet m_healthy;
    u8 m_firstWord;
    u8 m_lastWord;
};

#endif // VNPE_PAGE18_H
