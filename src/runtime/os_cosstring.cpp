// Bounded copy, append and formatted printing. A refused copy or append leaves the target as it was.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

using osstring::Length;

namespace {

// The four copy and append rules, shared by narrow and wide text. Each returns false when refused for size.
template <class C> bool CopyIfFits(C* target, size_t size, const C* source)
{
    if (target == source)
        return true;
    const size_t length = Length(source, size);
    if (length >= size)
        return false;
    std::memmove(target, source, (length + 1) * sizeof(C));
    return true;
}

template <class C> bool AppendIfFits(C* target, size_t size, const C* source)
{
    const size_t used = Length(target, size);
    if (used >= size)
        return false;
    const size_t length = Length(source, size - used);
    if (used + length >= size)
        return false;
    std::memmove(target + used, source, (length + 1) * sizeof(C));
    return true;
}

// The standard bounded copy of at most `count` characters, never past the size.
template <class C> bool CopyCounted(C* target, size_t size, const C* source, size_t count)
{
    const size_t length = Length(source, count < size ? count : size);
    if (!(size > count || size > length))
        return false;
    const size_t limit = count < size ? count : size;
    const size_t copied = length < limit ? length : limit;
    std::memmove(target, source, copied * sizeof(C));
    // A shorter source gets its NUL and NUL padding up to the count, stopping at the size.
    for (size_t i = copied; i < limit; ++i)
        target[i] = C(0);
    return true;
}

template <class C> bool AppendCounted(C* target, size_t size, const C* source, size_t count)
{
    const size_t used = Length(target, size);
    if (used >= size)
        return false;
    const size_t length = Length(source, count);
    const size_t copied = length < count ? length : count;
    if (used + copied >= size)
        return false;
    std::memmove(target + used, source, copied * sizeof(C));
    target[used + copied] = C(0);
    return true;
}

// SStrPrintf and SMbsPrintf differ only in the name their log lines carry.
OS_PRINTF(4, 0) int32_t PrintfInto(bool multibyte, char* target, size_t size, const char* format, va_list args)
{
    if (target == nullptr || size == 0 || format == nullptr) {
        if (multibyte)
            OS_LOG_ALWAYS("SMbsPrintf failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                          static_cast<const void*>(format));
        else
            OS_LOG_ALWAYS("SStrPrintf failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                          static_cast<const void*>(format));
        return -1;
    }
    const int result = std::vsnprintf(target, size, format, args);
    if (result < 0)
        return result;
    if (int64_t(result) < int64_t(size))
        return result;
    if (multibyte)
        OS_LOG_ALWAYS("SMbsPrintf failed...<%s>", format);
    else
        OS_LOG_ALWAYS("SStrPrintf failed...<%s>", format);
    return -1;
}

} // namespace

void COsString::SStrCpy(char* target, size_t size, const char* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SStrCpy failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!CopyIfFits(target, size, source))
        OS_LOG_ALWAYS("SStrCpy failed...<%s>", source);
}

void COsString::SStrCat(char* target, size_t size, const char* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SStrCat failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!AppendIfFits(target, size, source))
        OS_LOG_ALWAYS("SStrCat failed...<%s>", source);
}

void COsString::SStrNcpy(char* target, size_t size, const char* source, size_t count)
{
    if (target == nullptr || size == 0 || source == nullptr || count == 0) {
        OS_LOG_ALWAYS("SStrNcpy failed...%p %u %p %u", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source), unsigned(count));
        return;
    }
    if (!CopyCounted(target, size, source, count))
        OS_LOG_ALWAYS("SStrNcpy failed...<%s>", source);
}

void COsString::SStrNcat(char* target, size_t size, const char* source, size_t count)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SStrNcat failed...%p %p %p %u", static_cast<void*>(target), reinterpret_cast<void*>(size),
                      static_cast<const void*>(source), unsigned(count));
        return;
    }
    if (!AppendCounted(target, size, source, count))
        OS_LOG_ALWAYS("SStrNcat failed...<%s>", source);
}

void COsString::SMbsCpy(char* target, size_t size, const char* source)
{
    SStrCpy(target, size, source);
}

void COsString::SMbsCat(char* target, size_t size, const char* source)
{
    SStrCat(target, size, source);
}

void COsString::SMbsNcpy(char* target, size_t size, const char* source, size_t count)
{
    SStrNcpy(target, size, source, count);
}

void COsString::SMbsNcat(char* target, size_t size, const char* source, size_t count)
{
    SStrNcat(target, size, source, count);
}

void COsString::SWcsCpy(wchar_t* target, size_t size, const wchar_t* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SWcsCpy failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!CopyIfFits(target, size, source))
        OS_LOG_ALWAYS("SWcsCpy failed...<%ls>", source);
}

void COsString::SWcsCat(wchar_t* target, size_t size, const wchar_t* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SWcsCat failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!AppendIfFits(target, size, source))
        OS_LOG_ALWAYS("SWcsCat failed...<%ls>", source);
}

void COsString::SWcsNcpy(wchar_t* target, size_t size, const wchar_t* source, size_t count)
{
    if (target == nullptr || size == 0 || source == nullptr || count == 0) {
        OS_LOG_ALWAYS("SWcsNcpy failed...%p %u %p %u", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source), unsigned(count));
        return;
    }
    if (!CopyCounted(target, size, source, count))
        OS_LOG_ALWAYS("SWcsNcpy failed...<%ls>", source);
}

void COsString::SWcsNcat(wchar_t* target, size_t size, const wchar_t* source, size_t count)
{
    if (target == nullptr || size == 0 || source == nullptr || count == 0) {
        OS_LOG_ALWAYS("SWcsNcat failed...%p %u %p %u", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source), unsigned(count));
        return;
    }
    if (!AppendCounted(target, size, source, count))
        OS_LOG_ALWAYS("SWcsNcat failed...<%ls>", source);
}

int32_t COsString::SStrPrintf(char* target, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = PrintfInto(false, target, size, format, args);
    va_end(args);
    return result;
}

int32_t COsString::SMbsPrintf(char* target, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = PrintfInto(true, target, size, format, args);
    va_end(args);
    return result;
}

int32_t COsString::SWcsPrintf(wchar_t* target, size_t size, const wchar_t* format, ...)
{
    if (target == nullptr || size == 0 || format == nullptr) {
        OS_LOG_ALWAYS("SWcsPrintf failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(format));
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int result = std::vswprintf(target, size, format, args);
    va_end(args);
    if (result >= 0 && int64_t(result) < int64_t(size))
        return result;
    // The wide formatter gives -1 for a text that does not fit, and may leave the target unterminated.
    target[size - 1] = L'\0';
    char narrow[256];
    osstring::WideForLog(format, narrow, sizeof narrow);
    OS_LOG_ALWAYS("SWcsPrintf failed...<%s>", narrow);
    return -1;
}

int32_t COsString::SStrVprintf(char* target, size_t size, const char* format, va_list args)
{
    if (target == nullptr || size == 0 || format == nullptr) {
        OS_LOG_ALWAYS("SStrVprintf failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(format));
        return -1;
    }
    const int result = std::vsnprintf(target, size, format, args);
    if (result < 0) {
        OS_LOG_ERROR("SStrVprintf failed...<%s>", format);
        return -1;
    }
    return result;
}

int32_t COsString::SStrCatf(char* target, size_t size, const char* format, ...)
{
    if (target == nullptr || size == 0 || format == nullptr) {
        OS_LOG_ALWAYS("SStrCatf failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(format));
        return -1;
    }
    const size_t used = Length(target, size);
    if (used >= size) {
        OS_LOG_ALWAYS("SStrCatf failed...<%s>", format);
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(target + used, size - used, format, args);
    va_end(args);
    if (result >= 0 && int64_t(used) + result < int64_t(size))
        return int32_t(used + size_t(result));
    OS_LOG_ALWAYS("SStrCatf failed...<%s>", format);
    return -1;
}

int32_t COsString::StrVcprintf(const char* format, va_list args)
{
    if (format == nullptr) {
        OS_LOG_ALWAYS("StrVcprintf null argument...%p", static_cast<const void*>(format));
        return -1;
    }
    const int result = std::vsnprintf(nullptr, 0, format, args);
    if (result < 0) {
        OS_LOG_ERROR("StrVcprintf failed...<%s>", format);
        return -1;
    }
    return result;
}

void COsString::StrConvertCToPascal(char*, size_t) {}

void COsString::StrConvertPascalToC(char*, size_t) {}
