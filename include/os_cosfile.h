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

// Called on the watch's own thread with the watching COsFile*, which MonitorGetInfo then reads; the return is ignored.
using OsFileMonitorCallback = EOSSTS (*)(void*);
// Called for each folder and file copied; a result other than OS_STS_SUCCESS ends the copy with it.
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

// An object (its stream, locks, library, watch, console state) belongs to one thread at a time, beside which its
// watch's callback may read MonitorGetInfo and call MonitorStop; the statics may be called from any thread. A member
// without an implementation returns OS_STS_FAIL, false or null. A buffer or table handed out is the caller's and is
// freed with COsMem::Free.
class OS_EXPORT COsFile
{
public:
    // The destructor closes the stream, gives back its locks and library, and stops the watch; not from the
    // watch's own callback.
    COsFile();
    ~COsFile();
    COsFile(const COsFile&) = delete;
    COsFile& operator=(const COsFile&) = delete;

    // --- the open stream --------------------------------------------------------------------------------------------
    // Stream operations return OS_STS_SUCCESS, OS_STS_BADARG for a bad argument or no open stream, or OS_STS_FAIL.
    bool IsOpen();
    // The path last given to Open; OS_STS_FAIL when it does not fit.
    EOSSTS GetName(char* a_szName, size_t a_sizetName);
    // Also OS_STS_FILE_NOTFOUND and OS_STS_FILE_ACCESSDENIED, and OS_STS_FILE_INUSE when EXCLUSIVE finds the file
    // locked by someone else.
    EOSSTS Open(const char* a_szFilename, EOSFILEOPEN a_eosfileopen, EOSFILEACCESS a_eosfileaccess,
                EOSFILESHARE a_eosfileshare, EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    EOSSTS Close();
    EOSSTS Read(void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetRead = nullptr);
    EOSSTS Write(const void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetWritten = nullptr);
    // The number of characters written, or -1.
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
    // Nothing to do on this platform: Print returns OS_STS_SUCCESS; CleanStatic and Shutdown are for the services
    // shutdown.
    EOSSTS Print(const char* a_szText, const void* a_pvBytes, size_t a_sizetLength);
    static void CleanStatic();
    static void Shutdown();

    // --- path and name helpers (static, any thread) -------------------------------------------------------------
    // Paths are written with '/' separators. Set and Append: OS_STS_BADARG for a null argument, OS_STS_FAIL when
    // the result does not fit (PathSet then leaves the target empty).
    static void PathNormalize(char* a_szPath, char a_chSeparator);
    static void PathNormalize(wchar_t* a_wszPath, wchar_t a_wchSeparator);
    static EOSSTS PathSet(char* a_szPath, size_t a_sizetPath, const char* a_szSource);
    static EOSSTS PathAppend(char* a_szPath, size_t a_sizetPath, const char* a_szPart);
    static EOSSTS PathAppendDll(char* a_szPath, size_t a_sizetPath);
    static EOSSTS PathAppendExe(char* a_szPath, size_t a_sizetPath);
    // The offset of the last '/' and a pointer into a_szPath at the name after it (the whole text without one).
    static EOSSTS PathSplit(char* a_szPath, size_t* a_psizetOffset, char** a_pszName);
    static void PathRemoveTrailingSlash(char* a_szPath);
    // Links resolved; OS_STS_FILE_NOTFOUND for a relative name that does not exist, OS_STS_FAIL otherwise.
    static EOSSTS PathAbsolute(char* a_szAbsolute, size_t a_sizetAbsolute, const char* a_szName);
    // No redirection exists here: OS_STS_SUCCESS.
    static EOSSTS PathRedirection(int a_iFlag);
    // The name with every character but letters, digits, '-' and '_' made '_'; OS_STS_FAIL when it does not fit.
    static EOSSTS GetSafeFileName(char* a_szSafe, size_t a_sizetSafe, const char* a_szName);
    // Gives group and others what the owner has (read, and write or execute); never through a link.
    static void SetAccessWorld(const char* a_szPath, int a_iFd = -1);
    static EOSSTS SetAccess(const char* a_szPath, EOSFILEACCESS a_eosfileaccess);
    // The working folder is the process's: change it only where no other thread relies on it. OS_STS_LOWMEMORY
    // when the buffer is too small.
    static EOSSTS GetCurrentDir(char* a_szDirectory, size_t a_sizetDirectory);
    static EOSSTS SetCurrentDir(const char* a_szDirectory);
    // TMPDIR or "/tmp"; GetTempDir gives the configured folder and creates it once per process.
    static EOSSTS GetTempDirFromOs(char* a_szTempDir, size_t a_sizetTempDir);
    static EOSSTS GetTempDir(char* a_szTempDir, size_t a_sizetTempDir);
    // A name not in use when asked (no file is left there); OS_STS_BADARG for a null argument.
    static EOSSTS GetTempName(const char* a_szTempDir, char* a_szTempName, const char* a_szTempPrefix,
                              size_t a_sizetTempName);
    // The name in the log folder, after an optional time of day; OS_STS_FAIL when it does not fit.
    static EOSSTS GetLogTempName(const char* a_szName, char* a_szTempName, size_t a_sizetTempName, bool a_blTimeStamp,
                                 bool a_blMilliseconds);

    // --- byte-range locks, whole-file reads and writes ---------------------------------------------------------------
    // Record locks on the open stream, which exclude other processes only. Lock tries for up to the time-out (0: one
    // try): OS_STS_SUCCESS (also for a range this object holds), OS_STS_BUSY when another process holds it,
    // OS_STS_FAIL with no stream, size 0 or all 64 slots used. TestLock takes and gives back at once.
    EOSSTS Lock(uint64_t a_u64Offset, uint64_t a_u64Region, int32_t a_i32Timeout, const char* a_szName = nullptr,
                bool a_blLogWhenBusy = false, bool a_blReleaseAtOnce = false);
    EOSSTS Unlock(uint64_t a_u64Offset, uint64_t a_u64Region);
    EOSSTS TestLock(uint64_t a_u64Offset, uint64_t a_u64Region);
    // a_pvContent is a char** that receives a new terminated buffer when a_sizetBuffer is 0 (the caller frees it with
    // COsMem::Free), else the caller's buffer, filled and terminated, the content cut to fit. A lock time-out of -1
    // reads without the shared lock. OS_STS_SUCCESS, OS_STS_FILE_NOTFOUND, OS_STS_BUSY while a writer holds the
    // lock, OS_STS_FAIL.
    static EOSSTS ReadFile(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                           size_t* a_psizetRead, int32_t a_i32LockTimeout,
                           EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    // Rewrites the file in place (or appends) under the exclusive lock; a length of 0 writes the text up to its NUL.
    // OS_STS_SUCCESS, OS_STS_BUSY, OS_STS_FAIL; with onlyIfChanged OS_STS_SUCCESS when the content was already so
    // and OS_STS_UPDATE when it was written.
    static EOSSTS WriteFile(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                            int32_t a_i32LockTimeout, size_t a_sizetLength = 0, bool a_blAppend = false,
                            EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL,
                            bool a_blOnlyIfChanged = false);
    // Reads the file every interval until its size meets the condition ("<", "<=", "=", "!=", ">=", ">" against
    // a_sizetValue, or "empty-or-notfound"): OS_STS_SUCCESS with the content in *a_pszContent (the caller frees it),
    // OS_STS_FILE_NOTFOUND at the time-out, OS_STS_CANCEL when the given thread is told to stop, OS_STS_BADARG.
    static EOSSTS WaitForFile(const char* a_szFilename, int32_t a_i32Timeout, int32_t a_i32Interval,
                              char** a_pszContent, size_t* a_psizetRead, const char* a_szCondition, size_t a_sizetValue,
                              COsThread* a_posthread = nullptr);
    // One file zipped and scrambled, not encrypted: nothing secret protects it. Statuses as ReadFile and WriteFile.
    static EOSSTS WriteFileEncrypted(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                                     int32_t a_i32LockTimeout, size_t a_sizetLength);
    static EOSSTS ReadFileEncrypted(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                                    size_t* a_psizetRead, int32_t a_i32LockTimeout);

    // --- folder walks -----------------------------------------------------------------------------------------------
    // A walk lives in its OsFileInfo, which one thread uses: FindFirst takes a path or a pattern with '*' and '?'
    // in its last part, FindNext the next match, both OS_STS_FILE_NOTFOUND when there is none; FindClose ends it.
    // OS_STS_BADARG for a null argument.
    static void FindClear(OsFileInfo* a_posfileinfo);
    static EOSSTS FindFirst(const char* a_szFilename, OsFileInfo* a_posfileinfo,
                            EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    static EOSSTS FindNext(OsFileInfo* a_posfileinfo);
    static EOSSTS FindClose(OsFileInfo* a_posfileinfo);
    static bool Exists(const char* a_szFilename, EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    // One path, with no walk left open: OS_STS_SUCCESS or OS_STS_FILE_NOTFOUND.
    static EOSSTS GetFileInfo(const char* a_szFilename, OsFileInfo* a_posfileinfo,
                              EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
    // A checksum of the names, sizes and times of a folder's tree; with optimize, a folder signed a moment ago gives
    // 0. OS_STS_FILE_NOTFOUND, OS_STS_BADARG for no folder, OS_STS_LOWMEMORY.
    static EOSSTS GetFolderSignature(const char* a_szFolder, uint32_t* a_pu32Signature,
                                     EOSFILEREDIRECTION a_eosfileredirection, bool a_blOptimize);

    // --- shared libraries -------------------------------------------------------------------------------------------
    // Loads the library into this object (CREATE; EXISTING only finds one already loaded): OS_STS_SUCCESS,
    // OS_STS_FILE_NOTFOUND for an absolute path that does not exist, OS_STS_BADARG, OS_STS_FAIL. It stays loaded
    // until SharedLibraryFree or the destructor.
    EOSSTS SharedLibraryLoad(const char* a_szLibrary, EOSFILEOPEN a_eosfileopen, const char* a_szAlternate = nullptr,
                             uint32_t a_u32Flags = 0);
    // The symbol's address in the given module (OS_SHARELIBRARY_OWN: this object's library), or null.
    void* SharedLibraryGetProc(const char* a_szProcedure, void* a_pvHandle, EOSFILEMANGLE a_eosfilemangle);
    void SharedLibraryFree();
    bool SharedLibraryInUse();
    // Whether the name, given without ".so", exists with it.
    static bool SharedLibraryExists(const char* a_szFilename);
    // No signatures are checked on this platform: OS_STS_SUCCESS, with *a_pblVerified false.
    static EOSSTS VerifySignature(uint32_t a_u32Kind, const char* a_szFilename, const char* a_szDetail = nullptr,
                                  bool* a_pblVerified = nullptr);

    // --- file and folder watches ------------------------------------------------------------------------------------
    // One watch an object, on a thread of its own that calls the callback (first with the initial kind). Start:
    // OS_STS_SUCCESS (also when the same path is watched already), OS_STS_FILE_NOTFOUND when the file or folder
    // is missing, OS_STS_FAIL when this object watches something else. The folder form takes ';'-separated patterns.
    EOSSTS MonitorStart(const char* a_szName, const char* a_szFilename, OsFileMonitorCallback a_pfnCallback,
                        void* a_pvArg, uint32_t a_u32Mask);
    EOSSTS MonitorStart(const char* a_szName, const char* a_szFolder, const char* a_szFilter,
                        OsFileMonitorCallback a_pfnCallback, void* a_pvArg, uint32_t a_u32Mask);
    // What the current call is about, for the callback; always OS_STS_SUCCESS.
    EOSSTS MonitorGetInfo(bool* a_pblInitial, char* a_szPath, size_t a_sizetPath, EOSSTS* a_peosstsStatus,
                          OsFileMonitorCallback* a_ppfnCallback, void** a_ppvArg, OsFileMonitorEvent* a_posevent);
    // Ends the watch and waits for its thread; called from the callback it ends that thread instead.
    void MonitorStop();
    // A folder watch's snapshot against the folder now: true when a file came, went or changed. With a list
    // pointer, the caller gets a copy of the snapshot, which it frees with SnapshotClean.
    bool SnapshotCompare(OsFileSnapshot** a_pposfilesnapshot);
    void SnapshotClean(OsFileSnapshot** a_pposfilesnapshot);
    // The watch thread's body, run by MonitorStart.
    EOSSTS Monitor(COsThread* a_posthread);

    // --- console line editing, key press and sound ------------------------------------------------------------------
    // For the thread that owns the console. Line editing uses libedit when it can be loaded, else plain stdin; the
    // line read is cut to the buffer and empty at end of input.
    void EditLineInit();
    void EditLineRead(const char* a_szColor, const char* a_szPrompt, char* a_szBuffer, size_t a_sizetBuffer);
    void EditLinePush(const char* a_szText);
    void EditLineDisplay(const char* a_szText);
    void EditLineCleanup();
    // Waits for one key; OS_STS_FAIL for a key other than OS_FILEKEY_ANY (after the key).
    static EOSSTS PressKey(EOSFILEKEY a_eosFileKey, bool a_bl1 = false, bool a_bl2 = false, bool a_bl3 = false);
    // Plays the file and waits up to the time-out (0: 60 s); OS_STS_FILE_NOTFOUND, OS_STS_BADARG, and OS_STS_SUCCESS
    // also when no player exists.
    EOSSTS Sound(const char* a_szSoundName, uint32_t a_u32Timeout);

    // --- folder and file operations on paths (static, any thread) --------------------------------------------------
    // Creates the folder and its parents (mode 0777, the configured user's): OS_STS_SUCCESS, OS_STS_FILE_ALREADYEXISTS,
    // OS_STS_FILE_NOTFOUND, OS_STS_FILE_ACCESSDENIED, OS_STS_FAIL.
    static EOSSTS Create(const char* a_szDirectory, const void* a_pvAttributes = nullptr);
    // Removes a file or folder of the given type (recursively when asked, links themselves, never their targets):
    // OS_STS_SUCCESS also when nothing is there, OS_STS_FAIL for another type or a failure, OS_STS_BADARG for no
    // name or a '*' without a_blWildcard.
    static EOSSTS Delete(const char* a_szFilename, EOSFILETYPE a_eosfiletype, EOSBOOL a_eosboolRecursive,
                         bool a_blWildcard = false, bool a_blSpecial = false);
    // Removes a tree that holds folders only: OS_STS_SUCCESS (also when missing), OS_STS_FILE_ACCESSDENIED when a
    // file is in it or it is no folder. The recursive form removes the empty parts and gives OS_STS_FILE_INUSE
    // for what remains.
    static EOSSTS DeleteFolderIfEmpty(const char* a_szDirectory, bool a_blCheckOnly);
    static EOSSTS DeleteFolderIfEmptyRecursive(const char* a_szDirectory, bool a_blCheckOnly);
    // rename(): OS_STS_SUCCESS, OS_STS_FAIL, OS_STS_BADARG.
    static EOSSTS Move(const char* a_szFilename, const char* a_szNewFilename);
    // A file (or, with CopyDirectory, a tree) to a new path: OS_STS_SUCCESS, OS_STS_BADARG, OS_STS_FILE_ACCESSDENIED,
    // OS_STS_FILE_INUSE, OS_STS_FAIL.
    static EOSSTS Copy(const char* a_szFilename, const char* a_szNewFilename, bool a_blKeepAttributes,
                       bool a_blUnused = false);
    static EOSSTS CopyDirectory(const char* a_szSource, const char* a_szTarget, bool a_blRecursive,
                                OsFileCopyDirectoryCallback a_pfnCallback, void* a_pvContext, bool a_blKeepAttributes,
                                bool a_blOverwrite);
    // A symbolic (or hard) link to an existing file: OS_STS_FILE_NOTFOUND, OS_STS_FILE_ACCESSDENIED, OS_STS_FAIL.
    static EOSSTS CreateLink(const char* a_szFile, const char* a_szLink, const char* a_szDescription,
                             const char* a_szIconFile, int a_iIconIndex, const char* a_szDirectory, int a_iHotKey,
                             int a_iWindow, bool a_blForceUnique, bool a_blCreateLinkPath, bool a_blHard,
                             const char* a_szParams);
    // The target of a symbolic link: OS_STS_FILE_NOTFOUND, OS_STS_FAIL for no link; the other outputs stay as given.
    static EOSSTS GetLink(const char* a_szLink, char* a_szTarget, size_t a_sizetTarget, char* a_szDescription = nullptr,
                          size_t a_sizetDescription = 0, char* a_szDirectory = nullptr, size_t a_sizetDirectory = 0,
                          char* a_szParams = nullptr, size_t a_sizetParams = 0);
    // Permission bits by the access asked for (recursively when asked): OS_STS_FILE_NOTFOUND, OS_STS_FAIL.
    static EOSSTS SetFileAccess(const char* a_szFilename, EOSFILEACCESS a_eosfileaccess, bool a_blRecursive,
                                int a_iDepth = 0);
    static EOSSTS SetFileTimes(const char* a_szFilename, const OsTimeRecord* a_postimerecordAccessed,
                               const OsTimeRecord* a_postimerecordModified);
    // The processes that hold the files open, through lsof: a new table of 256 rows, ended by a row with process id
    // 0, that the caller frees with COsMem::Free. OS_STS_SUCCESS (also when lsof cannot run), OS_STS_LOWMEMORY.
    static EOSSTS FilesInUse(const char* const* a_pszFiles, OsFileAndProcess** a_pposfileandprocess,
                             bool a_blOnePerProcess, bool a_bl2 = false, bool a_bl3 = false);
    // Fills the "@@@...@@@" folder placeholders of a text in place; the status of the last replacement.
    static void LoadFolders();
    static EOSSTS LoadFoldersFillIn(char* a_szText, size_t a_sizetText, bool a_blAll);

    // Compressed files and packages
    // Writes the source file or folder into the package container: OS_STS_SUCCESS, OS_STS_BADARG or the failure;
    // a failed append leaves the package as it was. The callback is not called.
    EOSSTS Package(const char* a_szPackage, const char* a_szSource, bool a_blImages, EOSFILEPACKAGE a_eosfilepackage,
                   bool a_blRecurse, EOSFILECOMPRESSION a_eosfilecompression, OsFilePackageCallback a_pfnCallback,
                   const char* a_szName);
    // Extracts a container or a log zip package into the destination; the callback may cancel with its result.
    EOSSTS Unpackage(const char* a_szDestination, const char* a_szPackage, bool a_blKeep,
                     OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blDump);
    // A log-package collection: Begin fills the caller's handle (OS_STS_LOWMEMORY, OS_STS_BADARG for a handle
    // whose size is not OS_FILEPACKAGE_DETAILSSIZE), Add lists paths, Create writes the package
    // (OS_STS_FILE_ALREADYEXISTS unless a_blOverwrite), End frees what Begin took. One thread a handle.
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
