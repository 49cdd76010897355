// TLS client connections through the system's OpenSSL, loaded on the first TLS connect of the process.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_loader.h"

namespace {

// Macros in the current headers, entry points in older libraries.
using PfnSslLibraryInit = int (*)();
using PfnAddAllAlgorithmsConf = void (*)();
using PfnLoadErrorStrings = void (*)();

struct TlsTable
{
    PfnSslLibraryInit pfnSslLibraryInit;
    decltype(&OPENSSL_init_ssl) pfnOpensslInitSsl;
    PfnAddAllAlgorithmsConf pfnAddAllAlgorithmsConf;
    decltype(&OPENSSL_init_crypto) pfnOpensslInitCrypto;
    PfnLoadErrorStrings pfnSslLoadErrorStrings;
    decltype(&TLS_client_method) pfnTlsv12ClientMethod;
    decltype(&TLS_client_method) pfnTlsClientMethod;
    decltype(&SSL_CTX_new) pfnSslCtxNew;
    decltype(&SSL_new) pfnSslNew;
    decltype(&SSL_set_fd) pfnSslSetFd;
    decltype(&SSL_connect) pfnSslConnect;
    decltype(&SSL_write) pfnSslWrite;
    decltype(&SSL_read) pfnSslRead;
    decltype(&SSL_pending) pfnSslPending;
    decltype(&SSL_shutdown) pfnSslShutdown;
    decltype(&SSL_free) pfnSslFree;
    decltype(&SSL_CTX_free) pfnSslCtxFree;
    decltype(&SSL_get_error) pfnSslGetError;
    decltype(&SSL_version) pfnSslVersion;
    decltype(&SSL_ctrl) pfnSslCtrl;
};

constexpr int kHandshakeMinMs = 5000;
constexpr int kHandshakeForeverMs = 30000;
constexpr uint64_t kInitCrypto = OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG;
constexpr uint64_t kInitStrings = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;

std::mutex s_mutexTls;
OsLibrary s_oslibraryTls;
TlsTable s_table{};
const SSL_METHOD* s_pmethod = nullptr;
SSL_CTX* s_pctx = nullptr;
std::atomic<bool> s_blReady{false};

void* Symbol(const char* name)
{
    return dlsym(s_oslibraryTls.Handle(), name);
}

template <class F> void Take(F& slot, const char* name)
{
    slot = reinterpret_cast<F>(Symbol(name));
}

void Unload()
{
    s_oslibraryTls.Close();
    s_table = TlsTable{};
    s_pmethod = nullptr;
}

// The configured library, or the newest in the system's library folder.
void ChooseTlsLibrary(char* path, size_t size)
{
    if (OsLibraryForcedPath(OS_CFG_TAG_FORCELIBSSL, path, size)) {
        OS_LOG_DEBUG("using <%s>", path);
        return;
    }
    char folder[512] = {};
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
    if (OsTlsChooseLibrary(folder, path, size))
        OS_LOG_DEBUG("using <%s>", path);
}

// The entry points that differ between library versions: one of each pair is enough.
bool TakeVersionedCalls(const char* path)
{
    TlsTable& t = s_table;
    Take(t.pfnSslLibraryInit, "SSL_library_init");
    Take(t.pfnOpensslInitSsl, "OPENSSL_init_ssl");
    Take(t.pfnAddAllAlgorithmsConf, "OPENSSL_add_all_algorithms_conf");
    Take(t.pfnOpensslInitCrypto, "OPENSSL_init_crypto");
    Take(t.pfnSslLoadErrorStrings, "SSL_load_error_strings");
    Take(t.pfnTlsv12ClientMethod, "TLSv1_2_client_method");
    Take(t.pfnTlsClientMethod, "TLS_client_method");
    if (t.pfnSslLibraryInit == nullptr && t.pfnOpensslInitSsl == nullptr) {
        OS_LOG_ERROR("libssl can't load all init functions...<%s>", path);
        return false;
    }
    if (t.pfnTlsv12ClientMethod == nullptr && t.pfnTlsClientMethod == nullptr) {
        OS_LOG_ERROR("libssl can't load all method functions...<%s>", path);
        return false;
    }
    return true;
}

// The entry points that every version has.
bool TakeConnectionCalls(const char* path)
{
    TlsTable& t = s_table;
    const char* const missing = s_oslibraryTls.Resolve({
        OsLibrary::Slot("SSL_CTX_new", t.pfnSslCtxNew),
        OsLibrary::Slot("SSL_new", t.pfnSslNew),
        OsLibrary::Slot("SSL_set_fd", t.pfnSslSetFd),
        OsLibrary::Slot("SSL_connect", t.pfnSslConnect),
        OsLibrary::Slot("SSL_write", t.pfnSslWrite),
        OsLibrary::Slot("SSL_read", t.pfnSslRead),
        OsLibrary::Slot("SSL_pending", t.pfnSslPending),
        OsLibrary::Slot("SSL_shutdown", t.pfnSslShutdown),
        OsLibrary::Slot("SSL_free", t.pfnSslFree),
        OsLibrary::Slot("SSL_CTX_free", t.pfnSslCtxFree),
        OsLibrary::Slot("SSL_get_error", t.pfnSslGetError),
        OsLibrary::Slot("SSL_version", t.pfnSslVersion),
        OsLibrary::Slot("SSL_ctrl", t.pfnSslCtrl),
    });
    if (missing != nullptr) {
        OS_LOG_ERROR("libssl can't load all functions...<%s>", path);
        return false;
    }
    return true;
}

// The library, its algorithms and its error texts, through whichever calls this version has.
void InitialiseTls()
{
    const TlsTable& t = s_table;
    if (t.pfnOpensslInitSsl != nullptr)
        t.pfnOpensslInitSsl(0, nullptr);
    else
        t.pfnSslLibraryInit();
    if (t.pfnOpensslInitCrypto != nullptr)
        t.pfnOpensslInitCrypto(kInitCrypto, nullptr);
    else if (t.pfnAddAllAlgorithmsConf != nullptr)
        t.pfnAddAllAlgorithmsConf();
    if (t.pfnOpensslInitSsl != nullptr)
        t.pfnOpensslInitSsl(kInitStrings, nullptr);
    else if (t.pfnSslLoadErrorStrings != nullptr)
        t.pfnSslLoadErrorStrings();
}

bool ChooseClientMethod()
{
    const TlsTable& t = s_table;
    if (t.pfnTlsClientMethod != nullptr) {
        s_pmethod = t.pfnTlsClientMethod();
        if (s_pmethod == nullptr)
            OS_LOG_ERROR("m_pfntlsclientmethod failed...");
    } else {
        s_pmethod = t.pfnTlsv12ClientMethod();
        if (s_pmethod == nullptr)
            OS_LOG_ERROR("m_pfntlsv12clientmethod failed...");
    }
    return s_pmethod != nullptr;
}

// The library's client defaults: scanners are reached by address and offer no certificate a check could use.
bool CreateClientContext()
{
    s_pctx = s_table.pfnSslCtxNew(s_pmethod);
    if (s_pctx == nullptr) {
        OS_LOG_ERROR("m_pfnsslctxnew failed...");
        return false;
    }
    return true;
}

// Loads and initialises the library once; the caller holds s_mutexTls.
bool LoadLocked()
{
    if (s_blReady)
        return true;
    char path[1024] = {};
    ChooseTlsLibrary(path, sizeof path);
    if (!s_oslibraryTls.Open(path)) {
        OS_LOG_ERROR("libssl not installed...<%s>", path);
        return false;
    }
    // A library that lacks several kinds of calls is reported by the first kind missing: init, method, the rest.
    if (!TakeVersionedCalls(path) || !TakeConnectionCalls(path)) {
        Unload();
        return false;
    }
    InitialiseTls();
    if (!ChooseClientMethod() || !CreateClientContext()) {
        Unload();
        return false;
    }
    s_blReady = true;
    return true;
}

int HandshakeLimitMs(int connectTimeout)
{
    if (connectTimeout == -1)
        return kHandshakeForeverMs;
    return connectTimeout < kHandshakeMinMs ? kHandshakeMinMs : connectTimeout;
}

} // namespace

OsSigpipeHold::OsSigpipeHold() noexcept
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_blWasPending = sigismember(&pending, SIGPIPE) == 1;
    m_blBlocked = pthread_sigmask(SIG_BLOCK, &pipe, &m_sigsetOld) == 0;
}

OsSigpipeHold::~OsSigpipeHold()
{
    if (!m_blBlocked)
        return;
    if (!m_blWasPending) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{0, 0};
        const int saved = errno;
        while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &m_sigsetOld, nullptr);
}

// The folder's "libssl.so.*" entries that are regular files.
constexpr char kLibsslPrefix[] = "libssl.so.";

bool OsTlsChooseLibrary(const char* folder, char* path, size_t size)
{
    path[0] = '\0';
    DIR* const directory = folder != nullptr ? opendir(folder) : nullptr;
    if (directory == nullptr)
        return false;
    std::string best;
    while (const dirent* entry = readdir(directory)) {
        if (strncasecmp(entry->d_name, kLibsslPrefix, sizeof kLibsslPrefix - 1) != 0)
            continue;
        const std::string full = std::string(folder) + "/" + entry->d_name;
        struct stat info
        {
        };
        if (lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (best.empty() || strcasecmp(full.c_str(), best.c_str()) > 0)
            best = full;
    }
    closedir(directory);
    if (best.empty() || best.size() >= size)
        return false;
    std::memcpy(path, best.c_str(), best.size() + 1);
    return true;
}

void OsTlsCleanupStatic()
{
    const std::lock_guard<std::mutex> guard(s_mutexTls);
    if (s_pctx != nullptr && s_table.pfnSslCtxFree != nullptr)
        s_table.pfnSslCtxFree(s_pctx);
    s_pctx = nullptr;
    s_blReady = false;
    Unload();
}

EOSSTS COsSocketImpl::ConnectTls(int connectTimeout)
{
    OsSocketState& state = *m_pstate;
    state.ptls = nullptr;
    {
        const std::lock_guard<std::mutex> guard(s_mutexTls);
        if (!LoadLocked())
            return OS_STS_FAIL;
    }
    const TlsTable& t = s_table;
    OsSigpipeHold hold;
    SSL* const tls = t.pfnSslNew(s_pctx);
    if (tls == nullptr) {
        OS_LOG_ERROR("s_pfnsslnew failed...");
        return OS_STS_FAIL;
    }
    // A write may take part of the bytes, as a plain send does, and go on from a moved buffer.
    t.pfnSslCtrl(tls, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    bool good = t.pfnSslSetFd(tls, state.iDataFd) != 0;
    if (!good)
        OS_LOG_ERROR("s_pfnsslsetfd failed...");
    // The handshake runs without blocking against a limit, so a silent peer cannot hold Connect forever.
    const int flags = fcntl(state.iDataFd, F_GETFL);
    if (good && (flags < 0 || fcntl(state.iDataFd, F_SETFL, flags | O_NONBLOCK) != 0))
        good = false;
    const OsDeadline deadline(static_cast<uint32_t>(HandshakeLimitMs(connectTimeout)));
    while (good) {
        const int result = t.pfnSslConnect(tls);
        if (result > 0)
            break;
        const int error = t.pfnSslGetError(tls, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        pollfd entry{state.iDataFd, events, 0};
        if (events == 0 || deadline.Expired() || poll(&entry, 1, deadline.PollTimeoutMs()) <= 0) {
            if (events != 0 && errno == EINTR && !deadline.Expired())
                continue;
            OS_LOG_ERROR("m_pfnsslconnect failed...");
            good = false;
        }
    }
    if (!good) {
        t.pfnSslFree(tls);
        return OS_STS_FAIL;
    }
    // Reads and writes wait in poll; the connection stays non-blocking under TLS.
    state.ptls = tls;
    return OS_STS_SUCCESS;
}

void COsSocketImpl::CloseTls()
{
    OsSocketState& state = *m_pstate;
    if (state.ptls == nullptr)
        return;
    OsSigpipeHold hold;
    s_table.pfnSslShutdown(state.ptls);
    s_table.pfnSslFree(state.ptls);
    state.ptls = nullptr;
}

int COsSocketImpl::IsSecure() const
{
    if (m_pstate->ptls == nullptr)
        return 0;
    const int version = s_table.pfnSslVersion(m_pstate->ptls);
    return ((version >> 8) & 0xFF) * 100 + (version & 0xFF);
}

bool COsSocketImpl::TlsPending() const
{
    return m_pstate->ptls != nullptr && s_table.pfnSslPending(m_pstate->ptls) > 0;
}

EOSSTS COsSocketImpl::TlsRead(unsigned char* buffer, unsigned long size, unsigned long* got, bool& wantWrite)
{
    OsSocketState& state = *m_pstate;
    OsSigpipeHold hold;
    const int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    const int result = s_table.pfnSslRead(state.ptls, buffer, count);
    if (result > 0) {
        *got = static_cast<unsigned long>(result);
        OsSocketDump(false, buffer, *got);
        return OS_STS_SUCCESS;
    }
    const int error = s_table.pfnSslGetError(state.ptls, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wantWrite = error == SSL_ERROR_WANT_WRITE;
        return OS_STS_RETRY;
    }
    if (result == 0 || error == SSL_ERROR_ZERO_RETURN) {
        OS_LOG_DEBUG("The remote process has died...");
        return OS_STS_PROCESSEXITED;
    }
    OS_LOG_ERROR("sock>>> read: m_pfnsslread failed...%d", result);
    return OS_STS_OFFLINE;
}

EOSSTS COsSocketImpl::TlsWrite(const unsigned char* data, unsigned long size, unsigned long* written, bool& wantWrite)
{
    OsSocketState& state = *m_pstate;
    OsSigpipeHold hold;
    const int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    const int result = s_table.pfnSslWrite(state.ptls, data, count);
    if (result > 0) {
        *written = static_cast<unsigned long>(result);
        return OS_STS_SUCCESS;
    }
    const int error = s_table.pfnSslGetError(state.ptls, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wantWrite = error == SSL_ERROR_WANT_WRITE;
        return OS_STS_RETRY;
    }
    return OS_STS_FAIL;
}
