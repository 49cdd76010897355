// The zip object's private class: the archive being written, its central records, the work buffers, the CRC
// table and the traditional cipher's keys.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os_coszip.h"
#include "runtime/os_base_fd.h"

inline constexpr uint32_t OS_ZIP_LOCALSIG = 0x04034b50;
inline constexpr uint32_t OS_ZIP_CENTRALSIG = 0x02014b50;
inline constexpr uint32_t OS_ZIP_EOCDSIG = 0x06054b50;
inline constexpr uint32_t OS_ZIP_EOCD64SIG = 0x06064b50;
inline constexpr uint32_t OS_ZIP_LOCATORSIG = 0x07064b50;
inline constexpr uint64_t OS_ZIP_WINDOW = 0x2000000;
inline constexpr uint32_t OS_ZIP_MAX32 = 0xFFFFFFFFu;
inline constexpr size_t OS_ZIP_CRYPTHEADER = 12;
inline constexpr size_t OS_ZIP_TEXT = 512;
// Inner log archives inside inner log archives: deeper than this is refused.
inline constexpr int OS_ZIP_MAXNESTING = 4;

// The end-of-central-directory data, always in the ZIP64 layout.
struct OsZipEOCD64
{
    uint32_t u32Signature;
    uint64_t u64RecordSize;
    uint16_t u16VersionMadeBy;
    uint16_t u16VersionNeeded;
    uint32_t u32Disk;
    uint32_t u32DiskCentral;
    uint64_t u64EntriesDisk;
    uint64_t u64EntriesTotal;
    uint64_t u64CentralSize;
    uint64_t u64CentralOffset;
    uint16_t u16CommentLength;
    char szComment[1]; // u16CommentLength bytes, then a NUL
};

// One entry of the central directory as the reader sees it.
struct OsZipEntry
{
    uint16_t u16Flags;
    uint16_t u16Method;
    uint16_t u16Time;
    uint16_t u16Date;
    uint32_t u32Crc;
    uint64_t u64Compressed;
    uint64_t u64Uncompressed;
    uint64_t u64LocalOffset;
    uint32_t u32External;
    std::string name;
    std::string comment;
};

class COsZipImpl
{
public:
    COsZipImpl();
    ~COsZipImpl();
    COsZipImpl(const COsZipImpl&) = delete;
    COsZipImpl& operator=(const COsZipImpl&) = delete;

    // writing
    EOSSTS CompressStart(const char* zipPath, const char* password, bool useBaseName);
    EOSSTS CompressItem(OsFileInfo* item, bool compress, OsFilePackageCallback callback,
                        OsFilePackageProgress* progress, unsigned char** mapping, const char* password,
                        const char* name, const char* itemType);
    EOSSTS CompressFinalize(EOSSTS status, const char* comment);
    // The end records after the central directory: the ZIP64 record with its locator, and the classic one.
    EOSSTS CompressWriteEnd64(uint64_t count, uint64_t centralSize, uint64_t centralOffset);
    EOSSTS CompressWriteEnd(uint64_t count, uint64_t centralSize, uint64_t centralOffset, bool zip64,
                            const std::string& comment);
    EOSSTS Compress(const char* zipPath, const char* password, const char* comment, const char* source, bool compress,
                    OsFilePackageCallback callback, OsFilePackageProgress* progress);
    EOSSTS GetBasePath(char* buffer, unsigned long size);
    EOSSTS GetZipFilename(char* buffer, unsigned long size);
    static void SetComment(const char* comment);

    // reading
    EOSSTS Decompress(const char* zipPath, const char* password, const char* destination,
                      OsFilePackageCallback callback, OsFilePackageProgress* progress, bool moveUp);
    EOSSTS GetComment(const char* zipPath, char** comment);
    EOSSTS DecompressGetEocd64(const char* zipPath, OsZipEOCD64** record, int* fd);
    EOSSTS DecompressExtract(const char* password, int fd, uint64_t fileSize, OsZipEOCD64* record,
                             const char* destination, OsFilePackageCallback callback, OsFilePackageProgress* progress);
    void SetNesting(int depth) { m_iNesting = depth; }

    // the traditional cipher
    void CryptInitialize(const unsigned char* password);
    void CryptUpdateKeys(uint8_t plain);
    uint8_t CryptDecryptByte() const;
    uint8_t CryptEncryptByte(uint8_t plain);
    EOSSTS CryptEncrypt(unsigned char* out, unsigned long outSize, const unsigned char* in, unsigned long inSize);
    EOSSTS CryptDecrypt(bool first, unsigned int crc, unsigned char* out, unsigned long outSize,
                        const unsigned char* in, unsigned long inSize, unsigned long* produced);

    // the zip CRC-32, from the object's own table
    uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t size) const;

private:
    struct ItemSource;
    struct EntryJob;
    struct ItemJob;
    struct CentralWalk;
    EOSSTS CompressStartItem(ItemSource& source, const OsFileInfo& item, unsigned char** mapping);
    EOSSTS CompressCrcPass(ItemSource& source, uint64_t size, uint32_t* crc);
    EOSSTS CompressDataPass(ItemSource& source, uint64_t size, bool compress, bool encrypt,
                            OsFilePackageCallback callback, OsFilePackageProgress* progress, uint64_t* packed);
    EOSSTS CompressWrite(const void* data, size_t size);
    EOSSTS CompressTree(const char* source, bool compress, OsFilePackageCallback callback,
                        OsFilePackageProgress* progress, int depth);
    std::string EntryName(const OsFileInfo& item, const char* name) const;
    std::string EntryComment(const char* itemType) const;
    EOSSTS ExtractEntry(const char* password, int fd, uint64_t fileSize, const OsZipEntry& entry,
                        const std::string& target, OsFilePackageCallback callback, OsFilePackageProgress* progress,
                        bool* crcGood);
    EOSSTS ExtractInner(const std::string& target, const std::string& password, OsFilePackageCallback callback,
                        OsFilePackageProgress* progress);
    bool EnsureBuffers(size_t in, size_t out);

    OsFd m_fdArchive;
    uint64_t m_u64Offset = 0; // the archive's end, where the next record goes
    std::vector<std::vector<uint8_t>> m_records;
    std::vector<uint8_t> m_in;  // a window of the source, or of stored data
    std::vector<uint8_t> m_out; // deflate and inflate output
    uint32_t m_au32Crc[8][256];
    uint32_t m_au32Keys[3] = {};
    uint32_t m_u32Crc = 0;
    std::string m_password;
    std::string m_baseName;
    std::string m_basePath;
    std::string m_zipPath;
    int m_iNesting = 0;
    bool m_blCrcMismatch = false;
    bool m_blCancelled = false;
};

// The build's password material for a brand that the configuration gives none: "brand:service:trace" entries
// joined by ";" (OS_BUILD_LOG_MATERIAL, empty unless a build sets it); empty text when the brand has no entry.
std::string OsZipBuiltInMaterial(std::string_view brand, bool trace, std::string_view table);
