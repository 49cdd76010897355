// Search, comparison, tokenising, lengths and tests of text.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

using osstring::Lower;

namespace {

// The first match of the needle that lies wholly within the first `limit` bytes of the text.
const char* FindWithin(const char* text, size_t limit, const char* needle, bool ignoreCase)
{
    // strnlen stops at the limit or at the NUL, whichever comes first, so a text without a
    // terminator is read no further than the limit.
    const size_t textLength = strnlen(text, limit);
    const size_t needleLength = std::strlen(needle);
    // An empty needle matches only an empty text, unlike strstr, which finds it at the start of
    // whatever it is given. The check also lets the code below read needle[0] as a real character.
    if (needleLength == 0)
        return textLength == 0 ? text : nullptr;
    if (needleLength > textLength)
        return nullptr;
    if (!ignoreCase)
        return static_cast<const char*>(memmem(text, textLength, needle, needleLength));
    const char first = Lower(needle[0]);
    // The bound keeps text[i + j] inside the measured part: with a text of 5 characters and a
    // needle of 3, i runs from 0 to 2. It is written as a sum because the first character has been
    // folded already and each start needs only the rest compared.
    for (size_t i = 0; i + needleLength <= textLength; ++i) {
        if (Lower(text[i]) != first)
            continue;
        size_t j = 1;
        while (j < needleLength && Lower(text[i + j]) == Lower(needle[j]))
            ++j;
        if (j == needleLength)
            return text + i;
    }
    return nullptr;
}

// Shared by the narrow and the wide public form. Both arguments must be non-null and terminated,
// which those callers check first.
template <class C> bool EndsWith(const C* text, const C* suffix, bool ignoreCase)
{
    const size_t textLength = osstring::Length(text);
    const size_t suffixLength = osstring::Length(suffix);
    // An empty suffix matches only an empty text: callers compare against folders that may be empty.
    if (suffixLength == 0)
        return textLength == 0;
    if (textLength < suffixLength)
        return false;
    // The length test above keeps this subtraction from wrapping. For "a.TXT" and ".txt" the tail
    // starts at 5 - 4 = 1, and the two match only when case is ignored.
    const C* tail = text + (textLength - suffixLength);
    for (size_t i = 0; i < suffixLength; ++i) {
        const C a = ignoreCase ? Lower(tail[i]) : tail[i];
        const C b = ignoreCase ? Lower(suffix[i]) : suffix[i];
        if (a != b)
            return false;
    }
    return true;
}

// Decodes UTF-8 into code points; a byte that is no part of a valid sequence stands for itself.
std::wstring Widen(const char* text)
{
    std::wstring wide;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Worked case: the bytes C3 A9 give value 0x03 and extra 1, then (0x03 << 6) | 0x29 = 0xE9,
    // and p moves on by 2.
    while (*p != 0) {
        unsigned value = *p;
        int extra = 0;
        if (value >= 0xF0 && value <= 0xF4) {
            extra = 3;
            value &= 0x07;
        } else if (value >= 0xE0) {
            // Lead bytes from 0xF5 up also arrive here, having failed the test above. They get no
            // continuation bytes, so they are copied as they stand.
            extra = value <= 0xEF ? 2 : 0;
            value &= 0x0F;
        } else if (value >= 0xC2 && value <= 0xDF) {
            extra = 1;
            value &= 0x1F;
        }
        // A NUL is not a continuation byte, so a sequence cut off by the end of the text stops the
        // loop there and nothing beyond the terminator is read.
        int i = 1;
        for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i)
            value = (value << 6) | (p[i] & 0x3F);
        // This covers both ASCII and broken sequences. The original byte is pushed, not the masked
        // value, and p moves by one only, so the bytes after a bad lead are decoded afresh.
        if (extra == 0 || i <= extra) {
            wide.push_back(wchar_t(*p));
            ++p;
            continue;
        }
        wide.push_back(wchar_t(value));
        p += extra + 1;
    }
    return wide;
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as ASCII.
bool IsAscii(const char* text)
{
    for (; *text != 0; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

} // namespace

// The result points into the text, or is null for no match and for bad arguments alike. The text
// need not be terminated if it holds at least `count` bytes; the needle must be.
const char* COsString::StrNstr(const char* text, const char* needle, size_t count, bool ignoreCase)
{
    if (text == nullptr || needle == nullptr || count == 0) {
        OS_LOG_ALWAYS("StrNstr failed...%p %p", static_cast<const void*>(text), static_cast<const void*>(needle));
        return nullptr;
    }
    return FindWithin(text, count, needle, ignoreCase);
}

const char* COsString::StrIstr(const char* text, const char* needle)
{
    if (text == nullptr || needle == nullptr) {
        OS_LOG_ALWAYS("StrIstr failed...%p %p", static_cast<const void*>(text), static_cast<const void*>(needle));
        return nullptr;
    }
    // SIZE_MAX removes the limit, so the text has to be terminated.
    return FindWithin(text, SIZE_MAX, needle, true);
}

bool COsString::StrStartsWith(const char* text, const char* prefix, bool ignoreCase)
{
    if (text == nullptr || prefix == nullptr) {
        OS_LOG_ALWAYS("StrStartsWith failed...%p %p", static_cast<const void*>(text), static_cast<const void*>(prefix));
        return false;
    }
    const size_t prefixLength = std::strlen(prefix);
    // An empty prefix matches only an empty text, as for suffixes.
    if (prefixLength == 0)
        return text[0] == '\0';
    // The text is measured only as far as the prefix reaches. Passing this test means that it has
    // at least prefixLength bytes, which memcmp below needs because it does not stop at a NUL.
    if (strnlen(text, prefixLength) < prefixLength)
        return false;
    return ignoreCase ? strncasecmp(text, prefix, prefixLength) == 0 : std::memcmp(text, prefix, prefixLength) == 0;
}

bool COsString::StrEndsWith(const char* text, const char* suffix, bool ignoreCase)
{
    if (text == nullptr || suffix == nullptr) {
        OS_LOG_ALWAYS("StrEndsWith failed...%p %p", static_cast<const void*>(text), static_cast<const void*>(suffix));
        return false;
    }
    return EndsWith(text, suffix, ignoreCase);
}

bool COsString::WcsEndsWith(const wchar_t* text, const wchar_t* suffix, bool ignoreCase)
{
    if (text == nullptr || suffix == nullptr) {
        OS_LOG_ALWAYS("StrEndsWith failed...%p %p", static_cast<const void*>(text), static_cast<const void*>(suffix));
        return false;
    }
    return EndsWith(text, suffix, ignoreCase);
}

// Returns 0 for a match and a positive value otherwise; the value gives no ordering. '*' stands
// for any run of characters, an empty one included, and '?' for exactly one byte.
int32_t COsString::StrWildCmp(const char* pattern, const char* text, bool ignoreCase)
{
    // A missing pattern or text matches nothing.
    if (pattern == nullptr || text == nullptr) {
        OS_LOG_ALWAYS("StrWildCmp failed...%p %p", static_cast<const void*>(pattern), static_cast<const void*>(text));
        return 1;
    }
    const auto same = [ignoreCase](char a, char b) { return ignoreCase ? Lower(a) == Lower(b) : a == b; };
    // Up to the first '*' there is nothing to retry, so a mismatch is final. A pattern that ends
    // before the text also fails here, since its NUL equals no remaining character.
    while (*text != '\0' && *pattern != '*') {
        if (*pattern != '?' && !same(*pattern, *text))
            return 1;
        ++pattern;
        ++text;
    }
    if (*text == '\0' && *pattern == '\0')
        return 0;
    // From here on a mismatch goes back to the latest '*' only. An earlier one need not be tried
    // again, because the later one can absorb whatever the earlier one would have taken.
    const char* resumePattern = pattern;
    const char* resumeText = text;
    while (*text != '\0') {
        if (*pattern == '*') {
            // A '*' that ends the pattern takes the rest of the text, whatever it is.
            if (*++pattern == '\0')
                return 0;
            resumePattern = pattern;
            resumeText = text + 1;
        } else if (*pattern == '?' || same(*pattern, *text)) {
            ++pattern;
            ++text;
        } else {
            // The star takes one more character and the part after it starts over. With "a*c" and
            // "abbc", 'c' is tried against the first 'b', the second 'b' and then 'c', where it
            // matches.
            pattern = resumePattern;
            text = resumeText++;
        }
    }
    // The text is used up, so stars left over match nothing and are skipped. Any other character
    // still unmatched is returned and makes the result non-zero: "ab" against "a" returns the code
    // of 'b'.
    while (*pattern == '*')
        ++pattern;
    return static_cast<unsigned char>(*pattern);
}

int32_t COsString::WcsIcmpLocale(const wchar_t* left, const wchar_t* right)
{
    if (left == nullptr || right == nullptr) {
        OS_LOG_ALWAYS("WcsIcmpLocale failed...%p %p", static_cast<const void*>(left), static_cast<const void*>(right));
        // A null sorts before any text, and two nulls are equal, so the order stays consistent
        // when some entries are missing.
        return left == right ? 0 : (left == nullptr ? -1 : 1);
    }
    return wcscasecmp(left, right);
}

int32_t COsString::StrIcmpLocale(const char* left, const char* right)
{
    if (left == nullptr || right == nullptr) {
        OS_LOG_ALWAYS("StrIcmpLocale failed...%p %p", static_cast<const void*>(left), static_cast<const void*>(right));
        return left == right ? 0 : (left == nullptr ? -1 : 1);
    }
    // ASCII texts compare alike in both forms, so they need no working copy.
    if (IsAscii(left) && IsAscii(right))
        return strcasecmp(left, right);
    // Widen allocates and can throw. Its temporaries live until the whole return expression is
    // done, so both c_str pointers stay valid during the comparison.
    try {
        return wcscasecmp(Widen(left).c_str(), Widen(right).c_str());
    }
    OS_CATCH_ALL
    {
        // Without room for the wide forms, fall back on the bytes rather than call the texts equal.
        return strcasecmp(left, right);
    }
}

char* COsString::SStrTok(char* text, const char* delimiters, char** state)
{
    // A continued walk (null text) needs the state of an earlier call: strtok_r would read through a null one.
    if (delimiters == nullptr || state == nullptr || (text == nullptr && *state == nullptr)) {
        OS_LOG_ALWAYS("SStrTok failed...%p %p", static_cast<const void*>(delimiters), static_cast<void*>(state));
        return nullptr;
    }
    // strtok_r writes a NUL over the delimiter that ends each token and keeps its place in *state.
    // The text must therefore be writable and outlive the walk, and each walk needs a state of its
    // own.
    return strtok_r(text, delimiters, state);
}

wchar_t* COsString::SWcsTok(wchar_t* text, const wchar_t* delimiters, wchar_t** state)
{
    if (delimiters == nullptr || state == nullptr) {
        OS_LOG_ALWAYS("SWcsTok failed...%p %p", static_cast<const void*>(delimiters), static_cast<void*>(state));
        return nullptr;
    }
    return std::wcstok(text, delimiters, state);
}

// Returns the length before the NUL, or -1 for a null buffer, a zero count or no NUL within
// `count` bytes. An empty text gives 0, so callers can tell it from a failure.
int64_t COsString::SStrLen(const char* buffer, size_t count)
{
    if (buffer == nullptr || count == 0)
        return -1;
    if (const void* end = std::memchr(buffer, 0, count))
        return static_cast<const char*>(end) - buffer;
    // The buffer may be shorter than 16 bytes: show no more of it than the count allows.
    char shown[17] = {};
    std::memcpy(shown, buffer, count < 16 ? count : 16);
    OS_LOG_ALWAYS("SStrLen failed...<%16.16s>", shown);
    return -1;
}

// Counts code points, not bytes: 61 C3 A9 gives 2. Null, empty and malformed texts all return 0,
// so only the log tells the last from the others.
size_t COsString::SUtf8Len(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    size_t count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int extra = 0;
        if (*p < 0x80)
            extra = 0;
        else if (*p >= 0xC2 && *p <= 0xDF)
            extra = 1;
        else if (*p >= 0xE0 && *p <= 0xEF)
            extra = 2;
        else if (*p >= 0xF0 && *p <= 0xF4)
            extra = 3;
        else
            extra = -1;
        // The loop ends at the first byte that does not continue the sequence. The terminator is
        // such a byte, so a truncated sequence is rejected without reading past it.
        bool valid = extra >= 0;
        for (int i = 1; valid && i <= extra; ++i)
            valid = (p[i] & 0xC0) == 0x80;
        // Overlong forms, surrogates and values beyond U+10FFFF are no characters.
        if (valid && extra == 2)
            valid = !(p[0] == 0xE0 && p[1] < 0xA0) && !(p[0] == 0xED && p[1] >= 0xA0);
        // After 0xF0 a second byte of 0x90 starts at U+10000, the first value that needs four
        // bytes; after 0xF4 it would start at U+110000.
        if (valid && extra == 3)
            valid = !(p[0] == 0xF0 && p[1] < 0x90) && !(p[0] == 0xF4 && p[1] >= 0x90);
        if (!valid) {
            OS_LOG_ALWAYS("MultiByteToWideChar failed <%s>", text);
            return 0;
        }
        p += extra + 1;
        ++count;
    }
    return count;
}

// True when no character is other than '0' to '9', hence also for an empty text. Callers that need
// at least one digit must check the length themselves, as ReadVersion does.
bool COsString::IsNum(const char* text)
{
    if (text == nullptr)
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}
