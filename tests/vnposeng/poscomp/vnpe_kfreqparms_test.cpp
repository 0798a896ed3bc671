// Record 18: the leading request's parameters as the filter's module lays them out, and the
// readers of every layout version.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/engine/FakeHost.h"
#include "vnposeng/asstmgr/vnpe_asstmgr_fakes.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace
{
// Fixture for the request-parameter record: one reader of the last record logged under "rp", and
// one builder of records of any layout version.
class KfReqParmsTest : public VnTest::EngineTest
{
protected:
    std::unique_ptr<VnSlogRecord> LoggedRecord() const
    {
        return VnPeTest::LastLoggedRecord(host, "rp");
    }

    // Writes the values as u16 in the given order, so the tests can shorten or lengthen a layout
    // at will.
    static VnSlogRecord Version(u8 version, std::initializer_list<u16> values)
    {
        VnSlogRecord r(VN_SLOG_RP, version);
        for (u16 v : values)
        {
            r.PutU16(v);
        }
        return r;
    }
};

TEST_F(KfReqParmsTest, WrittenAsThreeU16OfLayoutTwoAndReadBack)
{
    const VnPeCommonReqParms parms = {250, 27, 1};
    parms.Serialize();
    // Serialize logs nothing until record output is enabled.
    EXPECT_EQ(LoggedRecord(), nullptr); // record output is off

    logger.enableAll();
    parms.Serialize();
    std::unique_ptr<VnSlogRecord> record = LoggedRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Version(), 2);
    // One byte plus three two-byte values.
    EXPECT_EQ(record->Length(), 1 + 3 * 2);
    VnPeCommonReqParms back = {};
    ASSERT_TRUE(back.Deserialize(*record));
    EXPECT_EQ(back.m_sAccuracyMaskM, 250);
    EXPECT_EQ(back.m_sRespTimeSec, 27);
    EXPECT_EQ(back.m_singleShot, 1);

    // Dump writes each member as "class::member = value" on its own line.
    back.Dump(LOG_DEV07 + LOG_WARNING);
    EXPECT_NE(host.logText().find("VnPeCommonReqParms::m_sAccuracyMaskM = 250\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("VnPeCommonReqParms::m_sRespTimeSec = 27\n"), std::string::npos);
}

// A layout version, its u16 payload, whether Deserialize should accept it, and the single-shot
// value expected after a successful read.
struct ReadCase
{
    u8 version;
    std::initializer_list<u16> values;
    bool read;
    u8 singleShot;
};

TEST_F(KfReqParmsTest, ReadersOfEachLayoutVersion)
{
    logger.enableAll();
    const ReadCase cases[] = {
        {0, {100, 5}, true, 0},     // the first two only
        {1, {100, 5, 1}, true, 0},  // a third value is not part of layout 1
        {2, {100, 5, 7}, true, 1},  // any nonzero single-shot value
        {2, {100, 5}, false, 0},    // cut short
        {3, {100, 5, 1}, false, 0}, // unknown layout: dropped, never asserted on
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.version));
        VnSlogRecord r = Version(c.version, c.values);
        std::unique_ptr<VnSlogRecord> decoded = VnPeTest::DecodeRecord(r, host);
        ASSERT_NE(decoded, nullptr);
        // Every field is preset to 9, so a rejected read can be seen to leave the parameters
        // untouched.
        VnPeCommonReqParms p = {9, 9, 9};
        EXPECT_EQ(p.Deserialize(*decoded), c.read);
        if (c.read)
        {
            EXPECT_EQ(p.m_sAccuracyMaskM, 100);
            EXPECT_EQ(p.m_sRespTimeSec, 5);
            EXPECT_EQ(p.m_singleShot, c.singleShot);
        }
        else
        {
            EXPECT_EQ(p.m_sAccuracyMaskM, 9); // unchanged
        }
    }
    // A record of another type is rejected even at a version the reader accepts.
    VnSlogRecord other(VN_SLOG_ES, 2);
    other.PutU16(1);
    VnPeCommonReqParms p = {};
    // The record goes through the same decoding as the others before being offered.
    EXPECT_FALSE(p.Deserialize(*VnPeTest::DecodeRecord(other, host)));
}
} // namespace
