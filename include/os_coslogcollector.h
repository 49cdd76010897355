// The local log collector: a collector process listens on a local TCP port, and every process whose log is set
// up registers its log file with it. The same class is the client and the collector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsLogCollectorImpl;

enum ELOGCOLLECTORMODE : int32_t
{
    OS_LOGCOLLECTORMODE_NONE = 0,
    OS_LOGCOLLECTORMODE_CLIENT = 1,       // client of the central collector named in "logcollector.txt"
    OS_LOGCOLLECTORMODE_CENTRAL = 2,      // the central collector, on a fixed port
    OS_LOGCOLLECTORMODE_APPCLIENT = 3,    // client of the collector that the application started
    OS_LOGCOLLECTORMODE_APPCOLLECTOR = 4, // collector started by an application, on a free port
    OS_LOGCOLLECTORMODE_LAST = 5,
};

// The central collector's port unless VTX_LOGCOLLECTOR names one above 1024.
inline constexpr const char* OS_LOGCOLLECTOR_DEFAULTPORT = "41114";
// What a client sends last; the collector ends the connection on it.
inline constexpr const char* OS_LOGCOLLECTOR_EXITMARKER = "|||EEXXIITT|||";

// The owner uses an object from one thread at a time; a collector's accept and data threads are its own. A client
// registers its log file with the collector on Start. A member without an implementation returns OS_STS_FAIL, false
// or "".
class OS_EXPORT COsLogCollector
{
public:
    COsLogCollector(ELOGCOLLECTORMODE a_emode, const char* a_szLogFile, const char* a_szAddress, const char* a_szPort);
    ~COsLogCollector();
    COsLogCollector(const COsLogCollector&) = delete;
    COsLogCollector& operator=(const COsLogCollector&) = delete;

    // OS_STS_SUCCESS, OS_STS_FAIL, or OS_STS_BUSY when another collector is in charge (central, with the lock
    // test) or when no central collector runs (its client).
    EOSSTS Start(const char* a_szLogFile, bool a_blLockTest);
    // Ends the connection or the collector's threads and waits for them; afterwards the buffer, when given, holds the
    // managed log folder if it exists. The destructor stops too.
    void Stop(char* a_szBuffer = nullptr, size_t a_sizetBuffer = 0);
    // A client: true only when all the data was written; false when it is not connected or the data did not all go
    // (a failed write, not a time-out, also marks the connection failed).
    bool Send(const char* a_szData, size_t a_sizetLength);
    bool IsRunning();
    // Whether an exit was asked of the collectors of this process.
    static bool IsExiting();
    // True when a central collector holds the lock of "logcollector.txt".
    bool LockTest();
    // "success" in a collector, else "notowner" or "notavailable".
    const char* Show(bool a_blQuiet);

    // Starts the collector program for this application, which keeps running; 1 when one was started or is already
    // known, 0 when it is disabled, missing or did not answer. From start-up, before other threads exist.
    static int SpawnLogCollector();
    // The port and process id of the application's collector; true when both are known.
    static bool SpawnLogCollectorDataGet(char* a_szPort, size_t a_sizetPort, int64_t* a_pi64ApplicationId);
    // Writes a request ("flush", "exit", "exitall") into the flush file for the collectors to read; any thread.
    static void Flush(const char* a_szCommand);

private:
    COsLogCollectorImpl* m_poslogcollectorimpl;
};
