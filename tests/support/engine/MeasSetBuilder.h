#pragma once

// Measurement sets as the measurement engine hands them to the position engine, written satellite
// by satellite:
//
//     VnTest::MeasSetBuilder set(120000);               // the epoch's chip ms
//     set.Sat(5).RxTime(0.0712).Doppler(-1.2e-6).Level(-128.0f);
//     set.Sat(9).Flags(VN_MEAS_CL | VN_MEAS_STL).RxTime(345600.0671);
//     table.SetMeas(set.Get(), 32);
//
// A new entry has a valid code peak, signal strength and epoch count (CL, SS, EP), -130 dBm,
// uncertainties of 10 m and 1 ppb, and the end marker follows the last entry. The set lives in the
// builder: keep the builder while the set is in use.

#include <gtest/gtest.h>

#include "vnmeas.h"

namespace VnTest
{

class MeasSetBuilder
{
public:
    // Flags of a new entry.
    static constexpr u32 kDefaultFlags = VN_MEAS_CL | VN_MEAS_SS | VN_MEAS_EP;
    static constexpr f32 kDefaultLevelDbm = -130.0f;
    // 10 m of range in seconds, and 1 ppb.
    static constexpr f64 kDefaultRxTimeUnc = 10.0 / 299792458.0;
    static constexpr f64 kDefaultDopplerUnc = 1e-9;

    class Entry
    {
    public:
        explicit Entry(VnMeasSv& sv) : m_sv(sv) {}
        Entry& RxTime(f64 s)
        {
            m_sv.rxTime = s;
            return *this;
        }
        Entry& RxTimeUnc(f64 s)
        {
            m_sv.rxTimeUnc = s;
            return *this;
        }
        Entry& Doppler(f64 fraction)
        {
            m_sv.doppler = fraction;
            return *this;
        }
        Entry& DopplerUnc(f64 fraction)
        {
            m_sv.dopplerUnc = fraction;
            return *this;
        }
        Entry& Carrier(f64 m)
        {
            m_sv.carrierPhase = m;
            return *this;
        }
        Entry& Flags(u32 flags)
        {
            m_sv.flags = flags;
            return *this;
        }
        Entry& Level(f32 dbm)
        {
            m_sv.strength = dbm;
            return *this;
        }
        Entry& EpochCount(u32 ms)
        {
            m_sv.epochCount = ms;
            return *this;
        }
        Entry& Detail(u32 detail)
        {
            m_sv.detail = detail;
            return *this;
        }
        VnMeasSv& Raw() { return m_sv; }

    private:
        VnMeasSv& m_sv;
    };

    explicit MeasSetBuilder(u32 lms)
    {
        m_meas.Clear();
        m_meas.time = lms;
    }

    // Appends a satellite; at most 23, the last entry being the end marker.
    Entry Sat(u16 svId)
    {
        if (m_count >= VnMeas::kEntries - 1)
        {
            ADD_FAILURE() << "a measurement set holds at most " << VnMeas::kEntries - 1
                          << " satellites";
            return Entry(m_meas.sv[m_count]);
        }
        VnMeasSv& sv = m_meas.sv[m_count++];
        sv.Reset(svId);
        sv.flags = kDefaultFlags;
        sv.strength = kDefaultLevelDbm;
        sv.rxTimeUnc = kDefaultRxTimeUnc;
        sv.dopplerUnc = kDefaultDopplerUnc;
        return Entry(sv);
    }

    u32 Count() const { return m_count; }
    const VnMeas& Get() const { return m_meas; }
    // For sets the measurement engine would not send (entries past the end marker).
    VnMeas& Raw() { return m_meas; }

private:
    VnMeas m_meas;
    u32 m_count = 0;
};

} // namespace VnTest
