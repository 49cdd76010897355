// Command lines split into words, text duplicated into tracked memory, and lines read from the console.
#include <poll.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_cosmem.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"
#include "runtime/os_base_env.h"

namespace {

// Splitting goes through wordexp, and the words are then copied into one block that holds both the
// pointer table and the texts, so a single free releases them all. The block comes from the
// tracker g_posmem when there is one and from the plain heap otherwise, and a header in front of
// it lets the free side pick the same source. The console functions share the stdin stream: the
// test for pending input puts back the character it looked at, so the line reader still finds it.
constexpr size_t kWordSlots = 64;
constexpr size_t kWordTable = kWordSlots * sizeof(char*);
constexpr const char* kMarker = "@!@";

// A block handed to a caller remembers whether the tracker or the plain heap gave it.
struct BlockHeader
{
    uint64_t u64Tracked;
    uint64_t u64Reserved;
};

// The header takes 16 bytes, so the caller's part keeps the alignment that calloc gives.
void* AllocBlock(size_t size)
{
    COsMem* const mem = g_posmem;
    void* raw = mem != nullptr ? mem->Alloc(size + sizeof(BlockHeader), __FILE__, __LINE__, OS_LOG_FLAG_MEM, true,
                                            "StrParseCommandLine")
                               : std::calloc(1, size + sizeof(BlockHeader));
    if (raw == nullptr)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->u64Tracked = mem != nullptr ? 1 : 0;
    return header + 1;
}

void FreeBlock(void* block)
{
    // The argument must be the very pointer AllocBlock returned, since the header is found by
    // stepping back from it.
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->u64Tracked == 0) {
        std::free(header);
        return;
    }
    if (COsMem* const mem = g_posmem)
        mem->Free(header, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
}

} // namespace

// Characters outside 0x20 to 0x7E become '?': with size 4, an 'a', a tab, 'b' and 'c' give "a?b".
// A null text gives an empty string. The size must be at least 1, because the terminator is
// written in any case.
void osstring::WideForLog(const wchar_t* text, char* buffer, size_t size)
{
    size_t used = 0;
    for (; text != nullptr && *text != L'\0' && used + 1 < size; ++text)
        buffer[used++] = (*text >= 0x20 && *text < 0x7F) ? char(*text) : '?';
    buffer[used] = '\0';
}

EOSSTS COsString::StrParseCommandLine(const char* commandLine, int32_t* count, char*** words)
{
    // Both results are cleared before the arguments are checked, so after a failure the caller
    // sees no words and may still call StrParseCommandLineFree.
    if (count != nullptr)
        *count = 0;
    if (words != nullptr)
        *words = nullptr;
    if (commandLine == nullptr || count == nullptr || words == nullptr) {
        OS_LOG_ALWAYS("StrParseCommandLine failed...%p %p %p", static_cast<const void*>(commandLine),
                      static_cast<void*>(count), static_cast<void*>(words));
        return OS_STS_BADARG;
    }
    const char* rest = commandLine;
    if (std::strncmp(rest, kMarker, 3) == 0) {
        rest += 3;
    } else {
        while (*rest != '\0' && static_cast<unsigned char>(*rest) <= ' ')
            ++rest;
    }
    if (*StrFirstNonWhitespace(rest) == '\0')
        return OS_STS_NODATA;

    // The shell's word rules, without ever running a command.
    wordexp_t expansion{};
    int expanded = 0;
    {
        // The expansion reads variables of the environment.
        const OsEnvScope environment;
        expanded = wordexp(rest, &expansion, WRDE_NOCMD);
    }
    if (expanded != 0) {
        // Only this error may leave part of a result allocated; after the others there is nothing
        // to release.
        if (expanded == WRDE_NOSPACE)
            wordfree(&expansion);
        OS_LOG_ALWAYS("StrParseCommandLine cannot split...%d <%s>", expanded, rest);
        return OS_STS_NODATA;
    }
    // With all 64 slots in use there is no room for a closing null pointer, so callers must go by
    // *count.
    if (expansion.we_wordc == 0 || expansion.we_wordc > kWordSlots) {
        OS_LOG_ALWAYS("StrParseCommandLine word count...%d <%s>", int(expansion.we_wordc), rest);
        wordfree(&expansion);
        return OS_STS_NODATA;
    }
    // The block is 12 times the line plus 524 bytes, grown when expansion made the words longer.
    size_t needed = kWordTable;
    for (size_t i = 0; i < expansion.we_wordc; ++i)
        needed += std::strlen(expansion.we_wordv[i]) + 1;
    // With 8-byte pointers "a b" gets 12 * 3 + 524 = 560 bytes and needs 512 + 4. "$HOME" gets
    // 584, and the block grows once the value is longer than 59 characters.
    size_t size = 12 * std::strlen(commandLine) + 524;
    if (needed + 12 > size)
        size = needed + 12;
    void* block = AllocBlock(size);
    if (block == nullptr) {
        wordfree(&expansion);
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_LOWMEMORY;
    }
    auto** table = static_cast<char**>(block);
    char* at = static_cast<char*>(block) + kWordTable;
    for (size_t i = 0; i < expansion.we_wordc; ++i) {
        const size_t length = std::strlen(expansion.we_wordv[i]);
        std::memcpy(at, expansion.we_wordv[i], length + 1);
        table[i] = at;
        at += length + 1;
    }
    *count = int32_t(expansion.we_wordc);
    *words = table;
    wordfree(&expansion);
    return OS_STS_SUCCESS;
}

void COsString::StrParseCommandLineFree(char*** words)
{
    if (words == nullptr || *words == nullptr)
        return;
    FreeBlock(*words);
    *words = nullptr;
}

char* COsString::StrDuplicate(const char* text, const char* file, int line, size_t extra, size_t length, bool plain)
{
    if (text == nullptr)
        return nullptr;
    const size_t copied = length != 0 ? length : std::strlen(text);
    const size_t size = copied + extra + 1;
    // A huge extra makes the sum wrap, and a wrapped sum is never above copied; without this test
    // the copy would overrun a block that is too small.
    if (size <= copied) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    // Unlike AllocBlock, this does not fall back to the heap when the tracker is absent, so plain
    // alone tells how the copy must be freed.
    char* copy = nullptr;
    if (plain) {
        copy = static_cast<char*>(std::calloc(1, size));
    } else if (COsMem* const mem = g_posmem) {
        copy = static_cast<char*>(mem->Alloc(size, file, line, OS_LOG_FLAG_MEM, true, "StrDuplicate"));
    }
    if (copy == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    // A length beyond the text copies no further than its NUL; the rest stays zero.
    std::memcpy(copy, text, length != 0 ? strnlen(text, length) : copied);
    return copy;
}

// The line end is consumed but not stored. With size 4 the input "abcdef\n" comes back as "abc",
// "def" and then "", since what does not fit waits in the stream.
char* COsString::SStrGet(char* target, size_t size)
{
    if (target == nullptr || size == 0) {
        OS_LOG_ALWAYS("SStrGet failed...%p %u", static_cast<void*>(target), unsigned(size));
        return nullptr;
    }
    std::memset(target, 0, size);
    if (size == 1)
        return target;
    for (size_t used = 0; used + 1 < size;) {
        // Through the stream, which also holds what SStrIsPendingStdin peeked at.
        const int c = std::getc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin) && errno == EINTR) {
                // The error flag stays set until cleared, and a stale one could make a later end
                // of input look like another interruption.
                std::clearerr(stdin);
                continue;
            }
            return nullptr;
        }
        if (c == '\n' || c == '\r')
            return target;
        target[used++] = char(c);
    }
    return target;
}

bool COsString::SStrIsPendingStdin(const char* characters, bool)
{
    // Only looks: nothing pending answers false at once. Bytes already in the stream's buffer count.
    const bool buffered = stdin->_IO_read_ptr < stdin->_IO_read_end;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (!buffered && (ready <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0))
        return false;
    // Without characters to look for, readiness is enough. That includes a closed pipe, reported
    // as POLLHUP, where the next read meets the end of input.
    if (characters == nullptr || characters[0] == '\0')
        return true;
    // The next character is peeked through the stream, so a later read still gets it.
    const int next = std::getc(stdin);
    if (next == EOF)
        return false;
    (void)std::ungetc(next, stdin);
    return std::strchr(characters, next) != nullptr;
}
