// Replacing in place, trimming white space, and version texts.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

using osstring::IsWhite;
using osstring::Length;

namespace {

// The two overloads let ReplaceAll be written once: the element type picks strstr or wcsstr.
inline const char* Find(const char* text, const char* search)
{
    return std::strstr(text, search);
}
inline const wchar_t* Find(const wchar_t* text, const wchar_t* search)
{
    return std::wcsstr(text, search);
}

// `spare` is the element the narrow form always keeps free beyond the NUL. Returns false on overflow, with
// the replacements made before it kept.
template <class C> bool ReplaceAll(C* text, size_t size, const C* search, const C* replacement, bool all, size_t spare)
{
    // The length is measured once and then kept up to date by hand. The search and replacement
    // must lie outside the text, since their lengths are not measured again and the moves below
    // would alter them.
    size_t length = Length(text, size);
    const size_t searchLength = Length(search);
    const size_t replacementLength = Length(replacement);
    size_t from = 0;
    while (true) {
        // The search text must not be empty: it would be found at every position and the loop
        // might not end. Both callers return early in that case.
        const C* found = Find(text + from, search);
        if (found == nullptr)
            return true;
        const size_t at = size_t(found - text);
        const size_t tail = length - at - searchLength;
        if (replacementLength > searchLength) {
            // Only growth needs a check. Turning "a-b" into "a+++b" grows it from 3 to 5: with
            // size 6 the narrow form fails, as 5 + 1 + 1 = 7, while the wide form fits, as 5 + 1 =
            // 6.
            const size_t grown = length + (replacementLength - searchLength);
            if (grown + 1 + spare > size)
                return false;
        }
        // The tail moves first, because a longer replacement would overwrite its start. The ranges
        // can overlap, hence memmove, and the + 1 carries the NUL along, so the text is terminated
        // after each round.
        std::memmove(text + at + replacementLength, text + at + searchLength, (tail + 1) * sizeof(C));
        std::memcpy(text + at, replacement, replacementLength * sizeof(C));
        length = length - searchLength + replacementLength;
        // The search resumes behind the inserted text, so a replacement that contains the search
        // text, such as "a" by "aa", is not replaced again and the loop ends.
        from = at + replacementLength;
        if (!all)
            return true;
    }
}

// Returns false, with the target untouched, if the trimmed text and its NUL do not fit. For "  ab
// " first is 2, end goes from 5 to 4 and count is 2, so size must be at least 3.
template <class C> bool TrimInto(C* target, size_t size, const C* source)
{
    size_t first = 0;
    while (source[first] != C(0) && IsWhite(source[first]))
        ++first;
    size_t end = first + Length(source + first);
    // The bound at first matters for a text of white space only: first is then already at the NUL,
    // count is 0 and the target becomes empty.
    while (end > first && IsWhite(source[end - 1]))
        --end;
    const size_t count = end - first;
    if (count >= size)
        return false;
    // memmove allows trimming in place, with target and source the same buffer.
    std::memmove(target, source + first, count * sizeof(C));
    target[count] = C(0);
    return true;
}

bool ReadVersion(const char* text, int32_t* fields[4])
{
    // Eight digits are the packed form, two a field.
    if (std::strlen(text) == 8 && COsString::IsNum(text)) {
        // "01020300" gives 1, 2, 3, 0. The packed reading wins for any eight digits without a
        // point, so "12345678" is 12, 34, 56, 78 and not one large major number.
        for (int i = 0; i < 4; ++i)
            *fields[i] = (text[2 * i] - '0') * 10 + (text[2 * i + 1] - '0');
        return true;
    }
    return false;
}

} // namespace

// Returns OS_STS_NODATA when the search text does not occur, which is distinct from failure. On
// overflow it fails, but the replacements that did fit stay in the text.
EOSSTS COsString::SStrReplace(char* text, size_t size, const char* search, const char* replacement, bool all)
{
    if (text == nullptr || search == nullptr || replacement == nullptr) {
        OS_LOG_ERROR("null argument...%p %d %p %p <%s> <%s> <%s>", static_cast<void*>(text), int(size),
                     static_cast<const void*>(search), static_cast<const void*>(replacement), text ? text : "",
                     search ? search : "", replacement ? replacement : "");
        return OS_STS_FAIL;
    }
    // An empty buffer counts as success here, while SWcsReplace refuses it. The text is left out
    // of the log because a buffer of size 0 need not hold even a NUL.
    if (size == 0) {
        OS_LOG_DEBUG("0 dest size...%p %d %p %p <%s> <%s> <%s>", static_cast<void*>(text), int(size),
                     static_cast<const void*>(search), static_cast<const void*>(replacement), "", search, replacement);
        return OS_STS_SUCCESS;
    }
    if (search[0] == '\0')
        return OS_STS_SUCCESS;
    // This has to come before strstr, which would run past a buffer without a terminator. The log
    // below limits the text to `size` characters for the same reason.
    if (Length(text, size) >= size) {
        OS_LOG_ERROR("buffer overflow...<%.*s> %d <%s> <%s>", int(size), text, int(size), search, replacement);
        return OS_STS_FAIL;
    }
    if (std::strstr(text, search) == nullptr)
        return OS_STS_NODATA;
    if (!ReplaceAll(text, size, search, replacement, all, 1)) {
        OS_LOG_ERROR("buffer overflow...<%s> %d <%s> <%s>", text, int(size), search, replacement);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsString::SWcsReplace(wchar_t* text, size_t size, const wchar_t* search, const wchar_t* replacement, bool all)
{
    if (text == nullptr || size == 0 || search == nullptr || replacement == nullptr) {
        OS_LOG_ERROR("null argument...%p %d %p %p <%ls> <%ls> <%ls>", static_cast<void*>(text), int(size),
                     static_cast<const void*>(search), static_cast<const void*>(replacement), L"",
                     search ? search : L"", replacement ? replacement : L"");
        return OS_STS_FAIL;
    }
    if (search[0] == L'\0')
        return OS_STS_SUCCESS;
    // No terminator was found within the buffer, so the log shows an empty string in place of the
    // text.
    if (Length(text, size) >= size) {
        OS_LOG_ERROR("buffer overflow...<%s> %d <%ls> <%ls>", "", int(size), search, replacement);
        return OS_STS_FAIL;
    }
    if (std::wcsstr(text, search) == nullptr)
        return OS_STS_NODATA;
    // No spare element is kept here, so the result may fill the buffer up to its NUL.
    if (!ReplaceAll(text, size, search, replacement, all, 0)) {
        char narrow[256];
        osstring::WideForLog(text, narrow, sizeof narrow);
        OS_LOG_ERROR("buffer overflow...<%s> %d <%ls> <%ls>", narrow, int(size), search, replacement);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// If the trimmed text does not fit, the target keeps its old contents and only the log reports it,
// as there is no return value.
void COsString::SStrTrim(char* target, size_t size, const char* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SStrTrim failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!TrimInto(target, size, source))
        OS_LOG_ALWAYS("SStrTrim failed...<%s>", source);
}

void COsString::SWcsTrim(wchar_t* target, size_t size, const wchar_t* source)
{
    if (target == nullptr || size == 0 || source == nullptr) {
        OS_LOG_ALWAYS("SWcsTrim failed...%p %u %p", static_cast<void*>(target), unsigned(size),
                      static_cast<const void*>(source));
        return;
    }
    if (!TrimInto(target, size, source))
        OS_LOG_ALWAYS("SWcsTrim failed...<%ls>", source);
}

// Returns a pointer into the text. If there is nothing but white space it points at the NUL, so
// null means only that the argument was null.
const char* COsString::StrFirstNonWhitespace(const char* text)
{
    if (text == nullptr) {
        OS_LOG_ALWAYS("a_szSrc is null...");
        return nullptr;
    }
    while (*text != '\0' && IsWhite(*text))
        ++text;
    return text;
}

const char* COsString::StrFirstWhitespace(const char* text)
{
    if (text == nullptr) {
        OS_LOG_ALWAYS("a_szSrc is null...");
        return nullptr;
    }
    while (*text != '\0' && !IsWhite(*text))
        ++text;
    return text;
}

EOSSTS COsString::StrConvertVersionToFields(const char* text, int32_t* major, int32_t* minor, int32_t* patch,
                                            int32_t* build)
{
    int32_t* fields[4] = {major, minor, patch, build};
    // All four pointers are checked before any is written. The fields are then zeroed before the
    // text is looked at, so every later failure leaves zeros and not stale values.
    for (int32_t* field : fields) {
        if (field == nullptr) {
            OS_LOG_ERROR("invalid argument");
            return OS_STS_FAIL;
        }
    }
    for (int32_t* field : fields)
        *field = 0;
    if (text == nullptr) {
        OS_LOG_ERROR("invalid argument");
        return OS_STS_FAIL;
    }
    // An empty text is a valid version with all fields 0.
    if (ReadVersion(text, fields) || text[0] == '\0')
        return OS_STS_SUCCESS;
    int dots = 0;
    // The whole text is checked before a field is stored. As only digits and points remain, strtol
    // below cannot meet a sign or white space.
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '.') {
            ++dots;
        } else if (*c < '0' || *c > '9') {
            OS_LOG_DEBUG("Non-numeric version...<%s>", text);
            return OS_STS_BADARG;
        }
    }
    if (dots >= 4) {
        OS_LOG_DEBUG("More than 4 version fields...<%s>", text);
        return OS_STS_BADARG;
    }
    const char* at = text;
    // strtol stops at the point and gives 0 where no digit stands, so "7.2" becomes 7, 2, 0, 0 and
    // "1..3" becomes 1, 0, 3, 0.
    for (int i = 0; i < 4 && at != nullptr; ++i) {
        *fields[i] = int32_t(std::strtol(at, nullptr, 10));
        at = std::strchr(at, '.');
        if (at != nullptr)
            ++at;
    }
    return OS_STS_SUCCESS;
}

// The packed form has eight digits as long as each field is between 0 and 99; 1, 2, 3, 0 gives
// "01020300". The dotted form drops trailing zero fields down to major.minor, giving "1.2.3" here.
int32_t COsString::StrConvertVersionFromFields(char* target, size_t size, bool dotted, int32_t major, int32_t minor,
                                               int32_t patch, int32_t build)
{
    if (!dotted)
        return SStrPrintf(target, size, "%02d%02d%02d%02d", major, minor, patch, build);
    if (build != 0)
        return SStrPrintf(target, size, "%d.%d.%d.%d", major, minor, patch, build);
    if (patch != 0)
        return SStrPrintf(target, size, "%d.%d.%d", major, minor, patch);
    return SStrPrintf(target, size, "%d.%d", major, minor);
}

// Goes through the four fields, so either form is accepted and the output is normalised: with
// `dotted` set, "01020000" becomes "1.2".
void COsString::StrConvertVersion(char* target, size_t size, bool dotted, const char* text)
{
    int32_t fields[4] = {};
    if (StrConvertVersionToFields(text, &fields[0], &fields[1], &fields[2], &fields[3]) == OS_STS_SUCCESS) {
        StrConvertVersionFromFields(target, size, dotted, fields[0], fields[1], fields[2], fields[3]);
        return;
    }
    // A text that cannot be parsed, such as "1.2b", is still usable as a dotted version and is
    // copied unchanged. The packed form cannot express it and falls back to zeros.
    if (dotted) {
        SStrCpy(target, size, text);
        return;
    }
    OS_LOG_ERROR("version not supported, use v0...<%s>", text ? text : "");
    SStrCpy(target, size, "00000000");
}
