// Environment variables: bounded reads with a default, writes, and a snapshot of the whole environment.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"

extern char** environ;

namespace {

struct EnvSnapshot
{
    char* text = nullptr;
    OsCfgEnvPair* pairs = nullptr;
};

std::mutex s_envSnapshotLock;
EnvSnapshot s_envSnapshot;

void ReleaseLocked()
{
    std::free(s_envSnapshot.text);
    std::free(s_envSnapshot.pairs);
    s_envSnapshot = {};
}

} // namespace

void OsCfgEnvSnapshotRelease()
{
    std::lock_guard guard(s_envSnapshotLock);
    ReleaseLocked();
}

EOSSTS COsCfg::GetEnv(const char* name, const char* defaultValue, size_t size, char* buffer, bool /*unicode*/)
{
    if (name == nullptr || name[0] == '\0') {
        OS_LOG_ERROR("a_szEnvName is null or empty");
        return OS_STS_BADARG;
    }
    if (buffer == nullptr) {
        OS_LOG_ERROR("a_szValue is null...<%s>", name);
        return OS_STS_BADARG;
    }
    if (size < 2) {
        OS_LOG_ERROR("a_sizetBytes <= 1...<%s> %d", name, static_cast<int>(size));
        return OS_STS_BADARG;
    }
    size_t length = 0;
    {
        std::lock_guard guard(OsEnvironmentLock());
        const char* const value = std::getenv(name);
        length = value != nullptr ? std::strlen(value) : 0;
        if (length > 0 && length < size)
            std::memcpy(buffer, value, length + 1);
    }
    if (length >= size) {
        OS_LOG_ERROR("GetEnv error...<%s> %d %d", name, static_cast<int>(length), static_cast<int>(size));
        return OS_STS_LOWMEMORY;
    }
    if (length > 0)
        return OS_STS_SUCCESS;
    const char* const fallback = defaultValue != nullptr ? defaultValue : "";
    if (std::strlen(fallback) >= size) {
        OS_LOG_ERROR("GetEnv error...<%s> <%s> %d", name, fallback, static_cast<int>(size));
        return OS_STS_LOWMEMORY;
    }
    std::memcpy(buffer, fallback, std::strlen(fallback) + 1);
    return OS_STS_SUCCESS;
}

int COsCfg::GetEnvLong(const char* name, int defaultValue)
{
    if (name == nullptr) {
        OS_LOG_ALWAYS("a_szEnvName is null...");
        return 0;
    }
    char fallback[32];
    (void)std::snprintf(fallback, sizeof fallback, "%d", defaultValue);
    char value[32];
    if (GetEnv(name, fallback, sizeof value, value, false) != OS_STS_SUCCESS)
        return defaultValue;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

bool COsCfg::GetEnvBool(const char* name, bool defaultValue)
{
    if (name == nullptr) {
        OS_LOG_ALWAYS("a_szEnvName is null...");
        return false;
    }
    char value[16];
    if (GetEnv(name, defaultValue ? "true" : "false", sizeof value, value, false) != OS_STS_SUCCESS)
        return defaultValue;
    if (oscfgtext::EqualNoCase(value, "false") || std::strcmp(value, "0") == 0)
        return false;
    if (oscfgtext::EqualNoCase(value, "true") || std::strcmp(value, "1") == 0)
        return true;
    OS_LOG_ALWAYS("unrecognized value...<%s>, returning default...%d", value, defaultValue ? 1 : 0);
    return defaultValue;
}

EOSSTS COsCfg::ExistEnv(const char* name)
{
    if (name == nullptr) {
        OS_LOG_ALWAYS("a_szEnvName is null...");
        return OS_STS_FAIL;
    }
    std::lock_guard guard(OsEnvironmentLock());
    return std::getenv(name) != nullptr ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsCfg::SetEnv(const char* name, const char* value)
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
        OS_LOG_ERROR("SetEnv bad arg...");
        return OS_STS_BADARG;
    }
    int result = 0;
    {
        std::lock_guard guard(OsEnvironmentLock());
        result = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    }
    if (result != 0) {
        OS_LOG_ERROR("SetEnv error...<%s> <%s>", name, value != nullptr ? value : "(null)");
        return OS_STS_LOWMEMORY;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsCfg::SetEnvUtf8ToUnicode(const char* name, const char* value)
{
    return SetEnv(name, value);
}

OsCfgEnvPair* COsCfg::GetEnvList()
{
    std::lock_guard guard(s_envSnapshotLock);
    ReleaseLocked();
    std::unique_lock environment(OsEnvironmentLock());
    if (environ == nullptr)
        return nullptr;
    size_t count = 0;
    size_t total = 0;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        ++count;
        total += std::strlen(*entry) + 1;
    }
    s_envSnapshot.text = static_cast<char*>(std::calloc(total + 64 * 1024, 1));
    s_envSnapshot.pairs = static_cast<OsCfgEnvPair*>(std::calloc(count + 1, sizeof(OsCfgEnvPair)));
    if (s_envSnapshot.text == nullptr || s_envSnapshot.pairs == nullptr) {
        environment.unlock();
        OS_LOG_ALWAYS("allocation failed...");
        ReleaseLocked();
        return nullptr;
    }
    char* cursor = s_envSnapshot.text;
    size_t used = 0;
    for (size_t i = 0; i < count && environ[i] != nullptr; ++i) {
        const size_t length = std::strlen(environ[i]);
        std::memcpy(cursor, environ[i], length + 1);
        char* const equals = std::strchr(cursor, '=');
        const char* valueText = "";
        if (equals != nullptr) {
            *equals = '\0';
            valueText = equals + 1;
        } else {
            valueText = cursor + length;
        }
        if (cursor[0] != '\0')
            s_envSnapshot.pairs[used++] = {cursor, valueText};
        cursor += length + 1;
    }
    s_envSnapshot.pairs[used] = {nullptr, nullptr};
    return s_envSnapshot.pairs;
}

void COsCfg::DebugDelay(const char* /*variableName*/)
{
    // A hook for attaching a debugger at start-up; only the first call is noted.
    static std::atomic<bool> called{false};
    called.store(true, std::memory_order_relaxed);
}
