// Bounded string and text functions. All are static: they keep no state and work before the services start
// and after they stop. A size is the capacity of the target in its own elements, NUL included; a copy or
// append that does not fit leaves the target as it was and logs one line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "os_types.h"

// A globally unique identifier. Data1 holds a 32-bit value, stored sign-extended.
struct GUID
{
    uint64_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

class OS_EXPORT COsString
{
public:
    COsString() = default;
    ~COsString() = default;
    COsString(const COsString&) = delete;
    COsString& operator=(const COsString&) = delete;

    // Copy and append: done only when the whole result fits.
    static void SStrCpy(char* target, size_t size, const char* source);
    static void SStrCat(char* target, size_t size, const char* source);
    static void SStrNcpy(char* target, size_t size, const char* source, size_t count);
    static void SStrNcat(char* target, size_t size, const char* source, size_t count);
    static void SMbsCpy(char* target, size_t size, const char* source);
    static void SMbsCat(char* target, size_t size, const char* source);
    static void SMbsNcpy(char* target, size_t size, const char* source, size_t count);
    static void SMbsNcat(char* target, size_t size, const char* source, size_t count);
    static void SWcsCpy(wchar_t* target, size_t size, const wchar_t* source);
    static void SWcsCat(wchar_t* target, size_t size, const wchar_t* source);
    static void SWcsNcpy(wchar_t* target, size_t size, const wchar_t* source, size_t count);
    static void SWcsNcat(wchar_t* target, size_t size, const wchar_t* source, size_t count);

    // Formatted printing: a text that does not fit is cut to size-1 characters and gives -1, except that
    // SStrVprintf gives the uncut length.
    static int32_t SStrPrintf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t SMbsPrintf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t SWcsPrintf(wchar_t* target, size_t size, const wchar_t* format, ...);
    static int32_t SStrVprintf(char* target, size_t size, const char* format, va_list args) OS_PRINTF(3, 0);
    static int32_t SStrCatf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t StrVcprintf(const char* format, va_list args) OS_PRINTF(1, 0);

    // Search and comparison.
    static const char* StrNstr(const char* text, const char* needle, size_t count, bool ignoreCase);
    static char* StrNstr(char* text, const char* needle, size_t count, bool ignoreCase)
    {
        return const_cast<char*>(StrNstr(static_cast<const char*>(text), needle, count, ignoreCase));
    }
    static const char* StrIstr(const char* text, const char* needle);
    static char* StrIstr(char* text, const char* needle)
    {
        return const_cast<char*>(StrIstr(static_cast<const char*>(text), needle));
    }
    static bool StrStartsWith(const char* text, const char* prefix, bool ignoreCase);
    static bool StrEndsWith(const char* text, const char* suffix, bool ignoreCase);
    static bool WcsEndsWith(const wchar_t* text, const wchar_t* suffix, bool ignoreCase);
    static int32_t StrWildCmp(const char* pattern, const char* text, bool ignoreCase);
    static int32_t WcsIcmpLocale(const wchar_t* left, const wchar_t* right);
    static int32_t StrIcmpLocale(const char* left, const char* right);
    static char* SStrTok(char* text, const char* delimiters, char** state);
    static wchar_t* SWcsTok(wchar_t* text, const wchar_t* delimiters, wchar_t** state);

    // Lengths and tests.
    static int64_t SStrLen(const char* buffer, size_t count);
    static size_t SUtf8Len(const char* text);
    static bool IsNum(const char* text);

    // Numbers.
    static uint32_t StrToFastHex(const char* text);
    static uint64_t StrToFastHex64(const char* text);
    static uintptr_t StrToFastHexIntPtr(const char* text);
    static uint32_t StrToHex(const char* text, size_t count);
    static uintptr_t StrToHexIntPtr(const char* text, size_t count);
    static char* SStrFromNum(int32_t value, char* target, size_t size, uint32_t radix);
    static char* SStrFromNum64(int64_t value, char* target, size_t size, uint32_t radix);
    static char* SMbsFromNum(int32_t value, char* target, size_t size, uint32_t radix);
    static int32_t PtrToStr(char* target, size_t size, const void* pointer);
    // The name of a status; a value outside the table is named in a per-thread buffer.
    static const char* StrFromOsSts(EOSSTS status);

    // Kept only as places: they do nothing.
    static void StrConvertCToPascal(char* text, size_t size);
    static void StrConvertPascalToC(char* text, size_t size);

    // Redaction of addresses in text bound for the log ("VTX_REDACT" set to 0 turns it off). The result lives
    // in a per-thread buffer of each function until that function is called again on the same thread.
    static const char* StrRedactIpDns(const char* text);
    static const char* StrRedactUrl(const char* text);
    static const char* StrRedactServer(const char* text);
    static const char* StrRedactFilterFile(const char* text);

    // GUIDs.
    static bool StrFromGuid(char* target, size_t size, const GUID* guid, bool braces);
    static bool StrToGuid(GUID* guid, const char* text, bool braces);
    static bool StrCreateGuid(char* target, size_t size, GUID* guid, bool braces);

    // Digest: 64 upper-case hexadecimal digits of the SHA-256 of the data.
    static EOSSTS EncryptSHA256(char* target, size_t size, const void* data, size_t length);
    static EOSSTS Encrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number);
    static EOSSTS Decrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number);

    // Replacing in place within a bounded buffer.
    static EOSSTS SStrReplace(char* text, size_t size, const char* search, const char* replacement, bool all);
    static EOSSTS SWcsReplace(wchar_t* text, size_t size, const wchar_t* search, const wchar_t* replacement, bool all);

    // Trimming and white space (space, tab, line feed, vertical tab, form feed, carriage return).
    static void SStrTrim(char* target, size_t size, const char* source);
    static void SWcsTrim(wchar_t* target, size_t size, const wchar_t* source);
    static const char* StrFirstNonWhitespace(const char* text);
    static char* StrFirstNonWhitespace(char* text)
    {
        return const_cast<char*>(StrFirstNonWhitespace(static_cast<const char*>(text)));
    }
    static const char* StrFirstWhitespace(const char* text);
    static char* StrFirstWhitespace(char* text)
    {
        return const_cast<char*>(StrFirstWhitespace(static_cast<const char*>(text)));
    }

    // Versions: dotted '1.2.3.4' or packed '01020304'.
    static EOSSTS StrConvertVersionToFields(const char* text, int32_t* major, int32_t* minor, int32_t* patch,
                                            int32_t* build);
    static int32_t StrConvertVersionFromFields(char* target, size_t size, bool dotted, int32_t major, int32_t minor,
                                               int32_t patch, int32_t build);
    static void StrConvertVersion(char* target, size_t size, bool dotted, const char* text);

    // Command lines: words split by the shell's rules, command substitution refused. The block is one
    // allocation; free it with StrParseCommandLineFree.
    static EOSSTS StrParseCommandLine(const char* commandLine, int32_t* count, char*** words);
    static void StrParseCommandLineFree(char*** words);

    // A zero-filled copy with room for `length` characters (the whole text when 0), `extra` bytes and a NUL;
    // tracked at the caller's place unless `plain`, in which case it goes back with free().
    static char* StrDuplicate(const char* text, const char* file, int line, size_t extra, size_t length, bool plain);

    // Console input.
    static char* SStrGet(char* target, size_t size);
    static bool SStrIsPendingStdin(const char* characters, bool flag);
};

extern "C" OS_EXPORT COsString* g_posstring;
