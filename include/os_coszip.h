// Zip archives: writing files and folder trees (deflate or stored, ZIP64, traditional encryption, comments) and
// extracting them with password and CRC checks.
#pragma once

#include "os_cosfile.h"
#include "os_types.h"

class COsZipImpl;

class OS_EXPORT COsZip
{
public:
    COsZip();
    ~COsZip();
    COsZip(const COsZip&) = delete;
    COsZip& operator=(const COsZip&) = delete;

    // --- writing --------------------------------------------------------------------------------------------------
    // The archive comment used when CompressFinalize gets none; null or empty text clears it.
    static void SetComment(const char* a_szComment);
    EOSSTS CompressStart(const char* a_szZipPath, const char* a_szPassword, bool a_blUseBaseName, bool a_blUnused);
    // a_ppu8Mapping, when it points to a non-null pointer, is the file's whole content and is used in place of
    // reading the file; it stays the caller's.
    EOSSTS CompressItem(OsFileInfo* a_posfileinfo, bool a_blCompress, OsFilePackageCallback a_pfnCallback,
                        OsFilePackageProgress* a_posprogress, unsigned char** a_ppu8Mapping, const char* a_szPassword,
                        const char* a_szName, const char* a_szItemType);
    // A non-zero status writes nothing and deletes the archive.
    EOSSTS CompressFinalize(EOSSTS a_eosstsStatus, const char* a_szComment);
    EOSSTS Compress(const char* a_szZipPath, const char* a_szPassword, const char* a_szComment, const char* a_szSource,
                    bool a_blCompress, OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress);
    EOSSTS GetBasePath(char* a_szBuffer, unsigned long a_ulSize);
    EOSSTS GetZipFilename(char* a_szBuffer, unsigned long a_ulSize);

    // --- reading --------------------------------------------------------------------------------------------------
    EOSSTS Decompress(const char* a_szZipPath, const char* a_szPassword, const char* a_szDestination,
                      OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blMoveUp);
    // The archive comment in a new buffer from the memory tracker, NUL-terminated; the caller frees it.
    EOSSTS GetComment(const char* a_szZipPath, char** a_pszComment);

    // --- passwords of the protected log archives ------------------------------------------------------------------
    // "service", "trace" or "drvlet"; any other type gives empty text. The text lives in a process-wide buffer
    // that the next call overwrites.
    static const char* GetPassword(const char* a_szLogType, const char* a_szBrand, const char* a_szMaterial);
    static const char* MakePassword(const char* a_sz1, const char* a_sz2, const char* a_sz3);

private:
    COsZipImpl* m_poszipimpl;
};
