// Predicted-orbit file: the streaming reader that the host feeds during one read, and the manager
// that keeps the file's identity and the satellites whose predicted orbits were rejected.
#ifndef VNPE_XEOMGR_H
#define VNPE_XEOMGR_H

#include "vn_frame/vnutils/vnutl_md5.h"
#include "vnposeng/asstmgr/vnpe_xeorecord.h"
#include "vnposeng/api/VnStoredReaders.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnset.h"
#include "vntypes.h"

class VnPeEphMgr;
class VnPeWaasMgr;
class VnSlogRecord;
class VnCallBacks;
class VnSettingsImpl;

class VnPeXeoMgr
{
public:
    enum
    {
        kIdSize = 16,
        kMaxSbas = 19,
        kRecordVersion = 1,
    };

    // The settings give the installation's key for enciphered files (none: such files fail).
    VnPeXeoMgr(VnPeEphMgr* eph, VnPeWaasMgr* waas, const VnSettingsImpl* settings = nullptr);

    void SetFileId(const u8 id[kIdSize]);
    void TakeEph(const VnAsstEph& eph);
    void MarkBadSat(u32 prn);
    u32 GetFileId(u8* buffer, u32 size) const;
    // Entries as in the file: low half the satellite number, high half a signed value in tenths.
    void SetSbasList(const u32* entries, u32 count);
    void WriteRecord(VnCallBacks* sink) const;
    void ReadRecord(VnSlogRecord& record);
    void Clear();

    bool IsBad(u32 prn) const { return m_bad.IsMember(prn); }
    bool HasFileId() const { return m_idValid != 0; }
    // The installation's key and vector for the engine's public key; null when not set.
    const u8* BlobKey() const;

private:
    VnSet m_bad;
    u8 m_id[kIdSize];
    u8 m_idValid;
    VnPeEphMgr* m_eph;
    VnPeWaasMgr* m_waas;
    const VnSettingsImpl* m_settings;
};

class VnPeXeoReader : public VnXEOFileReader
{
public:
    enum
    {
        kBufferSize = 2316,
        kHeaderSize = 28,
        kMaxSelectDistanceS = 10800,
        kStateHeader = 0,
        kStateBlock = 1,
        kStateOrbitHeader = 4,
        kStateKeyEntries = 5,
        kStateRecordHeaders = 6,
        kStateKeyRecords = 7,
        kStateDataRecords = 8,
        kStateSbasHeader = 9,
        kStateSbasEntries = 10,
        kStateSkip = 11,
        kStateError = 12,
    };

    VnPeXeoReader(VnPeXeoMgr* mgr, u32 referenceTimeS);
    ~VnPeXeoReader() override;

    void FeedXeoData(const u8* data, u32 count) override;

    // Bytes taken into the buffer: the result of the whole read.
    u32 BytesTaken() const { return m_taken; }
    u32 State() const { return m_state; }

private:
    // Each step consumes what it reads; false when the buffer holds too little for it.
    bool Step();
    bool StepHeader();
    bool StepBlock();
    bool StepOrbitHeader();
    bool StepKeyEntry();
    bool StepRecordHeader();
    bool StepKeyRecord();
    bool StepDataRecord();
    bool StepSbasHeader();
    bool StepSbasEntry();
    bool StepSkip();
    // The length of a length-prefixed record that is whole in the buffer; false when more bytes
    // are needed, or when it could never fit (the file then fails).
    bool TakeRecordLength(u32* length);
    bool DecodeRecord(u8* data, u32 length, bool first, bool selected);
    void Fail();

    u32 Available() const { return m_fill - m_read; }
    u32 PeekU32(u32 at) const;
    void Consume(u32 count);

    u32 m_state;
    u8 m_buffer[kBufferSize];
    u32 m_fill;
    u32 m_read;
    u32 m_taken;
    u32 m_fileOffset;
    u8 m_digest[VnMd5::kDigestSize];
    u8 m_key[16]; // the file's DES key, then its vector
    u8 m_keyValid;

    u32 m_blockLength;
    u32 m_blockUsed;
    u32 m_format;
    u32 m_method;
    u32 m_keyCount;
    u32 m_keyIndex;
    u32 m_keyOffset;
    u32 m_recordCount;
    u32 m_recordIndex;
    u32 m_selectedOffset;
    u32 m_referenceTime;
    u32 m_bestDistance;

    VnPeXeoTable m_orbits;
    u32 m_deltas[kXeoFields];

    u32 m_sbasHeader;
    u16 m_sbasCount;
    u16 m_sbasRead;
    u32 m_sbas[VnPeXeoMgr::kMaxSbas];

    VnMd5 m_md5;
    VnPeXeoMgr* m_mgr;
};

#endif // VNPE_XEOMGR_H
