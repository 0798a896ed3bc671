// The RF front ends: the host names one in its settings, the measurement engine drives it.
#ifndef VNRFTYPE_H
#define VNRFTYPE_H

// RF front-end types, as the measurement engine interprets them.
enum VnRfType
{
    VN_RF_UNKNOWN = 0,
    VN_RF_DUNE7 = 1,
    VN_RF_KESTREL = 2,
    VN_RF_KR5200_ZR48 = 3,
    VN_RF_KR5200_HLVN = 4,
    VN_RF_DUNE7_HLVN = 5,
    VN_RF_KESTREL_HLVN = 6,
    VN_RF_KESTREL_EXT_LNA = 7,
};

#endif // VNRFTYPE_H
