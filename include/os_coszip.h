// Zip archives: writing files and folder trees (deflate or stored, ZIP64, traditional encryption, comments) and
// extracting them with password and CRC checks.
#pragma once

#include "os_cosfile.h"
#include "os_types.h"

class COsZipImpl;

// One object serves one archive at a time on one thread; the callbacks run synchronously on it, and a non-zero
// answer stops the work and is returned. Without an implementation every operation answers OS_STS_FAIL.
class OS_EXPORT COsZip
{
public:
    COsZip();
    ~COsZip();
    COsZip(const COsZip&) = delete;
    COsZip& operator=(const COsZip&) = delete;

    // --- writing --------------------------------------------------------------------------------------------------
    // The archive comment used when CompressFinalize gets none; null or empty text clears it. Process-wide and not
    // guarded: set it before archives are written.
    static void SetComment(const char* a_szComment);
    // Creates the archive file: OS_STS_SUCCESS, or OS_STS_FAIL for an empty path or a failed open.
    EOSSTS CompressStart(const char* a_szZipPath, const char* a_szPassword, bool a_blUseBaseName, bool a_blUnused);
    // a_ppu8Mapping, when it points to a non-null pointer, is the file's whole content and is used in place of
    // reading the file; it stays the caller's. A failed item leaves the archive open: end it with CompressFinalize.
    EOSSTS CompressItem(OsFileInfo* a_posfileinfo, bool a_blCompress, OsFilePackageCallback a_pfnCallback,
                        OsFilePackageProgress* a_posprogress, unsigned char** a_ppu8Mapping, const char* a_szPassword,
                        const char* a_szName, const char* a_szItemType);
    // Writes the directory and closes the archive; a non-zero status writes nothing and deletes the archive.
    EOSSTS CompressFinalize(EOSSTS a_eosstsStatus, const char* a_szComment);
    // The whole archive of one file or folder tree; an archive that fails is deleted.
    EOSSTS Compress(const char* a_szZipPath, const char* a_szPassword, const char* a_szComment, const char* a_szSource,
                    bool a_blCompress, OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress);
    // Copies of the base path and of the open archive's file name: OS_STS_SUCCESS, or OS_STS_FAIL when they do
    // not fit.
    EOSSTS GetBasePath(char* a_szBuffer, unsigned long a_ulSize);
    EOSSTS GetZipFilename(char* a_szBuffer, unsigned long a_ulSize);

    // --- reading --------------------------------------------------------------------------------------------------
    // Extracts the archive: OS_STS_SUCCESS, OS_STS_FILE_NOTFOUND, OS_STS_FILE_ACCESSDENIED for a wrong password,
    // else the failing step's status; what was extracted stays.
    EOSSTS Decompress(const char* a_szZipPath, const char* a_szPassword, const char* a_szDestination,
                      OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blMoveUp);
    // The archive comment in a new buffer from the memory tracker, NUL-terminated; the caller frees it with
    // COsMem::Free. OS_STS_FILE_NOTFOUND, OS_STS_BADARG for a null output, OS_STS_FAIL.
    EOSSTS GetComment(const char* a_szZipPath, char** a_pszComment);

    // --- passwords of the protected log archives ------------------------------------------------------------------
    // "service", "trace" or "drvlet"; any other type gives empty text. The text lives in a process-wide buffer
    // that the next call overwrites: copy it at once, and do not call it from two threads.
    static const char* GetPassword(const char* a_szLogType, const char* a_szBrand, const char* a_szMaterial);
    // Does nothing: null.
    static const char* MakePassword(const char* a_sz1, const char* a_sz2, const char* a_sz3);

private:
    COsZipImpl* m_poszipimpl;
};
