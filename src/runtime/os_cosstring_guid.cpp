// GUID texts, and GUIDs made by uuidgen or, without it, from the system's random source and the time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/os_base_env.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

namespace {

// Making a GUID starts with a text: either what a child process writes to a pipe, or a string of
// the same 8-4-4-4-12 shape built from random numbers and the clock. That text is braced or
// stripped of braces and lowered, and only then parsed into the binary form, so both results come
// from the same characters. Parsing is strict about length and hyphens, and the braces flag must
// match the text.
constexpr const char* kUuidgen = "/usr/bin/uuidgen";

// Runs uuidgen with its output on a pipe and reads at most 64 bytes of it.
bool RunUuidgen(char* text, size_t size)
{
    int ends[2];
    // With O_CLOEXEC the child keeps neither pipe end; the copy that dup2 puts on its standard
    // output does not carry the flag and stays open.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    OsFd readEnd(ends[0]);
    OsFd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    char program[] = "uuidgen";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    int started = 0;
    {
        const OsEnvScope environment;
        started = posix_spawn(&child, kUuidgen, &actions, nullptr, argv, environment.Entries());
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to go before reading: while it is open, read never reports
    // the end of input and the loop would hang once the child is done.
    writeEnd.Reset();
    if (started != 0)
        return false;
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t got = read(readEnd.Get(), text + used, size - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += size_t(got);
    }
    text[used] = '\0';
    // Closing the read end before waiting keeps a child with more to write from blocking on a full
    // pipe, which would leave waitpid stuck too.
    readEnd.Reset();
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return used > 0;
}

void RemoveAll(char* text, char c)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in)
        if (*in != c)
            *out++ = *in;
    *out = '\0';
}

} // namespace

void osstring::GuidFallbackText(char* buffer, size_t size)
{
    // Ids made in one second must still differ: the two numbers come from the system's random source.
    uint32_t random[2] = {};
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = getrandom(reinterpret_cast<char*>(random) + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // The time goes in as decimal digits, which are valid hexadecimal digits as well, so the text
    // parses. At 14:07:09 the fourth group is "1407" and the last one starts with "09", followed
    // by random[0] padded to ten digits.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    COsString::SStrPrintf(buffer, size, "%08x-%04d-%02d%02d-%02d%02d-%02d%010x", random[1], utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, random[0]);
}

bool COsString::StrFromGuid(char* target, size_t size, const GUID* guid, bool braces)
{
    if (target == nullptr || size == 0 || guid == nullptr) {
        OS_LOG_ALWAYS("null argument...");
        return false;
    }
    const uint8_t* d = guid->Data4;
    return SStrPrintf(target, size, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s", braces ? "{" : "",
                      uint32_t(guid->Data1), unsigned(guid->Data2), unsigned(guid->Data3), d[0], d[1], d[2], d[3], d[4],
                      d[5], d[6], d[7], braces ? "}" : "") >= 0;
}

bool COsString::StrToGuid(GUID* guid, const char* text, bool braces)
{
    if (guid == nullptr || text == nullptr) {
        OS_LOG_ALWAYS("null argument...");
        return false;
    }
    *guid = GUID{};
    const size_t length = std::strlen(text);
    const size_t first = braces ? 1 : 0;
    // The length is tested first, so the fixed positions after it lie inside the text. The hyphens
    // stand at 8, 13, 18 and 23, or one further with braces. A braced text is refused without the
    // flag, as 38 is not 36.
    const bool shaped = length == 36 + 2 * first && (!braces || (text[0] == '{' && text[37] == '}')) &&
                        text[first + 8] == '-' && text[first + 13] == '-' && text[first + 18] == '-' &&
                        text[first + 23] == '-';
    if (!shaped) {
        if (braces)
            OS_LOG_DEBUG("invalid guid, not 38 characters...<%s>", text);
        else
            OS_LOG_DEBUG("invalid guid, not 36 characters...<%s>", text);
        return false;
    }
    uint8_t bytes[16] = {};
    size_t nibble = 0;
    for (size_t i = first; i < first + 36; ++i) {
        if (i == first + 8 || i == first + 13 || i == first + 18 || i == first + 23)
            continue;
        const int digit = osstring::HexDigit(text[i]);
        // The fields are set only after the loop, so a bad digit leaves the GUID all zero.
        if (digit < 0) {
            OS_LOG_DEBUG("invalid guid at %d...<%s>", int(i), text);
            return false;
        }
        // The high half comes first: "4f" makes 0x04 and then 0x4f.
        bytes[nibble / 2] = uint8_t(bytes[nibble / 2] << 4 | digit);
        ++nibble;
    }
    const uint32_t data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    // Bit 31 is carried into the upper half: 0x80000000 becomes 0xFFFFFFFF80000000. StrFromGuid
    // casts back to 32 bits and prints "80000000" again.
    guid->Data1 = uint64_t(int64_t(int32_t(data1)));
    guid->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    guid->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

bool COsString::StrCreateGuid(char* target, size_t size, GUID* guid, bool braces)
{
    char text[72] = {};
    if (access(kUuidgen, F_OK) == 0) {
        // When uuidgen is there but gives nothing, the call fails; the fallback serves only a
        // system without it.
        if (!RunUuidgen(text, 65))
            return false;
        RemoveAll(text, '\n');
    } else {
        osstring::GuidFallbackText(text, sizeof text);
    }
    // The sources never give braces; with the flag the braced form is made, so that it also parses.
    char shaped[80] = {};
    const bool wrap = braces && text[0] != '{';
    SStrPrintf(shaped, sizeof shaped, "%s%s%s", wrap ? "{" : "", text, wrap ? "}" : "");
    if (!braces) {
        // The length counts the brace but not the NUL, which is exactly the size of the remaining
        // text with its NUL.
        if (char* open = std::strchr(shaped, '{'))
            std::memmove(open, open + 1, std::strlen(open));
        RemoveAll(shaped, '}');
    }
    for (char* c = shaped; *c != '\0'; ++c)
        *c = osstring::Lower(*c);
    if (guid != nullptr)
        StrToGuid(guid, shaped, braces);
    if (target != nullptr && size > 0) {
        // A GUID text needs 37 bytes, or 39 with braces. When a short target fails the call, guid
        // has already been written.
        if (std::strlen(shaped) >= size) {
            OS_LOG_ALWAYS("SStrCpy failed...<%s>", shaped);
            return false;
        }
        SStrCpy(target, size, shaped);
    }
    return true;
}
