/*
 * Builds predicted-orbit files bit by bit for tests. XeoBitWriter packs fields most significant
 * bit first into 32-bit words, and the record builders (full set, base record, delta set) use it
 * to lay out orbit fields by the kWidths table. XeoOrbitBody then indexes records and key records
 * by byte offset, XeoBlock wraps a body with its tag and length, and XeoFile puts a length and MD5
 * header in front of everything. XeoU32 writes every multi-byte integer little-endian.
 */
#include "vnpe_xeoenc.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_md5.h"

namespace VnPeTest
{
namespace
{
// Widths and signs of the 36 file fields, in host-record order.
const u32 kWidths[36] = {6,  1,  2,  2,  4,  6,  10, 1, 23, 24, 24, 16, 8,  16, 8,  16, 22, 16,
                         16, 32, 16, 32, 16, 32, 16, 1, 5,  16, 32, 16, 32, 16, 32, 24, 14, 10};

// Keeps the low width bits. A width of 32 or more returns the value as is, since 1u << 32 is
// undefined. For example, -1 as u32 at width 8 gives 0xFF, so signed fields keep their two's
// complement bits.
u32 Mask(u32 value, u32 width)
{
    return width >= 32 ? value : value & ((1u << width) - 1);
}
} // namespace

void XeoBitWriter::Put(u32 value, u32 width)
{
    // Writes bits width-1 down to 0, so only the low width bits of value are written.
    for (u32 i = width; i-- > 0;)
    {
        // bit_ starts at 32, so the first Put opens a word; for example, Put(5, 3) on a new writer
        // gives the word 0xA0000000.
        if (bit_ == 32)
        {
            words_.push_back(0);
            bit_ = 0;
        }
        words_.back() |= ((value >> i) & 1u) << (31 - bit_);
        ++bit_;
    }
}

void XeoBitWriter::Align()
{
    // Marks the word as full, so a new word opens only at the next Put. Repeated Aligns, or an
    // Align on an already full word, add nothing, and the unused bits stay zero.
    bit_ = 32;
}

std::string XeoBitWriter::Bytes() const
{
    std::string out;
    for (u32 w : words_)
    {
        // Each word is written little-endian, so 0xA0000000 becomes the bytes 00 00 00 A0.
        out += XeoU32(w);
    }
    return out;
}

void XeoPutOrbit(XeoBitWriter* w, const VnAsstEph& eph, u32 extra)
{
    u32 words[35];
    // The host record's first 35 u32 words, copied raw in memory order, become the first 35
    // fields.
    std::memcpy(words, &eph, sizeof(words));
    for (u32 f = 0; f < 35; ++f)
    {
        w->Put(Mask(words[f], kWidths[f]), kWidths[f]);
    }
    w->Put(extra, kWidths[35]);
}

std::string XeoFullSet(const std::vector<VnAsstEph>& orbits, u32 format)
{
    XeoBitWriter w;
    // The orbit count less one, in 5 bits, so 1 to 32 orbits fit.
    w.Put(static_cast<u32>(orbits.size() - 1), 5);
    w.Align();
    for (const VnAsstEph& e : orbits)
    {
        XeoPutOrbit(&w, e);
        // Format 2 packs orbits back to back with no padding between them.
        if (format != 2)
        {
            w.Align();
        }
    }
    return w.Bytes();
}

std::string XeoBaseRecord(const std::vector<VnAsstEph>& orbits,
                          const std::vector<XeoDelta>& descriptors)
{
    XeoBitWriter w;
    w.Put(static_cast<u32>(orbits.size() - 1), 5);
    w.Align();
    for (const VnAsstEph& e : orbits)
    {
        XeoPutOrbit(&w, e);
    }
    // The descriptors start on a fresh word after the packed orbits.
    w.Align();
    for (const XeoDelta& d : descriptors)
    {
        w.Put(d.present, 1);
        w.Put(d.add, 1);
        w.Put(d.isSigned, 1);
        // Each descriptor takes 8 bits. Widths 1..32 are stored as 0..31 (16 becomes 15), and an
        // absent field stores 0.
        w.Put(d.present ? d.width - 1 : 0, 5);
    }
    return w.Bytes();
}

std::string XeoDeltaSet(const std::vector<XeoDelta>& descriptors,
                        const std::vector<std::vector<u32>>& records)
{
    XeoBitWriter w;
    // The record count less one, in 5 bits.
    w.Put(static_cast<u32>(records.size() - 1), 5);
    w.Align();
    for (const std::vector<u32>& r : records)
    {
        for (size_t f = 0; f < descriptors.size(); ++f)
        {
            if (descriptors[f].present)
            {
                // Only present fields take bits, each masked to its width. Records follow one
                // another with no alignment, and each record needs a value for every descriptor.
                w.Put(Mask(r[f], descriptors[f].width), descriptors[f].width);
            }
        }
    }
    return w.Bytes();
}

std::string XeoU32(u32 value)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
    {
        // Least significant byte first: 0x01020304 gives the bytes 04 03 02 01.
        s[i] = static_cast<char>(value >> (8 * i));
    }
    return s;
}

std::string XeoBlock(u32 tag, const std::string& body)
{
    // The length counts the body only.
    return XeoU32(tag) + XeoU32(static_cast<u32>(body.size())) + body;
}

std::string XeoOrbitBody(const XeoOrbitBlock& block)
{
    std::string head = XeoU32(block.format) + XeoU32(block.method);
    // Method 0 writes a single zero count word. Other methods write the count plus a type/value
    // pair per entry.
    size_t entries = block.method == 0 ? 1 : 1 + 2 * block.keyEntries.size();
    // Byte offset, measured from the format word, where the index ends and the key records begin.
    // For example, method 1 with two entries and one record gives 8 + 20 + 4 + 8 = 40.
    size_t recordsStart = head.size() + 4 * entries + 4 + 8 * block.records.size();
    size_t keyBytes = 0;
    for (const std::string& k : block.keyRecords)
    {
        keyBytes += 4 + k.size();
    }
    if (block.method == 0)
    {
        head += XeoU32(0);
    }
    else
    {
        head += XeoU32(static_cast<u32>(block.keyEntries.size()));
        for (const auto& e : block.keyEntries)
        {
            // A type-7 entry always points at the first key record, whatever value it was given.
            u32 value = e.first == 7 ? static_cast<u32>(recordsStart) : e.second;
            head += XeoU32(e.first) + XeoU32(value);
        }
    }
    head += XeoU32(static_cast<u32>(block.records.size()));
    // Data records follow all the key records; each takes 4 length bytes plus its data.
    size_t offset = recordsStart + keyBytes;
    std::string data;
    for (const XeoRecord& r : block.records)
    {
        head += XeoU32(r.time) + XeoU32(static_cast<u32>(offset));
        data += XeoU32(static_cast<u32>(r.data.size())) + r.data;
        offset += 4 + r.data.size();
    }
    for (const std::string& k : block.keyRecords)
    {
        // Key records, each with a length prefix, follow the index whatever the method.
        head += XeoU32(static_cast<u32>(k.size())) + k;
    }
    return head + data;
}

std::string XeoSbasBody(const std::vector<u32>& entries, u32 count)
{
    // The count goes in the upper 16 bits, so 3 becomes 0x00030000.
    std::string body = XeoU32(count << 16);
    for (u32 e : entries)
    {
        body += XeoU32(e);
    }
    return body;
}

std::string XeoFile(const std::string& blocks, u32 magic, u32 version)
{
    VnMd5 md5;
    md5.Update(reinterpret_cast<const u8*>(blocks.data()), static_cast<u32>(blocks.size()));
    u8 digest[16];
    md5.Final(digest);
    // The header is 28 bytes (magic, length, version, 16-byte digest). The length covers the
    // header too, while the digest covers only the blocks.
    std::string header = XeoU32(magic) + XeoU32(static_cast<u32>(28 + blocks.size())) +
                         XeoU32(version) + std::string(reinterpret_cast<char*>(digest), 16);
    return header + blocks;
}

} // namespace VnPeTest
