// The HTTP client: one GET, POST or DELETE per call through the system's libcurl, loaded on the first request.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <strings.h>

#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_loader.h"

namespace {

constexpr size_t kReplySize = 2097152;
constexpr int kBusyAttempts = 100;
constexpr unsigned int kMinimumTimeoutMs = 5000;

struct CurlTable
{
    decltype(&curl_global_init) pfnGlobalInit;
    decltype(&curl_easy_init) pfnEasyInit;
    decltype(&curl_easy_strerror) pfnEasyStrerror;
    decltype(&curl_easy_setopt) pfnEasySetopt;
    decltype(&curl_easy_perform) pfnEasyPerform;
    decltype(&curl_easy_getinfo) pfnEasyGetinfo;
    decltype(&curl_easy_cleanup) pfnEasyCleanup;
    decltype(&curl_easy_reset) pfnEasyReset;
    decltype(&curl_slist_append) pfnSlistAppend;
    decltype(&curl_slist_free_all) pfnSlistFreeAll;
    // Released before the library is unloaded, so that a later load starts clean.
    decltype(&curl_global_cleanup) pfnGlobalCleanup;
};

constexpr const char* kCandidates[] = {
    "libcurl.so",          "libcurl.so.9",        "libcurl.so.8",        "libcurl.so.7",        "libcurl.so.6",
    "libcurl.so.5",        "libcurl.so.4",        "libcurl.so.3",        "libcurl-gnutls.so.9", "libcurl-gnutls.so.8",
    "libcurl-gnutls.so.7", "libcurl-gnutls.so.6", "libcurl-gnutls.so.5", "libcurl-gnutls.so.4", "libcurl-gnutls.so.3",
};

std::mutex s_mutexCurl;
OsLibrary s_oslibraryCurl;
CurlTable s_curl{};
bool s_blCurlReady = false;

void UnloadLocked()
{
    s_oslibraryCurl.Close();
    s_curl = CurlTable{};
    s_blCurlReady = false;
}

bool LoadLocked()
{
    if (s_blCurlReady)
        return true;
    char path[1024] = {};
    if (!OsLibraryForcedPath(OS_CFG_TAG_FORCELIBCURL, path, sizeof path)) {
        char folder[512] = {};
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
        for (const char* const name : kCandidates) {
            char candidate[1024];
            if (std::snprintf(candidate, sizeof candidate, "%s/%s", folder, name) >= static_cast<int>(sizeof candidate))
                continue;
            if (COsFile::Exists(candidate)) {
                std::memcpy(path, candidate, sizeof path);
                break;
            }
        }
    }
    CurlTable& t = s_curl;
    const char* missing = nullptr;
    // Kept mapped after clean-up: libcurl's own dependencies keep thread-local data and exit handlers that other
    // threads of the host may still reach. A later load finds it again; clean-up still forgets handle and table.
    const std::initializer_list<OsLibrary::Entry> entries = {
        OsLibrary::Slot("curl_global_init", t.pfnGlobalInit),
        OsLibrary::Slot("curl_easy_init", t.pfnEasyInit),
        OsLibrary::Slot("curl_easy_strerror", t.pfnEasyStrerror),
        OsLibrary::Slot("curl_easy_setopt", t.pfnEasySetopt),
        OsLibrary::Slot("curl_easy_perform", t.pfnEasyPerform),
        OsLibrary::Slot("curl_easy_getinfo", t.pfnEasyGetinfo),
        OsLibrary::Slot("curl_easy_cleanup", t.pfnEasyCleanup),
        OsLibrary::Slot("curl_easy_reset", t.pfnEasyReset),
        OsLibrary::Slot("curl_slist_append", t.pfnSlistAppend),
        OsLibrary::Slot("curl_slist_free_all", t.pfnSlistFreeAll),
        OsLibrary::Slot("curl_global_cleanup", t.pfnGlobalCleanup),
    };
    const bool loaded = s_oslibraryCurl.Load(path, true, missing, entries);
    if (!loaded) {
        if (missing == nullptr)
            OS_LOG_ERROR("libcurl is not installed...<%s>", path);
        else
            OS_LOG_ERROR("libcurl can't load all functions...<%s>", path);
        UnloadLocked();
        return false;
    }
    const CURLcode code = t.pfnGlobalInit(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        OS_LOG_ERROR("m_pfncurlglobalinit failed...<%s>", t.pfnEasyStrerror(code));
        // A failed initialisation forgets the table: the next request loads the library again.
        UnloadLocked();
        return false;
    }
    s_blCurlReady = true;
    return true;
}

int ProgressLaunchpad(void* socket, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return socket != nullptr && static_cast<COsSocketImpl*>(socket)->HttpAborted() ? 1 : 0;
}

curl_socket_t OpenSocketLaunchpad(void* socket, curlsocktype, curl_sockaddr* address)
{
    return static_cast<COsSocketImpl*>(socket)->HttpOpenSocket(address->family, address->socktype, address->protocol);
}

int CloseSocketLaunchpad(void* socket, curl_socket_t fd)
{
    return static_cast<COsSocketImpl*>(socket)->HttpCloseSocket(fd);
}

} // namespace

void OsHttpCleanupStatic()
{
    const std::lock_guard<std::mutex> guard(s_mutexCurl);
    if (s_blCurlReady && s_curl.pfnGlobalCleanup != nullptr)
        s_curl.pfnGlobalCleanup();
    UnloadLocked();
}

extern "C" {

size_t ReadCallbackLaunchpad(char* a_pchBuffer, size_t a_sizetSize, size_t a_sizetCount, void* a_pvSocket)
{
    if (a_pvSocket == nullptr)
        return 0;
    return static_cast<COsSocketImpl*>(a_pvSocket)->ReadCallback(a_pchBuffer, a_sizetSize, a_sizetCount);
}

size_t WriteCallbackLaunchpad(char* a_pchData, size_t a_sizetSize, size_t a_sizetCount, void* a_pvSocket)
{
    if (a_pvSocket == nullptr)
        return 0;
    return static_cast<COsSocketImpl*>(a_pvSocket)->WriteCallback(a_pchData, a_sizetSize, a_sizetCount);
}

// Takes the bytes and drops them: a request that wants no reply still succeeds when the server sends one.
size_t WriteCallbackDiscardLaunchpad(char*, size_t a_sizetSize, size_t a_sizetCount, void* a_pvSocket)
{
    if (a_pvSocket == nullptr)
        return 0;
    return a_sizetSize * a_sizetCount;
}
}

size_t COsSocketImpl::ReadCallback(char* buffer, size_t size, size_t count)
{
    OsSocketHttpState& http = m_pstate->http;
    if (http.sizetBodyPosition >= http.sizetBodyLength)
        return 0;
    const size_t wanted = size * count;
    const size_t left = http.sizetBodyLength - http.sizetBodyPosition;
    const size_t copied = wanted < left ? wanted : left;
    std::memcpy(buffer, http.pu8Body + http.sizetBodyPosition, copied);
    http.sizetBodyPosition += copied;
    return copied;
}

size_t COsSocketImpl::WriteCallback(const char* data, size_t size, size_t count)
{
    OsSocketHttpState& http = m_pstate->http;
    if (size == 0 || count == 0 || http.pu8Reply == nullptr)
        return 0;
    const size_t bytes = size * count;
    // One byte stays free, so a reply is always terminated; a larger one fails the transfer.
    if (bytes > kReplySize - 1 - http.sizetReplyLength)
        return 0;
    std::memcpy(http.pu8Reply + http.sizetReplyLength, data, bytes);
    http.sizetReplyLength += bytes;
    return bytes;
}

int COsSocketImpl::HttpOpenSocket(int family, int type, int protocol)
{
    OsSocketHttpState& http = m_pstate->http;
    const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    OsSpinGuard guard(http.lock);
    if (fd >= 0 && http.blAbort.load()) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    http.iTransferFd = fd;
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int COsSocketImpl::HttpCloseSocket(int fd)
{
    OsSocketHttpState& http = m_pstate->http;
    {
        OsSpinGuard guard(http.lock);
        if (http.iTransferFd == fd)
            http.iTransferFd = -1;
    }
    return ::close(fd);
}

void COsSocketImpl::HttpReleaseIdleReply()
{
    // A request running on another thread still fills its buffer and releases it itself when it ends.
    OsSpinGuard guard(m_pstate->http.lock);
    if (!m_pstate->http.blBusy)
        HttpReleaseReply();
}

void COsSocketImpl::HttpReleaseReply()
{
    OsSocketHttpState& http = m_pstate->http;
    if (http.pu8Reply != nullptr && g_posmem != nullptr)
        g_posmem->Free(http.pu8Reply, __FILE__, __LINE__);
    http.pu8Reply = nullptr;
    http.sizetReplyLength = 0;
}

void COsSocketImpl::HttpCancel(bool cancel)
{
    OsSocketHttpState& http = m_pstate->http;
    http.blCancel = cancel;
    OsSpinGuard guard(http.lock);
    if (!http.blBusy)
        return;
    // From taking the object to its end a request sees the flag: before its transfer starts, at its next progress
    // call, and at once through its shut-down connection.
    http.blAbort = true;
    if (http.iTransferFd >= 0)
        shutdown(http.iTransferFd, SHUT_RDWR);
}

namespace {

// One request at a time per object: a few short tries for a running one to end; false when it does not.
bool TakeHttpObject(OsSocketHttpState& http, const char* verb, const char* url)
{
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
        OsSpinGuard guard(http.lock);
        if (!http.blBusy) {
            http.blBusy = true;
            http.blAbort = false;
            return true;
        }
        OS_LOG_DEBUG("event>>> HttpRequest already running...(%d of %d) %s %s", attempt * 10, kBusyAttempts * 10, verb,
                     COsString::StrRedactUrl(url));
    }
    return false;
}

void SetRequestBody(OsSocketHttpState& http, const void* body, unsigned long bodyLength)
{
    http.pu8Body = nullptr;
    http.sizetBodyLength = 0;
    http.sizetBodyPosition = 0;
    if (body != nullptr && bodyLength != 0) {
        http.pu8Body = static_cast<const unsigned char*>(body);
        http.sizetBodyLength = bodyLength;
    }
}

EOSSTS AllocateReply(OsSocketHttpState& http, const char* url)
{
    // Fresh anonymous pages are zero already and only those a reply touches are ever filled.
    http.pu8Reply =
        g_posmem != nullptr
            ? static_cast<unsigned char*>(g_posmem->Alloc(kReplySize, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED))
            : nullptr;
    if (http.pu8Reply == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...<%s>", COsString::StrRedactUrl(url));
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsSocketImpl::HttpRequest(const char* url, const char* verb, const void* body, unsigned long bodyLength,
                                  void** reply, unsigned long* replyLength, unsigned int timeout, int* httpStatus)
{
    OsSocketHttpState& http = m_pstate->http;
    if (http.blCancel)
        return OS_STS_OFFLINE;
    if (m_pstate->blClosing)
        return OS_STS_CANCEL;
    if (reply != nullptr)
        *reply = nullptr;
    if (replyLength != nullptr)
        *replyLength = 0;
    const char* const shownUrl = url != nullptr ? url : "";
    const char* const shownVerb = verb != nullptr ? verb : "";

    if (!TakeHttpObject(http, shownVerb, shownUrl))
        return OS_STS_CANCEL;

    HttpReleaseReply();
    http.pvTransfer = nullptr;
    SetRequestBody(http, body, bodyLength);
    const bool wantReply = reply != nullptr && replyLength != nullptr;
    EOSSTS status = wantReply ? AllocateReply(http, shownUrl) : OS_STS_SUCCESS;
    if (status == OS_STS_SUCCESS)
        status = HttpTransfer(shownUrl, shownVerb, timeout, wantReply, httpStatus);
    if (status == OS_STS_SUCCESS && wantReply) {
        *reply = http.pu8Reply;
        *replyLength = http.sizetReplyLength;
        http.pu8Reply = nullptr;
        http.sizetReplyLength = 0;
    }
    HttpReleaseReply();
    {
        OsSpinGuard guard(http.lock);
        http.blBusy = false;
    }
    if (http.blCancel)
        status = OS_STS_OFFLINE;
    return status;
}

namespace {

void SetCommonOptions(const CurlTable& t, CURL* curl, const char* url, unsigned int timeout, COsSocketImpl* self)
{
    const long seconds = static_cast<long>((timeout > kMinimumTimeoutMs ? timeout : kMinimumTimeoutMs) / 1000);
    t.pfnEasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    t.pfnEasySetopt(curl, CURLOPT_TIMEOUT, seconds);
    // Scanners are reached by address and offer no certificate that a check could trust.
    t.pfnEasySetopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    t.pfnEasySetopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    t.pfnEasySetopt(curl, CURLOPT_SSL_VERIFYSTATUS, 0L);
    t.pfnEasySetopt(curl, CURLOPT_URL, url);
    t.pfnEasySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // How another thread's HttpCancel reaches the transfer.
    t.pfnEasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    t.pfnEasySetopt(curl, CURLOPT_XFERINFOFUNCTION, &ProgressLaunchpad);
    t.pfnEasySetopt(curl, CURLOPT_XFERINFODATA, self);
    t.pfnEasySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocketLaunchpad);
    t.pfnEasySetopt(curl, CURLOPT_OPENSOCKETDATA, self);
    t.pfnEasySetopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocketLaunchpad);
    t.pfnEasySetopt(curl, CURLOPT_CLOSESOCKETDATA, self);
}

// The body, when there is one, and where the reply goes: kept, or read and dropped.
void SetDataOptions(const CurlTable& t, CURL* curl, const OsSocketHttpState& http, bool wantReply, COsSocketImpl* self)
{
    if (http.pu8Body != nullptr) {
        OS_LOG_DEBUG("sending data...");
        t.pfnEasySetopt(curl, CURLOPT_READFUNCTION, &ReadCallbackLaunchpad);
        t.pfnEasySetopt(curl, CURLOPT_READDATA, self);
        t.pfnEasySetopt(curl, CURLOPT_POST, 1L);
        t.pfnEasySetopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        t.pfnEasySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(http.sizetBodyLength));
    }
    if (wantReply) {
        OS_LOG_DEBUG("receiving data...");
        t.pfnEasySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallbackLaunchpad);
    } else {
        t.pfnEasySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallbackDiscardLaunchpad);
    }
    t.pfnEasySetopt(curl, CURLOPT_WRITEDATA, self);
}

// The request's method; gives the header list it needs, or null, for the caller to free.
curl_slist* SetMethod(const CurlTable& t, CURL* curl, const char* verb)
{
    const char* method = "GET";
    const char* header = nullptr;
    if (strcasecmp(verb, "DELETE") == 0) {
        method = "DELETE";
        header = "Accept: text / html, */*; q=0.01";
    } else if (strcasecmp(verb, "POST") == 0) {
        method = "POST";
        header = "Content-Type: application/json";
    }
    t.pfnEasySetopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_slist* const headers = header != nullptr ? t.pfnSlistAppend(nullptr, header) : nullptr;
    if (headers != nullptr)
        t.pfnEasySetopt(curl, CURLOPT_HTTPHEADER, headers);
    return headers;
}

// Runs the transfer where HttpCancel can find it, unless a cancel came first.
CURLcode Perform(const CurlTable& t, CURL* curl, OsSocketHttpState& http, int* httpStatus)
{
    {
        OsSpinGuard guard(http.lock);
        http.pvTransfer = curl;
    }
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    if (!http.blAbort) {
        // Without libcurl's own signal handling a TLS write to a closed peer must not end the host.
        OsSigpipeHold hold;
        code = t.pfnEasyPerform(curl);
    }
    if (httpStatus != nullptr) {
        long response = 0;
        t.pfnEasyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response);
        *httpStatus = static_cast<int>(response);
    }
    {
        OsSpinGuard guard(http.lock);
        http.pvTransfer = nullptr;
    }
    return code;
}

} // namespace

EOSSTS COsSocketImpl::HttpTransfer(const char* url, const char* verb, unsigned int timeout, bool wantReply,
                                   int* httpStatus)
{
    {
        const std::lock_guard<std::mutex> guard(s_mutexCurl);
        if (!LoadLocked())
            return OS_STS_FAIL;
    }
    const CurlTable& t = s_curl;
    CURL* const curl = t.pfnEasyInit();
    if (curl == nullptr) {
        OS_LOG_ERROR("curl_easy_init failed...");
        return OS_STS_FAIL;
    }
    OsSocketHttpState& http = m_pstate->http;
    SetCommonOptions(t, curl, url, timeout, this);
    SetDataOptions(t, curl, http, wantReply, this);
    curl_slist* const headers = SetMethod(t, curl, verb);
    const CURLcode code = Perform(t, curl, http, httpStatus);
    // Outside the lock: the clean-up closes the connection through CloseSocketLaunchpad, which takes it.
    t.pfnEasyCleanup(curl);
    if (headers != nullptr)
        t.pfnSlistFreeAll(headers);
    return code == CURLE_OK ? OS_STS_SUCCESS : OS_STS_FAIL;
}
