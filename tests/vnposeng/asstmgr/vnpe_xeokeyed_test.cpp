// Enciphered predicted-orbit files (method 1): key records signed and records enciphered by
// openssl with the project's key pair, read with the installation's key set.

#include <fstream>
#include <sstream>

#include "support/navdata/vnpe_xeocrypt.h"
#include "vnpe_xeo_fixture.h"

using namespace VnPeTest;

namespace
{
// The file's own DES key and vector, as its key record carries them.
const std::string kFileKey = XeoFromHex("5e4d3c2b1a0918273645546372819aab");

class XeoKeyedTest : public XeoTest
{
protected:
    void SetUp() override
    {
        XeoTest::SetUp();
        // Installs the right installation key in the shared settings. It then signs the file key
        // into the 68-byte key record that KeyedFile uses by default.
        SetBlobKey(XeoBlobKey());
        keyRecord = XeoSign(kFileKey);
        ASSERT_EQ(keyRecord.size(), 68u);
    }

    void SetBlobKey(const std::string& key)
    {
        // The installation key is passed as its first 8 bytes and the bytes from offset 8 onward.
        settings.SetXeoKey(reinterpret_cast<const u8*>(key.data()),
                           reinterpret_cast<const u8*>(key.data() + 8));
    }

    std::string Enciphered(const std::string& plain) { return XeoDesCbc(kFileKey, plain); }

    std::string KeyedFile(const std::vector<XeoRecord>& records, u32 format = 1,
                          const std::string& key = std::string())
    {
        // An empty key argument selects the fixture's keyRecord.
        return XeoKeyedFile(records, key.empty() ? keyRecord : key, format);
    }

    std::string keyRecord;
};

TEST_F(XeoKeyedTest, FormatOneInEveryChunking)
{
    VnAsstEph far = orbits[0];
    far.m0 += 12345;
    // Record times are 7200 s before, 600 s after and 9000 s after the reference, so the +600
    // record, holding the real orbits, is closest. The other two hold an orbit with a shifted m0
    // that the checks below would catch.
    std::string file = KeyedFile({{kRef - 7200, Enciphered(XeoFullSet({far}, 1))},
                                  {kRef + 600, Enciphered(XeoFullSet(orbits, 1))},
                                  {kRef + 9000, Enciphered(XeoFullSet({far}, 1))}});
    EXPECT_EQ(Read(file), file.size());
    for (const VnAsstEph& o : orbits)
    {
        VnAsstEph got{};
        ASSERT_TRUE(Held(o, &got));
        EXPECT_EQ(got.m0, o.m0);
        EXPECT_EQ(got.sqrtA, o.sqrtA);
    }
    std::string whole = Snapshot();
    // The store and manager are reset before each chunked read. The result must match the
    // single-feed snapshot byte for byte.
    for (size_t chunk : {1u, 7u, 128u})
    {
        eph.Reset();
        xeo.Clear();
        EXPECT_EQ(Read(file, chunk), file.size());
        EXPECT_EQ(Snapshot(), whole) << chunk;
    }
    EXPECT_FALSE(host.logged("XEO error"));
}

TEST_F(XeoKeyedTest, FormatTwoThirdRecordSelected)
{
    std::vector<XeoDelta> d(36);
    // Word 0 is sent in 6 bits as a replacement. Word 19 is sent in 12 bits and flagged to be
    // added to the base.
    d[0] = {true, false, false, 6};
    d[19] = {true, true, true, 12};
    VnAsstEph a = orbits[0];
    std::vector<u32> da = Words(a);
    da[19] = 50;
    std::string file = KeyedFile({{kRef - 1800, Enciphered(XeoBaseRecord(orbits, d))},
                                  {kRef + 1800, Enciphered(XeoDeltaSet(d, {Words(orbits[1])}))},
                                  {kRef + 5400, Enciphered(XeoDeltaSet(d, {da}))}},
                                 2);
    // At kRef + 5000 the records lie 6800, 3200 and 400 s away, so the third is selected. Its one
    // orbit gets m0 plus 50, and satellites it does not list are not handed over.
    Read(file, 0, kRef + 5000);
    VnAsstEph got{};
    ASSERT_TRUE(Held(a, &got));
    EXPECT_EQ(got.m0, a.m0 + 50);
    EXPECT_FALSE(Held(orbits[1]));
    EXPECT_FALSE(Held(orbits[2]));
}

// Each ends in the error line with its state; nothing of the file is taken.
TEST_F(XeoKeyedTest, BadKeysAndRecordsAreRefused)
{
    std::string set = XeoFullSet(orbits, 1);
    // Zero bytes up to a multiple of 8, for example 4 for a 20-byte set. Appending 7 zeros and
    // 0x09 below then makes a final block whose pad count exceeds 8.
    std::string whole = set + std::string((8 - set.size() % 8) % 8, '\0'); // whole DES blocks
    std::string wrongBlobKey = XeoBlobKey();
    wrongBlobKey[0] ^= 0x40;
    struct Case
    {
        const char* name;
        std::string file;
        const char* line;
        std::string blobKey = std::string(); // empty: the right one
    };
    // Key-record faults log code 7 and record faults log code 8.
    const Case cases[] = {
        {"wrong installation key", KeyedFile({{kRef, Enciphered(set)}}), "XEO error code 7\n",
         wrongBlobKey},
        {"key record of 69 bytes",
         KeyedFile({{kRef, Enciphered(set)}}, 1, std::string(1, '\0') + keyRecord),
         "XEO error code 7\n"},
        {"key record not below the modulus", KeyedFile({{kRef, Enciphered(set)}}, 1, XeoModulus()),
         "XEO error code 7\n"},
        {"padding without its zero byte",
         KeyedFile({{kRef, Enciphered(set)}}, 1,
                   XeoSignRaw(XeoFromHex("0001") + std::string(66, '\xff'))),
         "XEO error code 7\n"},
        {"key record of 17 bytes", KeyedFile({{kRef, Enciphered(set)}}, 1, XeoSign(kFileKey + "!")),
         "XEO error code 7\n"},
        {"record not a multiple of 8", KeyedFile({{kRef, Enciphered(set).substr(4)}}),
         "XEO error code 8\n"},
        {"empty record", KeyedFile({{kRef, ""}}), "XEO error code 8\n"},
        {"pad count 9",
         KeyedFile({{kRef, XeoDesCbc(kFileKey, whole + std::string(7, '\0') + "\x09", false)}}),
         "XEO error code 8\n"},
        {"plain record", KeyedFile({{kRef, set}}), "XEO error code 8\n"},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        eph.Reset();
        xeo.Clear();
        // Every case sets the key again, so the wrong key of the first case does not carry into
        // the next.
        SetBlobKey(c.blobKey.empty() ? XeoBlobKey() : c.blobKey);
        Read(c.file, 64);
        EXPECT_TRUE(host.logged(c.line)) << c.name << host.logText();
        EXPECT_FALSE(Held(orbits[0])) << c.name;
        EXPECT_FALSE(xeo.HasFileId()) << c.name;
    }
}

TEST_F(XeoKeyedTest, NoInstallationKeyMeansNoDeciphering)
{
    VnSettingsImpl bare;
    VnPeXeoMgr keyless(&eph, &waas, &bare);
    std::string file = KeyedFile({{kRef, Enciphered(XeoFullSet(orbits, 1))}});
    {
        VnPeXeoReader reader(&keyless, kRef);
        reader.FeedXeoData(reinterpret_cast<const u8*>(file.data()), static_cast<u32>(file.size()));
    }
    EXPECT_TRUE(host.logged("XEO error code 7\n"));
    EXPECT_FALSE(Held(orbits[0]));
}

// The committed fuzz seed is an enciphered file that the test key opens.
TEST_F(XeoKeyedTest, FuzzSeedIsAnOpenableFile)
{
    std::ifstream in(TestDataPath("../fuzz/corpus/vnpe_xeoreader_fuzz/format1_method1"),
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string seed = s.str();
    ASSERT_GT(seed.size(), 2u);
    Read(seed.substr(2));
    EXPECT_TRUE(Held(orbits[0]));
    EXPECT_FALSE(host.logged("XEO error"));
}

} // namespace
