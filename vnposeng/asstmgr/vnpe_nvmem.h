// Non-volatile storage: the engine's knowledge of time and sky kept across runs in one text file of
// record lines that the host stores for it, closed by the MD5 digest of every earlier line.
//
// A read makes two passes over the host's bytes, each one call of the host's NV read callback: the
// first only checks (the digest of the lines before the digest line, the digest, the unit byte)
// and applies nothing; the second runs only when the digest verified. It keeps the lines before
// the digest line in a block from the host and hashes them again; only when they give the same
// digest are their records applied: a file that changed between the passes is refused like a
// bad one, but not written anew. A file is thus taken whole or not at all. A write reads the
// verified file back first (so items the managers no longer hold survive), then writes every
// manager's records between NV write phases 0 and 2; the host's close adds the digest line.
#ifndef VNPE_NVMEM_H
#define VNPE_NVMEM_H

#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_md5.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/api/VnStoredReaders.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnposeng/poscomp/vnpe_kfposmgr.h"

class VnPeTimeManager;
class VnPeAsstPosMgr;
class VnPeEphMgr;
class VnPeAlmMgr;
class VnPeXeoMgr;
class VnPeOscMgr;
class VnPeIonoMgr;
class VnPeUtcMgr;
class VnPeEngineCallBacks;
class VnSettingsImpl;

// The managers whose records the file holds.
struct VnNvMemLinks
{
    VnPeTimeManager* time;
    VnPeAsstPosMgr* refPos;
    VnPeEphMgr* eph;
    VnPeAlmMgr* alm;
    VnPeXeoMgr* xeo;
    VnPeOscMgr* osc;
    VnPeIonoMgr* iono;
    VnPeUtcMgr* utc;
};

class VnNvMemImpl : public VnNvStorageReader, public VnPeNvIf, public VnPeNvFlagsIf
{
public:
    // Ignore-mask bits; the mask only accumulates.
    enum
    {
        kIgnoreRefPos = 0x001, // reference-position records skipped (brings kIgnoreTime)
        kIgnoreEph = 0x002,    // ephemeris records skipped
        kIgnoreTime = 0x004,   // the stored time is not recovered: the time manager is reset
        kIgnoreAlm = 0x008,    // almanac records skipped
        kIgnoreOsc = 0x010,    // oscillator records skipped, the oscillator kept on a mismatch
        kIgnoreXeo = 0x020,    // predicted-orbit records skipped
        // SBAS off and no built-in almanac; the filter reads this bit as single-shot-like.
        kIgnoreDefaults = VnPeNvFlagsIf::kSingleShotLike,
        kIgnoreIono = 0x080, // ionosphere records skipped
        kIgnoreUtc = 0x100,  // UTC records skipped, no leap-second update
        kKeepOsc = 0x200,    // the oscillator kept on a unit mismatch
    };
    // The file's form.
    enum
    {
        kLineMax = 350,     // characters of a line; a longer one loses its first 350
        kHeaderVersion = 1, // layout of the log-only header record (17)
        kDigestVersion = 1, // layout of the digest record (30)
    };

    // Without callbacks nothing is read or written. The settings are required: they take the SBAS
    // switch and give the oscillator's default uncertainty.
    VnNvMemImpl(const VnNvMemLinks& links, VnPeEngineCallBacks* callbacks,
                VnSettingsImpl* settings);

    // The host's functions; set once the engine's callbacks are known.
    void SetCallbacks(VnPeEngineCallBacks* callbacks) { m_callbacks = callbacks; }

    // VnNvStorageReader: what the host's read callback calls. Settings given during a read's
    // second pass are ignored: those of the first hold for the whole read.
    void SetDataToIgnore(u32 mask) override;
    void SetRtcError(u32 ms) override;
    void SetPosError(u8 error) override;
    void FeedNvData(const u8* data, i32 count) override;

    // VnPeNvIf: BeginRead, the host's read callback with the reader returned, EndRead.
    void WriteNow() override { Write(true); }
    VnNvStorageReader* BeginRead() override;
    // Runs the second pass when the first verified, then the end-of-read steps; the file's size.
    u32 EndRead() override;
    u32 Status() override { return m_mask; }

    // VnPeNvFlagsIf: the filter reads the ignore mask.
    u32 GetNvFlags() const override { return m_mask; }

    u32 BytesRead() const { return m_bytesFed; }
    bool IntegrityOk() const { return m_integrityOk != 0; }
    bool UnitOk() const { return m_unitOk != 0; }

private:
    enum Pass
    {
        kIdle,
        kCheck, // first pass: digest and unit byte only
        kApply, // second pass: the records before the digest line
    };
    // What a record kind needs to be applied.
    struct KindRule
    {
        u32 kind;
        u32 ignoreBit; // 0: never skipped by the mask
        u8 needsTime;  // skipped while GPS time is unknown, unless writing
        u8 minVersion; // the layouts its manager reads
        u8 maxVersion;
        const char* skipText;
        void (VnNvMemImpl::*apply)(VnSlogRecord& record);
    };
    static const KindRule kRules[];

    void Write(bool readBack);
    void WriteRecords();
    void StartPass(Pass pass);
    void TakeLine();
    void CheckLine();
    // Second pass: keeps and hashes a line before the digest line.
    void KeepLine();
    // The second pass over a block of the first pass's size: the records applied only when the
    // lines it kept are those the first verified.
    enum Second
    {
        kApplied,
        kChanged,  // nothing applied
        kNoMemory, // no block: nothing read, nothing applied
    };
    Second ReadAgainAndApply();
    void ApplyKeptLines(const char* lines, u32 size);
    void CheckDigest(VnSlogRecord& record);
    // The chip still holds the unit byte the file's time record names: the byte it held when the
    // file was written, whose own byte (its digest's) never reached it (the line had failed).
    bool ChipKeptFilesUnit() const;
    void ApplyRecord(VnSlogRecord& record);
    // End-of-read steps.
    void HandleUnitMismatch();
    void TakeLeapSeconds();
    // Reset with the real-time clock invalid, keeping the RTC byte.
    void ResetTime();
    bool TimeOnlyFromStore() const;
    void LogHeader() const;

    void ApplyTime(VnSlogRecord& record);
    void ApplyEph(VnSlogRecord& record);
    void ApplyRefPos(VnSlogRecord& record);
    void ApplyOsc(VnSlogRecord& record);
    void ApplyAlm(VnSlogRecord& record);
    void ApplyXeo(VnSlogRecord& record);
    void ApplyIono(VnSlogRecord& record);
    void ApplyUtc(VnSlogRecord& record);

    u32 m_mask;
    u32 m_writing;
    VnPeEngineCallBacks* m_callbacks;
    VnNvMemLinks m_l;
    i16 m_lineLength;
    u32 m_bytesFed;
    char m_line[kLineMax + 1];
    VnSlogDecoder m_decoder;
    VnMd5 m_md5;
    u8 m_digest[VnMd5::kDigestSize];
    u8 m_integrityOk;
    u8 m_unitOk;
    u8 m_posError;
    u32 m_rtcError;
    VnSettingsImpl* m_settings;
    // The two passes: lines seen in this pass, and the digest line's index from the first.
    u8 m_pass;
    u8 m_digestSeen;
    u8 m_fileUnitByte;
    // The chip's unit byte that the file's time record names, when it names one.
    u8 m_fileChipKnown;
    u8 m_fileChipByte;
    u32 m_lineIndex;
    u32 m_digestLine;
    // The lines before the digest line, each with a terminating zero: their size in the first
    // pass, and the second pass's copy (null outside it).
    u32 m_keptSize;
    char* m_kept;
    u32 m_keptFill;
    u8 m_keptOverflow;
};

#endif // VNPE_NVMEM_H
