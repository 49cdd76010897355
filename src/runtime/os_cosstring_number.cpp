// Hexadecimal reading, numbers and pointers as text, and the names of status codes.
#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

namespace {

// Reads at most `count` digits after an optional "0x"; further digits shift the high ones out.
template <class T> T ReadHex(const char* text, size_t count)
{
    // Null reads as 0, and so does a text without digits; the result alone cannot tell these from
    // a real "0".
    if (text == nullptr)
        return 0;
    // The second character is looked at only after a '0', so an empty text is not read past its
    // end. The prefix does not use up the count: "0x1F" with a count of 1 gives 1.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    T value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = osstring::HexDigit(text[i]);
        // The NUL is no hexadecimal digit either, so the loop stops at the end of the text even
        // when the count is SIZE_MAX.
        if (digit < 0)
            break;
        // In 32 bits "123456789" ends as 0x23456789.
        value = T(value << 4) + T(digit);
    }
    return value;
}

// Decimal output keeps the sign, while hexadecimal shows the bit pattern in the width of T: the
// step through make_unsigned_t turns an int32_t of -1 into "ffffffff", where widening it directly
// would give sixteen digits.
template <class T> char* NumberText(T value, char* target, size_t size, uint32_t radix)
{
    if (target == nullptr || size == 0) {
        if constexpr (sizeof(T) == 8)
            OS_LOG_ALWAYS("SStrFromNum64 failed...%p %u", static_cast<void*>(target), unsigned(size));
        else
            OS_LOG_ALWAYS("SStrFromNum failed...%p %u", static_cast<void*>(target), unsigned(size));
        return nullptr;
    }
    // A target too small for the number gets its first size-1 characters, as every printf writer does.
    if (radix == 10)
        COsString::SStrPrintf(target, size, "%" PRId64, int64_t(value));
    else if (radix == 16)
        COsString::SStrPrintf(target, size, "%" PRIx64, uint64_t(std::make_unsigned_t<T>(value)));
    else {
        // An unknown radix still returns the target, so a non-null result does not prove that a
        // number was written.
        COsString::SStrPrintf(target, size, "%s", "@@@");
        OS_LOG_ALWAYS("SStrFromNum failed (must be 10 or 16)...<%s>", target);
    }
    return target;
}

struct StatusName
{
    EOSSTS status;
    const char* name;
};

// StrFromOsSts compares the entries one by one, so their order is free. A status without an entry
// here is still reported, by its number.
constexpr StatusName kStatusNames[] = {
    {OS_STS_SUCCESS, "OS_STS_SUCCESS"},
    {OS_STS_FAIL, "OS_STS_FAIL"},
    {OS_STS_LOWMEMORY, "OS_STS_LOWMEMORY"},
    {OS_STS_BADARG, "OS_STS_BADARG"},
    {OS_STS_BUSY, "OS_STS_BUSY"},
    {OS_STS_TIMEOUT, "OS_STS_TIMEOUT"},
    {OS_STS_ENDOFLIST, "OS_STS_ENDOFLIST"},
    {OS_STS_OFFLINE, "OS_STS_OFFLINE"},
    {OS_STS_CANCEL, "OS_STS_CANCEL"},
    {OS_STS_LOCKED, "OS_STS_LOCKED"},
    {OS_STS_UNLOCKED, "OS_STS_UNLOCKED"},
    {OS_STS_NOTCOMPLETE, "OS_STS_NOTCOMPLETE"},
    {OS_STS_RETRY, "OS_STS_RETRY"},
    {OS_STS_PROCESSEXITED, "OS_STS_PROCESSEXITED"},
    {OS_STS_NODATA, "OS_STS_NODATA"},
    {OS_STS_ECDOCUSTOMLEARNFAIL, "OS_STS_ECDOCUSTOMLEARNFAIL"},
    {OS_STS_NOTOWNER, "OS_STS_NOTOWNER"},
    {OS_STS_UPDATE, "OS_STS_UPDATE"},
    {OS_STS_BADXML, "OS_STS_BADXML"},
    {OS_STS_CRITICALERROR, "OS_STS_CRITICALERROR"},
    {OS_STS_FILE_NOTFOUND, "OS_STS_FILE_NOTFOUND"},
    {OS_STS_FILE_ACCESSDENIED, "OS_STS_FILE_ACCESSDENIED"},
    {OS_STS_FILE_CREATEFAILED, "OS_STS_FILE_CREATEFAILED"},
    {OS_STS_FILE_INUSE, "OS_STS_FILE_INUSE"},
    {OS_STS_FILE_ALREADYEXISTS, "OS_STS_FILE_ALREADYEXISTS"},
    {OS_STS_CALLBACK_CONTINUE, "OS_STS_CALLBACK_CONTINUE"},
    {OS_STS_CALLBACK_STOP, "OS_STS_CALLBACK_STOP"},
};

} // namespace

uint32_t COsString::StrToFastHex(const char* text)
{
    return ReadHex<uint32_t>(text, SIZE_MAX);
}

uint64_t COsString::StrToFastHex64(const char* text)
{
    return ReadHex<uint64_t>(text, SIZE_MAX);
}

uintptr_t COsString::StrToFastHexIntPtr(const char* text)
{
    return ReadHex<uintptr_t>(text, SIZE_MAX);
}

uint32_t COsString::StrToHex(const char* text, size_t count)
{
    return ReadHex<uint32_t>(text, count);
}

uintptr_t COsString::StrToHexIntPtr(const char* text, size_t count)
{
    return ReadHex<uintptr_t>(text, count);
}

char* COsString::SStrFromNum(int32_t value, char* target, size_t size, uint32_t radix)
{
    return NumberText(value, target, size, radix);
}

char* COsString::SStrFromNum64(int64_t value, char* target, size_t size, uint32_t radix)
{
    return NumberText(value, target, size, radix);
}

// Gives the same text as SStrFromNum, since both use NumberText for int32_t.
char* COsString::SMbsFromNum(int32_t value, char* target, size_t size, uint32_t radix)
{
    return NumberText(value, target, size, radix);
}

// The target needs 17 bytes, for 16 digits and the NUL: 0x1234 becomes "0000000000001234", and a
// null pointer is written as zeros. The returned 16 leaves out the NUL. A result of 0 means
// failure, and a target that was merely too short then holds an empty text.
int32_t COsString::PtrToStr(char* target, size_t size, const void* pointer)
{
    if (target == nullptr || size == 0) {
        OS_LOG_ALWAYS("PtrToStr failed...%p %u", static_cast<void*>(target), unsigned(size));
        return 0;
    }
    if (size < 17) {
        target[0] = '\0';
        OS_LOG_ALWAYS("a_lValueSizeInBytes too small...");
        return 0;
    }
    (void)std::snprintf(target, size, "%016" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
    return 16;
}

const char* COsString::StrFromOsSts(EOSSTS status)
{
    for (const StatusName& entry : kStatusNames)
        if (entry.status == status)
            return entry.name;
    // One buffer per thread, so that a name another thread is logging does not change under it.
    thread_local char unrecognized[32];
    (void)std::snprintf(unrecognized, sizeof unrecognized, "unrecognized error...%d", int(status));
    // The next unlisted status on the same thread overwrites this text, so it must be used or
    // copied before asking again. A name from the table is a literal and stays valid.
    return unrecognized;
}
