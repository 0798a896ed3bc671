// NMEA 0183 output of one epoch: the standard sentences GGA, GSV (one page per call), GSA and RMC
// built from the fix status in that order by Next, and the proprietary $PVNOR sentences, one
// builder each. Every builder writes into the caller's buffer, appends "*hh" CR LF and a zero,
// and returns the length with those 5 bytes; 0 (an empty string) when there is nothing to send
// or the sentence does not fit.
#ifndef VNPE_NMEAGEN_H
#define VNPE_NMEAGEN_H

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"

class VnPeNmeaText;
class VnPeMsmtMgr;
struct VnPePfmReport;

// Sentence kinds of Next, also the generator's sentence bits; the proprietary ones are kind 0.
enum VnPeNmeaKind
{
    VNPE_NMEA_OTHER = 0,
    VNPE_NMEA_GGA = 1,
    VNPE_NMEA_GSV = 2,
    VNPE_NMEA_GSA = 4,
    VNPE_NMEA_RMC = 8,
};

class VnPeNmeaGen
{
public:
    enum
    {
        kGsvMax = 12,    // satellites GSV lists
        kGsvPerPage = 4, // satellites per GSV page
        kGsaFields = 12, // PRN fields of GSA
        kSatMax = 14,    // satellites SAT lists (the fix status's table)
        kAllKinds = 15,  // the standard sentence bits
    };

    VnPeNmeaGen() { Begin(); }

    void Begin();
    // The next standard sentence of the epoch and its kind; 0 once all are out. The length goes
    // to *length when given (0 for an empty GSV).
    u32 Next(const VN_FIX_STATUS& fix, char* buffer, u32 size, u32* length = 0);
    bool IsDone() const { return m_done != 0; }

    static u32 BuildGga(const VN_FIX_STATUS& fix, char* buffer, u32 size);
    static u32 BuildGsa(const VN_FIX_STATUS& fix, char* buffer, u32 size);
    static u32 BuildRmc(const VN_FIX_STATUS& fix, char* buffer, u32 size);
    // GSV page `page` (0-based); *pages receives the page count (0: empty string).
    static u32 BuildGsv(const VN_FIX_STATUS& fix, u32 page, char* buffer, u32 size, u32* pages);

    static u32 BuildFix(u32 elapsedMs, char* buffer, u32 size);
    static u32 BuildRid(char* buffer, u32 size);
    static u32 BuildSio(const VnPePfmReport& pfm, char* buffer, u32 size);
    static u32 BuildPfm(const VnPePfmReport& pfm, char* buffer, u32 size);
    static u32 BuildFts(const VnFactTestResult& result, char* buffer, u32 size);
    // The table's measured satellites with their Doppler.
    static u32 BuildSvd(const VnPeMsmtMgr& table, char* buffer, u32 size);
    static u32 BuildSta(const VN_FIX_STATUS& fix, char* buffer, u32 size);
    static u32 BuildSat(const VN_FIX_STATUS& fix, char* buffer, u32 size);

    // SVD's entries, (id, Doppler fraction) in ascending id order; what fits is listed.
    static u32 BuildSvdList(const u16* ids, const f64* dopplers, u32 count, char* buffer, u32 size);

private:
    u32 m_bit;  // current sentence bit
    u32 m_page; // GSV page
    u8 m_done;
};

#endif // VNPE_NMEAGEN_H
