#pragma once

// Enciphering for test predicted-orbit files, done by Debian's openssl command (never by the
// engine's own code): DES-CBC (its legacy provider) and the private-key operation with the
// project's key pair, whose private half lives only in tests/data/xeo.

#include <string>
#include <vector>

#include "vnpe_xeoenc.h"

namespace VnPeTest
{

// openssl with the given arguments, the input on a file; its output ("" and a test failure when
// the command fails).
std::string XeoOpenssl(const std::string& args, const std::string& input);

// DES-CBC under key and vector (16 bytes: key, then vector), with openssl's padding: 1..8 bytes,
// each holding the count. Without padding the plain text must be a multiple of 8 bytes.
std::string XeoDesCbc(const std::string& keyIv, const std::string& plain, bool pad = true);

// A key record: PKCS #1 block type 1 around the data, through the private key.
std::string XeoSign(const std::string& data);
// The private-key operation on a block of the modulus's length, no padding added.
std::string XeoSignRaw(const std::string& block);
// The public modulus, most significant byte first.
std::string XeoModulus();

// The installation's key and vector that open the engine's public key (tests/data/xeo/blob-key).
std::string XeoBlobKey();

// A method-1 file: key entries of types 7 and 3, the key record (at the type-7 offset) and a
// filler key record, then the data records as given.
std::string XeoKeyedFile(const std::vector<XeoRecord>& records, const std::string& keyRecord,
                         u32 format = 1);

std::string XeoHex(const std::string& bytes);
std::string XeoFromHex(const std::string& hex);

} // namespace VnPeTest
