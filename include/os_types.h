// Types and status codes shared by every module of the driver stack.
#pragma once

#include <cstddef>
#include <cstdint>

// What the library exports; a caller's build sees plain declarations.
#if defined(VTX_BUILDING_LIBRARY)
#define OS_EXPORT __attribute__((visibility("default")))
#else
#define OS_EXPORT
#endif

// Lets the compiler check the arguments of a printf-style function.
#define OS_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The status that nearly every operation returns; StrFromOsSts names them.
enum EOSSTS : int32_t
{
    OS_STS_SUCCESS = 0,
    OS_STS_FAIL = 1,
    OS_STS_LOWMEMORY = 2,
    OS_STS_BADARG = 3,
    OS_STS_BUSY = 4,
    OS_STS_TIMEOUT = 5,
    OS_STS_ENDOFLIST = 6,
    OS_STS_OFFLINE = 7,
    OS_STS_CANCEL = 8,
    OS_STS_LOCKED = 9,
    OS_STS_UNLOCKED = 10,
    OS_STS_NOTCOMPLETE = 11,
    OS_STS_RETRY = 12,
    OS_STS_PROCESSEXITED = 13,
    OS_STS_NODATA = 14,
    OS_STS_ECDOCUSTOMLEARNFAIL = 15,
    OS_STS_NOTOWNER = 16,
    OS_STS_UPDATE = 17,
    OS_STS_BADXML = 18,
    OS_STS_CRITICALERROR = 19,
    OS_STS_FILE_NOTFOUND = 0x101,
    OS_STS_FILE_ACCESSDENIED = 0x102,
    OS_STS_FILE_CREATEFAILED = 0x103,
    OS_STS_FILE_INUSE = 0x104,
    OS_STS_FILE_ALREADYEXISTS = 0x105,
    OS_STS_CALLBACK_CONTINUE = 0x201,
    OS_STS_CALLBACK_STOP = 0x202,
};

// The kind of a log message. Bit OS_LOG_CONSOLE may be added to any kind.
enum EOSLOGFLAG : uint32_t
{
    OS_LOG_FLAG_ERROR = 0x1,
    OS_LOG_FLAG_TRACE = 0x2,
    OS_LOG_FLAG_DEBUG = 0x4,
    OS_LOG_FLAG_DEVICE = 0x8,
    OS_LOG_FLAG_FIND = 0x20,
    OS_LOG_FLAG_ALWAYS = 0x40,
    OS_LOG_FLAG_PROGRESS = 0x80,
    OS_LOG_FLAG_MEM = 0x100,
    OS_LOG_FLAG_CONSOLE = 0x400,
    OS_LOG_FLAG_MEMSHARED = 0x1100,
    OS_LOG_FLAG_MEMDETAIL = 0x8100,
    OS_LOG_FLAG_MEMDUMP = 0x8200,
};

// Waits take milliseconds; this one never times out.
inline constexpr uint32_t OS_WAIT_FOREVER = 0xFFFFFFFFu;
