/*
 * Runs the openssl command-line tool through the shell to make test ciphertexts and signatures.
 * Each helper builds argument text, and XeoOpenssl writes the input to a temporary file, runs the
 * command and reads the output file back. Key material comes from the test data folder through
 * TestDataPath. XeoHex and XeoFromHex convert between bytes and the hex form openssl takes and
 * prints.
 */
#include "vnpe_xeocrypt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vnpe_rinexnav.h"

namespace VnPeTest
{
namespace
{
// Reads the whole file in binary; a missing file reads as empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempPath()
{
    // mkstemp replaces the six X's with a unique suffix and creates the file; only the name is
    // kept for openssl to reopen.
    char name[] = "/tmp/vnxeoXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    return name;
}

std::string KeyPath()
{
    return TestDataPath("xeo/orbit-signing-key.pem");
}
} // namespace

std::string XeoOpenssl(const std::string& args, const std::string& input)
{
    std::string in = TempPath(), out = TempPath();
    std::ofstream(in, std::ios::binary) << input;
    // openssl's messages are redirected onto the test process's output, while the result goes to
    // the output file.
    std::string command = "openssl " + args + " -in " + in + " -out " + out + " 2>&1";
    int rc = std::system(command.c_str());
    std::string result = ReadFile(out);
    // Both temporary files are removed before the exit code is checked, whatever the outcome.
    std::remove(in.c_str());
    std::remove(out.c_str());
    EXPECT_EQ(rc, 0) << command;
    return rc == 0 ? result : std::string();
}

std::string XeoDesCbc(const std::string& keyIv, const std::string& plain, bool pad)
{
    // The legacy provider is what makes DES available in OpenSSL 3; default is listed as well so
    // other algorithms stay loaded. -K and -iv take hex, so bytes 0..7 and 8..15 are encoded.
    return XeoOpenssl("enc -des-cbc -provider legacy -provider default -K " +
                          XeoHex(keyIv.substr(0, 8)) + " -iv " + XeoHex(keyIv.substr(8, 8)) +
                          (pad ? "" : " -nopad"),
                      plain);
}

std::string XeoSign(const std::string& data)
{
    // pkeyutl signs the input as given, without hashing, inside PKCS #1 block type 1 padding.
    return XeoOpenssl("pkeyutl -sign -inkey " + KeyPath() + " -pkeyopt rsa_padding_mode:pkcs1",
                      data);
}

std::string XeoSignRaw(const std::string& block)
{
    // Decrypt with padding none applies the private exponent to the block exactly as supplied.
    return XeoOpenssl("pkeyutl -decrypt -inkey " + KeyPath() + " -pkeyopt rsa_padding_mode:none",
                      block);
}

std::string XeoModulus()
{
    std::string text = XeoOpenssl("rsa -noout -modulus", ReadFile(KeyPath()));
    // openssl prints "Modulus=" and the hex digits, then a line end; only the digits between are
    // decoded.
    std::string hex = text.substr(text.find('=') + 1);
    return XeoFromHex(hex.substr(0, hex.find_first_of("\r\n")));
}

std::string XeoBlobKey()
{
    // The first 32 hex digits make the 16 bytes: key, then vector.
    return XeoFromHex(ReadFile(TestDataPath("xeo/blob-key")).substr(0, 32));
}

std::string XeoKeyedFile(const std::vector<XeoRecord>& records, const std::string& keyRecord,
                         u32 format)
{
    XeoOrbitBlock b;
    b.format = format;
    b.method = 1;
    // The type-7 value 0 is a placeholder that XeoOrbitBody replaces with the key record's offset;
    // the type-3 entry keeps 99.
    b.keyEntries = {{7, 0}, {3, 99}};
    // The filler key record is 68 bytes.
    b.keyRecords = {keyRecord, std::string(68, 'k')};
    b.records = records;
    return XeoFile(XeoBlock(kXeoTagOrbits, XeoOrbitBody(b)));
}

std::string XeoHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes)
    {
        // High nibble first, in lowercase.
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string XeoFromHex(const std::string& hex)
{
    std::string out;
    // Takes pairs of digits; an odd final digit is ignored, and a pair that is not hex makes stoi
    // throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

} // namespace VnPeTest
