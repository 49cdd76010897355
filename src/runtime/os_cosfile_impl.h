// The file services' private class and its state block.
#pragma once

#include <histedit.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "os_cosfile.h"
#include "os_cossync.h"
#include "runtime/os_cosfile_loader.h"

class COsThread;
// Compressed files and packages
struct OsFileBwtWork;
struct OsFilePackageItem;
// End of compressed files and packages

inline constexpr size_t OS_FILE_PATH = 512;
inline constexpr size_t OS_FILE_LOCKSLOTS = 64;
inline constexpr size_t OS_FILE_PATTERNS = 32;

struct OsFileLockSlot
{
    uint64_t u64Offset;
    uint64_t u64Size; // 0: free
};

// The watch of one file or one folder.
struct OsFileMonitorState
{
    OsFileMonitorEvent event;
    COsThread* posthread;
    char szFilter[256];
    char* apszPatterns[OS_FILE_PATTERNS];
    char szPath[OS_FILE_PATH];   // the file, or the folder joined with "*"
    char szFolder[OS_FILE_PATH]; // the folder itself, for a folder watch
    OsFileMonitorCallback pfnCallback;
    void* pvArg;
    EOSSTS eosstsStatus;
    OsFileSnapshot* posfilesnapshot;
    OsSpinWord snapshotLock;
    OsSpinWord callbackLock;
    bool blFolder;
    char szName[64];
    bool blInitial;
    std::atomic<bool> blThreadEnded;
    std::atomic<bool> blStopping; // a callback is stopping its own watch
    uint32_t u32Mask;
    int aiPipe[2];
    int iNotify; // the kernel's notification instance, set up before the initial call
    int iWatch;
};

// libedit, loaded at run time; the table is typed from its own header.
struct OsEditLineTable
{
    decltype(&el_init) pfnElInit;
    decltype(&el_end) pfnElEnd;
    decltype(&el_gets) pfnElGets;
    decltype(&el_push) pfnElPush;
    decltype(&el_set) pfnElSet;
    decltype(&history_init) pfnHistoryInit;
    decltype(&history_end) pfnHistoryEnd;
    decltype(&history) pfnHistory;
};

struct OsEditLineState
{
    OsLibrary* poslibrary;
    void* pvLibrary2; // never filled here
    EditLine* peditline;
    History* phistory;
    HistEvent histevent;
    OsEditLineTable table;
};

struct OsFileState
{
    char szPath[OS_FILE_PATH];
    OsFileLockSlot aLocks[OS_FILE_LOCKSLOTS];
    COsFile* posfileOwner;
    OsFileMonitorState monitor;
    FILE* pfile;
    void* pvLibrary;
    COsThread* posthreadSound;
    EOSFILEOPEN eosfileopen;
    OsEditLineState editline;
    OsSpinWord lockTableLock;
    bool blPushedLine;
    bool blOpenedTemporary; // this object created the file that Close deletes
};

class COsFileImpl
{
public:
    explicit COsFileImpl(COsFile* owner);
    ~COsFileImpl();
    COsFileImpl(const COsFileImpl&) = delete;
    COsFileImpl& operator=(const COsFileImpl&) = delete;

    bool HasState() const { return m_posstate != nullptr; }
    OsFileState& State() { return *m_posstate; }

    // stream
    bool IsOpen();
    EOSSTS GetName(char* name, size_t size);
    EOSSTS Open(const char* path, EOSFILEOPEN open, EOSFILEACCESS access, EOSFILESHARE share);
    EOSSTS Close();
    EOSSTS Read(void* buffer, size_t count, size_t* read);
    EOSSTS Write(const void* buffer, size_t count, size_t* written);
    int VPrintf(const char* format, va_list args);
    EOSSTS GetFilePointer64(uint64_t* position);
    EOSSTS SetFilePointer64(EOSFILEPOINTER origin, int64_t offset);
    EOSSTS Size64(uint64_t* size);
    EOSSTS SetEndOfFile();
    EOSSTS Flush();
    EOSSTS FlushBuffer(); // the stream's buffer only, no disk sync
    EOSSTS GetFileTimes(uint64_t* accessed, uint64_t* modified);
    EOSSTS GetFileTimes(OsTimeRecord* accessed, OsTimeRecord* modified);
    EOSSTS SetFileTimes(const OsTimeRecord* accessed, const OsTimeRecord* modified);
    int Descriptor() const;

    // locks
    EOSSTS Lock(uint64_t offset, uint64_t size, int32_t timeout, const char* name, bool logWhenBusy,
                bool releaseAtOnce);
    EOSSTS Unlock(uint64_t offset, uint64_t size);
    EOSSTS TestLock(uint64_t offset, uint64_t size);

    // shared libraries
    EOSSTS SharedLibraryLoad(const char* name, EOSFILEOPEN open, const char* alternate, uint32_t flags);
    void* SharedLibraryGetProc(const char* text, void* handle, EOSFILEMANGLE mangle);
    void SharedLibraryFree();
    bool SharedLibraryInUse();

    // watches
    EOSSTS MonitorStartFile(const char* name, const char* path, OsFileMonitorCallback callback, void* arg,
                            uint32_t mask);
    EOSSTS MonitorStartFolder(const char* name, const char* folder, const char* filter, OsFileMonitorCallback callback,
                              void* arg, uint32_t mask);
    EOSSTS MonitorGetInfo(bool* initial, char* path, size_t size, EOSSTS* status, OsFileMonitorCallback* callback,
                          void** arg, OsFileMonitorEvent* event);
    void MonitorStop();
    bool SnapshotCompare(OsFileSnapshot** copy);
    void SnapshotClean(OsFileSnapshot** copy);
    EOSSTS Monitor(COsThread* thread);

    // console
    void EditLineInit();
    void EditLineRead(const char* color, const char* prompt, char* buffer, size_t size);
    void EditLinePush(const char* text);
    void EditLineDisplay(const char* text);
    void EditLineCleanup();
    EOSSTS Sound(const char* name, uint32_t timeout);

    // Compressed files and packages
    EOSSTS Compress(COsFile* out, unsigned long* written, const char* path, EOSFILECOMPRESSION method,
                    OsFilePackageCallback callback, OsFilePackageProgress* progress,
                    const unsigned long* progressBytes);
    static EOSSTS CompressChunk(uint8_t* stream, size_t* streamLength, const uint8_t* split, size_t splitLength,
                                EOSFILECOMPRESSION method, uint8_t* work, size_t workSize, OsFileBwtWork& bwt,
                                OsFilePackageCallback callback, OsFilePackageProgress* progress, uint64_t* remaining);
    static EOSSTS BWTTransform(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, uint32_t* primary,
                               OsFileBwtWork& work);
    static EOSSTS MoveToFront(uint8_t* out, size_t capacity, const uint8_t* in, size_t n);
    static EOSSTS PackBits(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, size_t* packed);
    static size_t PackBound(size_t n); // the room PackBits needs for n bytes
    EOSSTS Decompress(const char* outPath, unsigned long* size, COsFile* in, unsigned long length,
                      OsFilePackageCallback callback, OsFilePackageProgress* progress);
    static EOSSTS Decompress(uint8_t* out, size_t outCapacity, size_t* outLength, const uint8_t* stream,
                             size_t streamLength, uint8_t* work, size_t workSize, OsFileBwtWork& bwt);
    static EOSSTS UnpackBits(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, size_t* unpacked);
    static EOSSTS UnmoveToFront(uint8_t* out, size_t capacity, const uint8_t* in, size_t n);
    static EOSSTS BWTUntransform(uint8_t* out, size_t capacity, const uint8_t* in, size_t n, uint32_t primary,
                                 OsFileBwtWork& work);
    static EOSFILECOMPRESSION ChooseMethod(const char* path, COsFile& file, uint64_t size);

    EOSSTS Package(const char* package, const char* source, bool images, EOSFILEPACKAGE mode, bool recurse,
                   EOSFILECOMPRESSION method, OsFilePackageCallback callback, const char* name);
    EOSSTS Unpackage(const char* destination, const char* package, bool keep, OsFilePackageCallback callback,
                     OsFilePackageProgress* progress, bool dump);
    EOSSTS PackageBegin(OsFilePackageDetails* details, bool images, OsFilePackageCallback callback, void* context);
    EOSSTS PackageAdd(OsFilePackageDetails* details, const char* path, const char* name, bool recurse,
                      bool deleteAfter);
    EOSSTS PackageCreate(OsFilePackageDetails* details, const char* path, bool overwrite);
    void PackageEnd(OsFilePackageDetails* details);
    EOSSTS PackageZrlog(OsFilePackageDetails* details, const char* path);
    EOSSTS PackageZrlogZip(OsFilePackageData* data, const char* path);
    EOSSTS PackageZrlogOpenFile(OsFilePackageData* data, const char* path, char* temporary, unsigned long size);
    EOSSTS PackageAddDirectory(OsFilePackageDetails* details, const char* pattern);
    EOSSTS PackageAddFile(OsFilePackageDetails* details, const OsFileInfo& info);
    EOSSTS PackageAddItem(OsFilePackageDetails* details, const OsFileInfo& info);
    OsFilePackageItem* PackageAddItemGetSlot(OsFilePackageData* data);
    // End of compressed files and packages

private:
    EOSSTS OpenStream(const char* path, EOSFILEOPEN open, EOSFILEACCESS access, EOSFILESHARE share);
    EOSSTS TryLockOnce(uint64_t offset, uint64_t size, short type, bool& busy);
    void ReleaseRange(uint64_t offset, uint64_t size);
    bool MonitorRunning();
    EOSSTS MonitorPrepare(const char* name, uint32_t mask);
    EOSSTS MonitorAddWatch(const char* target);
    EOSSTS MonitorLaunch(const char* threadName, OsFileMonitorCallback callback, void* arg);
    // Launches the thread once the watch is in place; stops the monitor again when either fails.
    EOSSTS MonitorLaunchWatched(bool watching, const char* threadName, OsFileMonitorCallback callback, void* arg);
    void MonitorCall(uint32_t kind, std::string_view name);
    void MonitorCallOnly();
    // The callbacks of one read of change notifications, for the kinds the watch asks for.
    void MonitorEvents(const char* buffer, ssize_t length);
    bool MonitorMatches(const char* name, bool ignoreCase) const;
    void SnapshotFreeNodes();
    void SnapshotDropDeleted();
    bool SnapshotBuild();

    OsFileState* m_posstate;
};

// Shared pieces of the file services.
namespace vtxfile {

// A bounded copy: false and an untouched target when the text does not fit.
bool Copy(char* target, size_t size, std::string_view text);
// Appends text at the end of the NUL-terminated target; false and an untouched target when it does not fit.
bool Append(char* target, size_t size, std::string_view text);
// folder + "/" + name, with no second slash when the folder ends in one.
std::string Join(const std::string& folder, const char* name);
// The text of a configuration value, empty when there is no configuration.
std::string CfgValue(uint32_t tag);
// Gives the open descriptor to the configured user; nothing when there is none or it is unknown here.
void GiveToUser(int fd);
// st_mode to the record's type.
EOSFILETYPE TypeOf(mode_t mode);
// Seconds since 1970 in UTC to a record and back, independent of the process's time zone.
void TimeToRecord(time_t seconds, OsTimeRecord* record);
time_t RecordToTime(const OsTimeRecord* record);
// Wildcard match of a name ("*" and "?").
bool WildMatch(const char* pattern, const char* name, bool ignoreCase);
// A new buffer from the memory tracker, zero-filled; null when there is no tracker or no memory.
char* TrackedAlloc(size_t size, const char* file, int line, uint32_t kind = 0x100);
void TrackedFree(const void* block, const char* file, int line);

} // namespace vtxfile
