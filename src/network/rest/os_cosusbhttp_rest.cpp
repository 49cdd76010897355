// The REST calls of the HTTP transport: one request on the network route, removing this computer's event
// registration, and the test request a file describes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "network/rest/os_cosusbhttp_rest.h"
#include "os_coscfg.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Sends one HTTP request to the scanner and builds two jobs on it: removing this computer's event
// registration, and replaying a request read from a file. WriteRead is the core: without a request
// socket it passes the call to WriteReadUsb, otherwise it joins the URL, chooses a socket, sends,
// and hands over the reply. DeleteApiScannerEvent sets up the path and the lock, then leaves the
// sending to DeleteOnce or DeleteRetrying, which judge the outcome mainly by the HTTP status. A
// reply text taken from WriteRead belongs to the caller and goes back through OsUsbHttpFreeReply.
constexpr int kDeleteOnceMs = 1000;
constexpr int kDeleteRetryMs = 2000;
constexpr int kRetryPauseMs = 100;
constexpr int kPiStatusLockMs = 1000;
constexpr int kTestTimeoutMs = 5000;

// The callback takes a plain void pointer, so const is cast away here; string literals are passed
// too, so a callback must not write to the text.
void Trace(EOSSTS (*callback)(void*), const char* text)
{
    if (callback != nullptr && text != nullptr)
        callback(const_cast<char*>(text));
}

// 404 counts as done because there is no registration left to remove, and 405 is accepted as well.
// 403 and 429 give false; the callers treat those two on their own.
bool IsSuccessOnDelete(int status)
{
    return status == 200 || status == 404 || status == 405;
}

// What a request hands back stays empty until a reply comes.
void ClearOutputs(char** reply, unsigned long* replyLength, int* httpStatus)
{
    if (httpStatus != nullptr)
        *httpStatus = 0;
    if (reply != nullptr)
        *reply = nullptr;
    if (replyLength != nullptr)
        *replyLength = 0;
}

// body is null when there is none.
void LogRequest(EOSSTS (*traceCallback)(void*), const char* method, const char* url, const char* body,
                unsigned long bodyLength, int timeoutMs)
{
    Trace(traceCallback, "\n>>> REQUEST BEGIN");
    Trace(traceCallback, method);
    Trace(traceCallback, url);
    if (body != nullptr)
        Trace(traceCallback, body);
    Trace(traceCallback, ">>> REQUEST END");
    if (body != nullptr)
        OS_LOG_DEBUG("event>>> req <%s> <%s> <%d> <%s>", method, COsString::StrRedactUrl(url), timeoutMs,
                     OsUsbHttpRedactPin(std::string_view(body, bodyLength)).c_str());
    else
        OS_LOG_DEBUG("event>>> req <%s> <%s> <%d>", method, COsString::StrRedactUrl(url), timeoutMs);
}

// The reply is the caller's on success; on failure it is freed and text stays null.
EOSSTS SendRequest(COsSocket& socket, const char* url, const char* method, const char* body, unsigned long bodyLength,
                   int timeoutMs, char*& text, unsigned long& length, int* httpStatus)
{
    void* answer = nullptr;
    int status = 0;
    const EOSSTS sts =
        socket.HttpRequest(url, method, body, bodyLength, &answer, &length,
                           timeoutMs > 0 ? static_cast<unsigned int>(timeoutMs) : 0, nullptr, nullptr, &status);
    // The status is passed on before the result is looked at, so a caller can still tell a 403 or
    // 429 apart when the transport reports failure.
    if (httpStatus != nullptr)
        *httpStatus = status;
    text = static_cast<char*>(answer);
    if (sts != OS_STS_SUCCESS)
        OsUsbHttpFreeReply(text);
    return sts;
}

void LogReply(EOSSTS (*traceCallback)(void*), const char* text)
{
    if (text != nullptr) {
        Trace(traceCallback, "\n>>> RESPONSE BEGIN");
        Trace(traceCallback, text);
        Trace(traceCallback, ">>> RESPONSE END");
    }
    OS_LOG_DEBUG("event>>> rsp <%d> <%s>", 0, COsString::StrRedactFilterFile(text != nullptr ? text : ""));
}

} // namespace

// snprintf returns the length the whole text needs, without its terminator. With a size of 256, a
// URL of 255 characters fits and one of 256 gives false, leaving a cut but terminated text that
// can still be logged. A null base or path counts as empty, but the slash between them stays.
bool OsUsbHttpJoinUrl(char* url, size_t size, const char* base, const char* path)
{
    const int written = std::snprintf(url, size, "%s/%s", base != nullptr ? base : "", path != nullptr ? path : "");
    return written >= 0 && static_cast<size_t>(written) < size;
}

// Clearing the caller's pointer keeps a second call from freeing the same text again. WriteRead
// also comes here with a null pointer once the reply has been handed over.
void OsUsbHttpFreeReply(char*& reply)
{
    OS_MEM_FREE(reply);
    reply = nullptr;
}

// On the network route returnOnError and rawReply have no effect; they are passed on for USB. The
// outputs are cleared before the arguments are checked, so after an early return the caller finds
// a null reply, length 0 and status 0, and its usual clean-up still works.
EOSSTS COsUsbHttpImpl::WriteRead(const char* method, const char* path, const char* body, unsigned long bodyLength,
                                 char** reply, unsigned long* replyLength, int timeoutMs, bool returnOnError,
                                 int* httpStatus, bool rawReply)
{
    if (network.requestSocket == nullptr)
        return WriteReadUsb(method, path, body, bodyLength, reply, replyLength, timeoutMs, returnOnError, httpStatus,
                            rawReply);
    ClearOutputs(reply, replyLength, httpStatus);
    if (method == nullptr || path == nullptr)
        return OS_STS_BADARG;
    const bool isDelete = std::strcmp(method, "DELETE") == 0;
    COsSocket* const socket = isDelete ? network.deleteSocket : network.requestSocket;
    // Only the delete socket can be missing at this point, since a null request socket has already
    // sent the call to USB.
    if (socket == nullptr)
        return OS_STS_FAIL;
    char url[256];
    // A cut URL would ask the scanner for something else.
    if (!OsUsbHttpJoinUrl(url, sizeof url, network.serverUrl, path)) {
        OS_LOG_ERROR("event>>> url too long...<%s>", COsString::StrRedactUrl(url));
        return OS_STS_FAIL;
    }
    // A body pointer with length 0 counts as no body: null and 0 are then sent, and the log line
    // leaves the body out.
    const bool hasBody = body != nullptr && bodyLength > 0;
    LogRequest(traceCallback, method, url, hasBody ? body : nullptr, bodyLength, timeoutMs);
    // A DELETE ends the long poll that holds the request socket.
    if (isDelete)
        network.requestSocket->HttpCancel(false);
    char* text = nullptr;
    unsigned long length = 0;
    const EOSSTS sts = SendRequest(*socket, url, method, hasBody ? body : nullptr, hasBody ? bodyLength : 0, timeoutMs,
                                   text, length, httpStatus);
    // SendRequest has already freed the text, and reply is still null from ClearOutputs, so
    // nothing is left to release.
    if (sts != OS_STS_SUCCESS)
        return sts;
    LogReply(traceCallback, text);
    if (reply != nullptr) {
        *reply = text;
        // Ownership has moved to the caller. Without this the free below would release the text
        // just handed out; it is meant for callers that passed no reply pointer.
        text = nullptr;
    }
    if (replyLength != nullptr)
        *replyLength = length;
    OsUsbHttpFreeReply(text);
    return OS_STS_SUCCESS;
}

// The result is the same whether or not the status file is written; a failed write is just logged.
// The file is written while an installer runs, the filter-set file exists and no status file is
// there yet, so a status already present is kept.
EOSSTS COsUsbHttpImpl::DeleteNotOwner()
{
    if (COsUsb::IsInstallerRunning(1) && COsFile::Exists(paths.piFilterSetPath) &&
        !COsFile::Exists(paths.piStatusPath)) {
        const EOSSTS written = QesWriteFile(paths.piStatusPath, "notowner", true, true, kPiStatusLockMs);
        OS_LOG_DEBUG("event>>> COsUsbHttp::DeleteApiScannerEvent: pistatus write %s: <notowner>",
                     written == OS_STS_SUCCESS ? "succeeded" : "failed");
    }
    return OS_STS_NOTOWNER;
}

// Judged by the HTTP status alone; what WriteRead returns is ignored. A status still 0, as after a
// URL that was too long, therefore gives failure, whereas DeleteRetrying accepts 0 when the
// transport succeeded.
EOSSTS COsUsbHttpImpl::DeleteOnce(const char* path)
{
    char* reply = nullptr;
    unsigned long length = 0;
    int status = 0;
    WriteRead("DELETE", path, nullptr, 0, &reply, &length, kDeleteOnceMs, true, &status, false);
    OS_LOG_DEBUG("event>>> DeleteApiScannerEvent exit (%d) not waiting...", status);
    OsUsbHttpFreeReply(reply);
    if (status == 403)
        return DeleteNotOwner();
    return IsSuccessOnDelete(status) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

// Repeats only while the scanner answers 429, with no limit on the number of tries; the stopping
// flag or another answer ends it. Answers of 429, 429, 200 mean two pauses of 100 ms and then
// success. If stopping is set on entry, nothing is sent and the caller's status keeps its value.
EOSSTS COsUsbHttpImpl::DeleteRetrying(const char* path, int* httpStatus)
{
    if (monitor.stopping)
        return OS_STS_SUCCESS;
    for (;;) {
        char* reply = nullptr;
        unsigned long length = 0;
        int status = 0;
        // The status comes back at once: over USB an error reply would otherwise be waited out to the time-out.
        const EOSSTS sts = WriteRead("DELETE", path, nullptr, 0, &reply, &length, kDeleteRetryMs, true, &status, false);
        OsUsbHttpFreeReply(reply);
        *httpStatus = status;
        if ((sts == OS_STS_SUCCESS && status == 0) || IsSuccessOnDelete(status))
            return OS_STS_SUCCESS;
        if (status == 429) {
            if (monitor.stopping)
                return OS_STS_SUCCESS;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
            continue;
        }
        // An error status is no removal, though the transport itself worked.
        if (status >= 400 && status != 403)
            return OS_STS_FAIL;
        // Reached with 403, which the caller turns into the not-owner result, and with the
        // remaining statuses below 400, where the transport's own result decides. A send that
        // failed with status 0 returns its error here.
        return sts;
    }
}

// The lock is taken only when both retry and takeLock are set. Both ways out have to release it,
// so a new early return after the lock must do the same.
EOSSTS COsUsbHttpImpl::DeleteApiScannerEvent(bool drainUsb, bool retry, bool takeLock, bool once)
{
    OS_LOG_DEBUG("event>>> DeleteApiScannerEvent enter(%d,%d,%d)...", drainUsb, retry, takeLock);
    // Callers that hold the lock already (a settings read) pass takeLock false.
    const bool locked = retry && takeLock;
    if (locked)
        COsSync::SpinLock(&rest.requestLock);
    if (drainUsb)
        DrainUsb(0);
    char path[256];
    (void)std::snprintf(path, sizeof path, "api/scanner/event?PCID=%s", pcid);
    // once wins over the other flags. Without it, retry or watchOnly leads to the repeating form;
    // watchOnly with retry false repeats without holding the lock.
    if (once || !(retry || watchOnly)) {
        const EOSSTS sts = DeleteOnce(path);
        if (locked)
            COsSync::SpinUnlock(&rest.requestLock);
        return sts;
    }
    int status = 0;
    const EOSSTS sts = DeleteRetrying(path, &status);
    if (locked)
        COsSync::SpinUnlock(&rest.requestLock);
    OS_LOG_DEBUG("event>>> DeleteApiScannerEvent exit...(%d)", status);
    return status == 403 ? DeleteNotOwner() : sts;
}

EOSSTS COsUsbHttpImpl::UsbHttpTest()
{
    char file[512] = {};
    COsCfg::GetEnv("VTX_USBHTTPTEST", "", sizeof file, file, false);
    if (file[0] == '\0' || !COsFile::Exists(file))
        return OS_STS_FAIL;
    char* text = nullptr;
    unsigned long length = 0;
    const EOSSTS read = QesReadFile(file, &text, true, 0, &length, 0);
    // The text is released on the failure path too, as the read may have left one behind.
    if (read != OS_STS_SUCCESS) {
        OS_MEM_FREE(text);
        return read;
    }
    COsJson* json = OS_NEW(COsJson);
    const bool loaded = json != nullptr && json->Load(text);
    char method[16] = {};
    char uri[1024] = {};
    char timeout[32] = {};
    // The body is one member of the file, so the file's length plus a terminator is room enough
    // for it.
    OsMemBlock bodyBlock(length + 1, __FILE__, __LINE__);
    char* const body = bodyBlock.Get<char>();
    if (loaded && body != nullptr) {
        json->Get("method", method, sizeof method);
        json->Get("uri", uri, sizeof uri);
        json->Get("timeout", timeout, sizeof timeout);
        json->Get("body", body, length + 1);
    }
    // Parser and file text are released before the check below, so the failure return leaks
    // neither. The values were copied into local buffers and stay usable.
    OS_DELETE(json);
    OS_MEM_FREE(text);
    if (!loaded || body == nullptr)
        return OS_STS_FAIL;
    // atoi gives 0 for an empty or non-numeric text, so "2500" waits 2500 ms, while "", "0" and
    // "-1" all fall back to 5000 ms.
    const int timeoutMs = std::atoi(timeout) > 0 ? std::atoi(timeout) : kTestTimeoutMs;
    char* reply = nullptr;
    unsigned long replyLength = 0;
    int status = 0;
    OS_LOG_DEBUG("httptest>>> req <%s> <%s> <%s>", method, uri, OsUsbHttpRedactPin(body).c_str());
    const EOSSTS sts =
        WriteRead(method, uri, body, std::strlen(body), &reply, &replyLength, timeoutMs, false, &status, false);
    OS_LOG_DEBUG("httptest>>> rsp <%d> <%d> <%s>", static_cast<int>(sts), status, reply != nullptr ? reply : "");
    OsUsbHttpFreeReply(reply);
    return sts;
}
