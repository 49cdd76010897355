// File services: one open stream, byte-range locks, whole-file reads and writes, folder walks, shared libraries,
// file and folder watches, console line editing and sound, and static operations on paths.
#pragma once

#include <cstdarg>

#include "os_costime.h"
#include "os_types.h"

class COsFileImpl;
class COsThread;

// How Open treats the file.
enum EOSFILEOPEN : uint32_t
{
    OS_FILEOPEN_NONE = 0,
    OS_FILEOPEN_CREATE = 1,    // create or truncate
    OS_FILEOPEN_EXISTING = 2,  // open an existing file only
    OS_FILEOPEN_ALWAYS = 3,    // open or create
    OS_FILEOPEN_TEMPORARY = 4, // like CREATE, and deleted by Close
    OS_FILEOPEN_FOLDER = 5,    // accepted, but gets no stream mode here
};

enum EOSFILEACCESS : uint32_t
{
    OS_FILEACCESS_NONE = 0,
    OS_FILEACCESS_READ = 1,
    OS_FILEACCESS_WRITE = 2,
    OS_FILEACCESS_READWRITE = 3,
    OS_FILEACCESS_EXECUTE = 4, // accepted, gets no stream mode
};

// Only EXCLUSIVE has an effect: a whole-file lock held for the life of the stream.
enum EOSFILESHARE : uint32_t
{
    OS_FILESHARE_EXCLUSIVE = 1,
    OS_FILESHARE_READ = 2,
    OS_FILESHARE_WRITE = 3,
    OS_FILESHARE_READWRITE = 4,
};

// Passed through; the host's file-system redirection does not exist here.
enum EOSFILEREDIRECTION : uint32_t
{
    OS_FILEREDIRECTION_NORMAL = 0,
    OS_FILEREDIRECTION_DISABLED = 1,
};

enum EOSFILEPOINTER : uint32_t
{
    OS_FILEPOINTER_BEGIN = 1,
    OS_FILEPOINTER_CURRENT = 2,
    OS_FILEPOINTER_END = 3,
};

enum EOSFILETYPE : uint32_t
{
    OS_FILETYPE_NONE = 0,
    OS_FILETYPE_FOLDER = 1,
    OS_FILETYPE_FILE = 2,    // regular files and character devices
    OS_FILETYPE_SPECIAL = 3, // named pipes, block devices, sockets
    OS_FILETYPE_OTHER = 4,   // accepted by Delete like a file
};

// How SharedLibraryGetProc turns its text into a symbol name.
enum EOSFILEMANGLE : uint32_t
{
    OS_FILEMANGLE_NONE = 1,        // the plain name
    OS_FILEMANGLE_XMLCALLBACK = 2, // a dispatcher handler taking OsXmlCallback*
    OS_FILEMANGLE_SIMCALLBACK = 3, // a simulator callback taking SimCallback*
};

enum EOSFILEKEY : uint32_t
{
    OS_FILEKEY_ANY = 0,
};

// Plain true and false where a caller's interface fixes an enumeration.
enum EOSBOOL : int32_t
{
    OS_BOOL_FALSE = 0,
    OS_BOOL_TRUE = 1,
};

// Flags of SharedLibraryLoad.
inline constexpr uint32_t OS_SHAREFLAG_ALTSEARCH = 0x1;
inline constexpr uint32_t OS_SHAREFLAG_ADDDIRECTORY = 0x2;
inline constexpr uint32_t OS_SHAREFLAG_VERIFYSIGNATURE = 0x8;
inline constexpr uint32_t OS_SHAREFLAG_QUIETNOTFOUND = 0x10;

// The module handle of SharedLibraryGetProc that means "this object's library".
inline void* const OS_SHARELIBRARY_OWN = reinterpret_cast<void*>(~uintptr_t{0});

// Event kinds of a watch, also the bits of its kind mask.
inline constexpr uint32_t OS_FILEMONITOR_INITIAL = 0x01;
inline constexpr uint32_t OS_FILEMONITOR_CREATED = 0x02;
inline constexpr uint32_t OS_FILEMONITOR_DELETED = 0x04;
inline constexpr uint32_t OS_FILEMONITOR_WRITTEN = 0x08;
inline constexpr uint32_t OS_FILEMONITOR_MOVEDFROM = 0x10;
inline constexpr uint32_t OS_FILEMONITOR_MOVEDTO = 0x20;

// States of a snapshot node.
inline constexpr uint32_t OS_FILESNAPSHOT_ADDED = 1;
inline constexpr uint32_t OS_FILESNAPSHOT_DELETED = 2;
inline constexpr uint32_t OS_FILESNAPSHOT_CHANGED = 3;
inline constexpr uint32_t OS_FILESNAPSHOT_UNCHANGED = 4;

// One entry of a folder walk, or one path. Part of the exported interface: other modules keep tables of it.
struct OsFileInfo
{
    char szName[512];
    char szNameLower[512];
    char szFullPath[512];
    uint64_t u64Size;            // links followed
    EOSFILETYPE eosfiletype;     // links followed
    EOSFILEACCESS eosfileaccess; // READWRITE when any write bit is set, else READ
    uint8_t bSymbolicLink;       // the entry itself is a link
    EOSFILEREDIRECTION eosfileredirection;
    OsTimeRecord ostimerecordAccessed; // UTC
    OsTimeRecord ostimerecordModified; // UTC
    void* pvDirectory;                 // the open folder of a running search
    char szPattern[512];
};

// What a watch hands to its callback through MonitorGetInfo.
struct OsFileMonitorEvent
{
    char szName[512];
    char szPath[512];
    uint32_t u32Kind;
};

// One file of a folder watch's snapshot.
struct OsFileSnapshot
{
    OsFileSnapshot* posfilesnapshotNext;
    char szPath[512];
    uint32_t u32State;
    uint16_t u16Checksum;
    uint8_t bSeen;
};

// The argument of a CopyDirectory callback.
struct OsFileCopyDirectoryInfo
{
    uint32_t u32Size;   // 32
    const char* szName; // null for a folder
    const char* szPath;
    void* pvContext;
};

// One row of FilesInUse.
struct OsFileAndProcess
{
    char szProcess[512];
    char szFile[512];
    char szOther[512];
    uint64_t u64ProcessId;
};

using OsFileMonitorCallback = EOSSTS (*)(void*);
using OsFileCopyDirectoryCallback = EOSSTS (*)(OsFileCopyDirectoryInfo*);

// Compressed files and packages
// The coder asked for: 1 chooses per file, 2 block-sorts first, 3 codes runs only. Chunks also know 0 (stored).
enum EOSFILECOMPRESSION : uint32_t
{
    OS_FILECOMPRESSION_STORED = 0,
    OS_FILECOMPRESSION_AUTO = 1,
    OS_FILECOMPRESSION_BWT = 2,
    OS_FILECOMPRESSION_RLE = 3,
};

// How Package treats an existing package file.
enum EOSFILEPACKAGE : uint32_t
{
    OS_FILEPACKAGE_CREATE = 1,
    OS_FILEPACKAGE_APPEND = 2,
    OS_FILEPACKAGE_APPENDEXTRA = 3,    // under the first folder's name + "/extra"
    OS_FILEPACKAGE_APPENDLOCALLOW = 4, // under the first folder's name + "_locallow"
    OS_FILEPACKAGE_APPENDNORMAL = 5,   // under the first folder's name + "_normal"
};

// Handed to every package and zip callback; a non-zero answer cancels and is passed back.
struct OsFilePackageProgress
{
    uint32_t u32Size; // 568
    void* pvContext;
    uint32_t u32TotalItems;
    uint64_t u64TotalBytes;
    uint32_t u32ItemsDone;
    uint64_t u64BytesDone;
    char szCurrentName[512];
    uint8_t u8InnerArchive;     // 1 while an inner log archive is extracted
    uint8_t u8InnerArchiveOpen; // 1 for the one call just before an inner archive is opened
};
static_assert(sizeof(OsFilePackageProgress) == 568);

using OsFilePackageCallback = EOSSTS (*)(OsFilePackageProgress*);

// A folder that a collection walk neither adds nor enters.
struct OsFilePackageSkip
{
    uint32_t u32Depth; // OS_FILEPACKAGE_ANYDEPTH for any depth
    char szName[64];
};
inline constexpr uint32_t OS_FILEPACKAGE_ANYDEPTH = 0xFFFFFFFFu;
inline constexpr uint64_t OS_FILEPACKAGE_DETAILSSIZE = 304;

struct OsFilePackageData;

// The caller's handle of a log-package collection; u64Size must hold OS_FILEPACKAGE_DETAILSSIZE.
struct OsFilePackageDetails
{
    uint64_t u64Size;
    OsFilePackageData* posfilepackagedata;
    OsFilePackageSkip aSkip[4];
    uint8_t au8Reserved[16];
};
static_assert(sizeof(OsFilePackageDetails) == 304);
// End of compressed files and packages

class OS_EXPORT COsFile
{
public:
    COsFile();
    ~COsFile();
    COsFile(const COsFile&) = delete;
    COsFile& operator=(const COsFile&) = delete;

    // --- the open stream --------------------------------------------------------------------------------------------
    bool IsOpen();
    EOSSTS GetName(char* a_szName, size_t a_sizetName);
    EOSSTS Open(const char* a_szFilename, EOSFILEOPEN a_eosfileopen, EOSFILEACCESS a_eosfileaccess,
                EOSFILESHARE a_eosfileshare, EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    EOSSTS Close();
    EOSSTS Read(void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetRead = nullptr);
    EOSSTS Write(const void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetWritten = nullptr);
    int Printf(const char* a_szFormat, ...) OS_PRINTF(2, 3);
    int VPrintf(const char* a_szFormat, va_list a_valist);
    EOSSTS GetFilePointer64(uint64_t* a_pu64Bytes);
    EOSSTS GetFilePointer(size_t* a_sizetBytes);
    EOSSTS SetFilePointer64(EOSFILEPOINTER a_eosfilepointer, int64_t a_i64Offset);
    EOSSTS SetFilePointer(EOSFILEPOINTER a_eosfilepointer, long a_lOffset);
    EOSSTS Size64(uint64_t* a_pu64Bytes);
    EOSSTS Size(size_t* a_psizetBytes);
    EOSSTS SetEndOfFile();
    EOSSTS Flush();
    // Times in units of 100 ns since 1970-01-01 UTC.
    EOSSTS GetFileTimes(uint64_t* a_pu64Accessed, uint64_t* a_pu64Modified);
    EOSSTS GetFileTimes(OsTimeRecord* a_postimerecordAccessed, OsTimeRecord* a_postimerecordModified);
    EOSSTS SetFileTimes(const OsTimeRecord* a_postimerecordAccessed, const OsTimeRecord* a_postimerecordModified);
    EOSSTS Print(const char* a_szText, const void* a_pvBytes, size_t a_sizetLength);
    static void CleanStatic();
    static void Shutdown();

    // --- path and name helpers --------------------------------------------------------------------------------------
    static void PathNormalize(char* a_szPath, char a_chSeparator);
    static void PathNormalize(wchar_t* a_wszPath, wchar_t a_wchSeparator);
    static EOSSTS PathSet(char* a_szPath, size_t a_sizetPath, const char* a_szSource);
    static EOSSTS PathAppend(char* a_szPath, size_t a_sizetPath, const char* a_szPart);
    static EOSSTS PathAppendDll(char* a_szPath, size_t a_sizetPath);
    static EOSSTS PathAppendExe(char* a_szPath, size_t a_sizetPath);
    static EOSSTS PathSplit(char* a_szPath, size_t* a_psizetOffset, char** a_pszName);
    static void PathRemoveTrailingSlash(char* a_szPath);
    static EOSSTS PathAbsolute(char* a_szAbsolute, size_t a_sizetAbsolute, const char* a_szName);
    static EOSSTS PathRedirection(int a_iFlag);
    static EOSSTS GetSafeFileName(char* a_szSafe, size_t a_sizetSafe, const char* a_szName);
    static void SetAccessWorld(const char* a_szPath, int a_iFd = -1);
    static EOSSTS SetAccess(const char* a_szPath, EOSFILEACCESS a_eosfileaccess);
    static EOSSTS GetCurrentDir(char* a_szDirectory, size_t a_sizetDirectory);
    static EOSSTS SetCurrentDir(const char* a_szDirectory);
    static EOSSTS GetTempDirFromOs(char* a_szTempDir, size_t a_sizetTempDir);
    static EOSSTS GetTempDir(char* a_szTempDir, size_t a_sizetTempDir);
    static EOSSTS GetTempName(const char* a_szTempDir, char* a_szTempName, const char* a_szTempPrefix,
                              size_t a_sizetTempName);
    static EOSSTS GetLogTempName(const char* a_szName, char* a_szTempName, size_t a_sizetTempName, bool a_blTimeStamp,
                                 bool a_blMilliseconds);

    // --- byte-range locks, whole-file reads and writes ---------------------------------------------------------------
    EOSSTS Lock(uint64_t a_u64Offset, uint64_t a_u64Region, int32_t a_i32Timeout, const char* a_szName = nullptr,
                bool a_blLogWhenBusy = false, bool a_blReleaseAtOnce = false);
    EOSSTS Unlock(uint64_t a_u64Offset, uint64_t a_u64Region);
    EOSSTS TestLock(uint64_t a_u64Offset, uint64_t a_u64Region);
    // a_pvContent is a char** that receives a new buffer when a_sizetBuffer is 0, else the caller's buffer.
    static EOSSTS ReadFile(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                           size_t* a_psizetRead, int32_t a_i32LockTimeout,
                           EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    static EOSSTS WriteFile(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                            int32_t a_i32LockTimeout, size_t a_sizetLength = 0, bool a_blAppend = false,
                            EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL,
                            bool a_blOnlyIfChanged = false);
    static EOSSTS WaitForFile(const char* a_szFilename, int32_t a_i32Timeout, int32_t a_i32Interval,
                              char** a_pszContent, size_t* a_psizetRead, const char* a_szCondition, size_t a_sizetValue,
                              COsThread* a_posthread = nullptr);
    static EOSSTS WriteFileEncrypted(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                                     int32_t a_i32LockTimeout, size_t a_sizetLength);
    static EOSSTS ReadFileEncrypted(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                                    size_t* a_psizetRead, int32_t a_i32LockTimeout);

    // --- folder walks -----------------------------------------------------------------------------------------------
    static void FindClear(OsFileInfo* a_posfileinfo);
    static EOSSTS FindFirst(const char* a_szFilename, OsFileInfo* a_posfileinfo,
                            EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    static EOSSTS FindNext(OsFileInfo* a_posfileinfo);
    static EOSSTS FindClose(OsFileInfo* a_posfileinfo);
    static bool Exists(const char* a_szFilename, EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    static EOSSTS GetFileInfo(const char* a_szFilename, OsFileInfo* a_posfileinfo,
                              EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    static EOSSTS GetFolderSignature(const char* a_szFolder, uint32_t* a_pu32Signature,
                                     EOSFILEREDIRECTION a_eosfileredirection, bool a_blOptimize);

    // --- shared libraries -------------------------------------------------------------------------------------------
    EOSSTS SharedLibraryLoad(const char* a_szLibrary, EOSFILEOPEN a_eosfileopen, const char* a_szAlternate = nullptr,
                             uint32_t a_u32Flags = 0);
    void* SharedLibraryGetProc(const char* a_szProcedure, void* a_pvHandle, EOSFILEMANGLE a_eosfilemangle);
    void SharedLibraryFree();
    bool SharedLibraryInUse();
    static bool SharedLibraryExists(const char* a_szFilename);
    static EOSSTS VerifySignature(uint32_t a_u32Kind, const char* a_szFilename, const char* a_szDetail = nullptr,
                                  bool* a_pblVerified = nullptr);

    // --- file and folder watches ------------------------------------------------------------------------------------
    EOSSTS MonitorStart(const char* a_szName, const char* a_szFilename, OsFileMonitorCallback a_pfnCallback,
                        void* a_pvArg, uint32_t a_u32Mask);
    EOSSTS MonitorStart(const char* a_szName, const char* a_szFolder, const char* a_szFilter,
                        OsFileMonitorCallback a_pfnCallback, void* a_pvArg, uint32_t a_u32Mask);
    EOSSTS MonitorGetInfo(bool* a_pblInitial, char* a_szPath, size_t a_sizetPath, EOSSTS* a_peosstsStatus,
                          OsFileMonitorCallback* a_ppfnCallback, void** a_ppvArg, OsFileMonitorEvent* a_posevent);
    void MonitorStop();
    bool SnapshotCompare(OsFileSnapshot** a_pposfilesnapshot);
    void SnapshotClean(OsFileSnapshot** a_pposfilesnapshot);
    EOSSTS Monitor(COsThread* a_posthread);

    // --- console line editing, key press and sound ------------------------------------------------------------------
    void EditLineInit();
    void EditLineRead(const char* a_szColor, const char* a_szPrompt, char* a_szBuffer, size_t a_sizetBuffer);
    void EditLinePush(const char* a_szText);
    void EditLineDisplay(const char* a_szText);
    void EditLineCleanup();
    static EOSSTS PressKey(EOSFILEKEY a_eosFileKey, bool a_bl1 = false, bool a_bl2 = false, bool a_bl3 = false);
    EOSSTS Sound(const char* a_szSoundName, uint32_t a_u32Timeout);

    // --- folder and file operations on paths ------------------------------------------------------------------------
    static EOSSTS Create(const char* a_szDirectory, const void* a_pvAttributes = nullptr);
    static EOSSTS Delete(const char* a_szFilename, EOSFILETYPE a_eosfiletype, EOSBOOL a_eosboolRecursive,
                         bool a_blWildcard = false, bool a_blSpecial = false);
    static EOSSTS DeleteFolderIfEmpty(const char* a_szDirectory, bool a_blCheckOnly);
    static EOSSTS DeleteFolderIfEmptyRecursive(const char* a_szDirectory, bool a_blCheckOnly);
    static EOSSTS Move(const char* a_szFilename, const char* a_szNewFilename);
    static EOSSTS Copy(const char* a_szFilename, const char* a_szNewFilename, bool a_blKeepAttributes,
                       bool a_blUnused = false);
    static EOSSTS CopyDirectory(const char* a_szSource, const char* a_szTarget, bool a_blRecursive,
                                OsFileCopyDirectoryCallback a_pfnCallback, void* a_pvContext, bool a_blKeepAttributes,
                                bool a_blOverwrite);
    static EOSSTS CreateLink(const char* a_szFile, const char* a_szLink, const char* a_szDescription,
                             const char* a_szIconFile, int a_iIconIndex, const char* a_szDirectory, int a_iHotKey,
                             int a_iWindow, bool a_blForceUnique, bool a_blCreateLinkPath, bool a_blHard,
                             const char* a_szParams);
    static EOSSTS GetLink(const char* a_szLink, char* a_szTarget, size_t a_sizetTarget, char* a_szDescription = nullptr,
                          size_t a_sizetDescription = 0, char* a_szDirectory = nullptr, size_t a_sizetDirectory = 0,
                          char* a_szParams = nullptr, size_t a_sizetParams = 0);
    static EOSSTS SetFileAccess(const char* a_szFilename, EOSFILEACCESS a_eosfileaccess, bool a_blRecursive,
                                int a_iDepth = 0);
    static EOSSTS SetFileTimes(const char* a_szFilename, const OsTimeRecord* a_postimerecordAccessed,
                               const OsTimeRecord* a_postimerecordModified);
    static EOSSTS FilesInUse(const char* const* a_pszFiles, OsFileAndProcess** a_pposfileandprocess,
                             bool a_blOnePerProcess, bool a_bl2 = false, bool a_bl3 = false);
    static void LoadFolders();
    static EOSSTS LoadFoldersFillIn(char* a_szText, size_t a_sizetText, bool a_blAll);

    // Compressed files and packages
    EOSSTS Package(const char* a_szPackage, const char* a_szSource, bool a_blImages, EOSFILEPACKAGE a_eosfilepackage,
                   bool a_blRecurse, EOSFILECOMPRESSION a_eosfilecompression, OsFilePackageCallback a_pfnCallback,
                   const char* a_szName);
    EOSSTS Unpackage(const char* a_szDestination, const char* a_szPackage, bool a_blKeep,
                     OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blDump);
    EOSSTS PackageBegin(OsFilePackageDetails* a_posdetails, bool a_blImages, OsFilePackageCallback a_pfnCallback,
                        void* a_pvContext);
    EOSSTS PackageAdd(OsFilePackageDetails* a_posdetails, const char* a_szPath, const char* a_szName, bool a_blRecurse,
                      bool a_blDeleteAfter);
    EOSSTS PackageCreate(OsFilePackageDetails* a_posdetails, const char* a_szPath, bool a_blOverwrite);
    void PackageEnd(OsFilePackageDetails* a_posdetails);
    // End of compressed files and packages

private:
    COsFileImpl* m_posfileimpl;
};
