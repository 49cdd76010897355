// Bounded string and text functions. All are static and may be called from any thread, before the services start
// and after they stop. A size is the capacity of the target in its own elements, NUL included; a copy or append
// that does not fit leaves the target as it was and logs one line. Nothing returned needs freeing unless it says so.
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

// g_posstring holds an empty instance for the life of the services; every member is reached statically.
class OS_EXPORT COsString
{
public:
    COsString() = default;
    ~COsString() = default;
    COsString(const COsString&) = delete;
    COsString& operator=(const COsString&) = delete;

    // Copy and append: done only when the whole result fits; a null target or source, or size 0, does nothing.
    // The N forms take at most count elements of the source.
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

    // Formatted printing: the length written, or -1 for a null target or format, size 0, or a text that did not
    // fit (cut to size-1 characters). SStrVprintf gives the uncut length instead of -1 for a cut text; SStrCatf
    // appends and gives the whole length; StrVcprintf only measures.
    static int32_t SStrPrintf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t SMbsPrintf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t SWcsPrintf(wchar_t* target, size_t size, const wchar_t* format, ...);
    static int32_t SStrVprintf(char* target, size_t size, const char* format, va_list args) OS_PRINTF(3, 0);
    static int32_t SStrCatf(char* target, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int32_t StrVcprintf(const char* format, va_list args) OS_PRINTF(1, 0);

    // Search: a pointer into the text, or null when not found or an argument is null. StrNstr looks at no more
    // than count bytes of the text.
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
    // False when either text is null.
    static bool StrStartsWith(const char* text, const char* prefix, bool ignoreCase);
    static bool StrEndsWith(const char* text, const char* suffix, bool ignoreCase);
    static bool WcsEndsWith(const wchar_t* text, const wchar_t* suffix, bool ignoreCase);
    // 0 when the text matches the pattern of '*' and '?', non-zero otherwise (also for a null argument).
    static int32_t StrWildCmp(const char* pattern, const char* text, bool ignoreCase);
    // Case-blind comparison, <0, 0 or >0; a null text sorts first.
    static int32_t WcsIcmpLocale(const wchar_t* left, const wchar_t* right);
    static int32_t StrIcmpLocale(const char* left, const char* right);
    // Re-entrant tokenising: the next token, written over in text, or null at the end or for a null argument.
    static char* SStrTok(char* text, const char* delimiters, char** state);
    static wchar_t* SWcsTok(wchar_t* text, const wchar_t* delimiters, wchar_t** state);

    // Lengths and tests. SStrLen: the length, or -1 for a null buffer or no NUL within count bytes. SUtf8Len: the
    // characters of a UTF-8 text, 0 for an empty, null or malformed one. IsNum: false for null or a non-digit.
    static int64_t SStrLen(const char* buffer, size_t count);
    static size_t SUtf8Len(const char* text);
    static bool IsNum(const char* text);

    // Numbers. The hex readers skip "0x", stop at the first non-digit (after count digits) and give 0 for null.
    // The writers take radix 10 or 16 and return the target, or null for a null target or size 0.
    static uint32_t StrToFastHex(const char* text);
    static uint64_t StrToFastHex64(const char* text);
    static uintptr_t StrToFastHexIntPtr(const char* text);
    static uint32_t StrToHex(const char* text, size_t count);
    static uintptr_t StrToHexIntPtr(const char* text, size_t count);
    static char* SStrFromNum(int32_t value, char* target, size_t size, uint32_t radix);
    static char* SStrFromNum64(int64_t value, char* target, size_t size, uint32_t radix);
    static char* SMbsFromNum(int32_t value, char* target, size_t size, uint32_t radix);
    // 16 hexadecimal digits and 16; 0 when the target holds fewer than 17 characters.
    static int32_t PtrToStr(char* target, size_t size, const void* pointer);
    // The name of a status, never null; a value outside the table is named in a per-thread buffer that the next
    // call on the same thread reuses.
    static const char* StrFromOsSts(EOSSTS status);

    // Kept only as places: they do nothing.
    static void StrConvertCToPascal(char* text, size_t size);
    static void StrConvertPascalToC(char* text, size_t size);

    // Redaction of addresses in text bound for the log ("VTX_REDACT" set to 0 turns it off). Never null: the text
    // itself when there is nothing to hide, a constant, or a per-thread buffer of each function that stays valid
    // until that function is called again on the same thread.
    static const char* StrRedactIpDns(const char* text);
    static const char* StrRedactUrl(const char* text);
    static const char* StrRedactServer(const char* text);
    static const char* StrRedactFilterFile(const char* text);

    // GUIDs: false for a null argument, a malformed text or a target too small. StrCreateGuid runs uuidgen when
    // it is installed; guid and target may each be null.
    static bool StrFromGuid(char* target, size_t size, const GUID* guid, bool braces);
    static bool StrToGuid(GUID* guid, const char* text, bool braces);
    static bool StrCreateGuid(char* target, size_t size, GUID* guid, bool braces);

    // Digest: 64 upper-case hexadecimal digits of the SHA-256 of the data; OS_STS_BADARG for a null argument or a
    // target of fewer than 65 characters.
    static EOSSTS EncryptSHA256(char* target, size_t size, const void* data, size_t length);
    // Password-based sealing with AES-256-GCM under a key stretched from the password (text: NUL-terminated, not
    // empty) and a random salt with PBKDF2-HMAC-SHA256, through the system's libcrypto.so.3; number is the
    // input's length in bytes. Encrypt writes number + 44 bytes: salt (16), nonce (12), ciphertext (number bytes)
    // and tag (16). Decrypt takes such a text of number bytes and writes the number - 44 bytes sealed in it.
    // OS_STS_SUCCESS; OS_STS_BADARG for a null pointer where bytes are read or written, an empty password, a
    // negative number (Decrypt: below 44), a sealed text over INT32_MAX bytes or an output smaller than the result;
    // OS_STS_FAIL for a wrong password, a changed or cut text, or no libcrypto; OS_STS_LOWMEMORY. On any failure
    // nothing is written, and output may be the input itself. Safe on any thread; a call costs tens of
    // milliseconds, by design.
    static EOSSTS Encrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number);
    static EOSSTS Decrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number);

    // Replacing in place within a bounded buffer: OS_STS_SUCCESS (also for an empty search text), OS_STS_NODATA
    // when the search text is absent, OS_STS_FAIL for a null argument or a result that would not fit (the text is
    // then left as it was).
    static EOSSTS SStrReplace(char* text, size_t size, const char* search, const char* replacement, bool all);
    static EOSSTS SWcsReplace(wchar_t* text, size_t size, const wchar_t* search, const wchar_t* replacement, bool all);

    // Trimming and white space (space, tab, line feed, vertical tab, form feed, carriage return). The finders
    // return a pointer into the text (at its NUL when there is none), or null for null.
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

    // Versions: dotted '1.2.3.4' or packed '01020304'. ToFields: OS_STS_SUCCESS (all 0 for ""), OS_STS_BADARG
    // for a non-numeric text or more than four fields, OS_STS_FAIL for a null argument. FromFields returns what
    // SStrPrintf does. StrConvertVersion writes "00000000" for a packed form it cannot read.
    static EOSSTS StrConvertVersionToFields(const char* text, int32_t* major, int32_t* minor, int32_t* patch,
                                            int32_t* build);
    static int32_t StrConvertVersionFromFields(char* target, size_t size, bool dotted, int32_t major, int32_t minor,
                                               int32_t patch, int32_t build);
    static void StrConvertVersion(char* target, size_t size, bool dotted, const char* text);

    // Command lines: words split by the shell's rules, command substitution refused. OS_STS_SUCCESS, OS_STS_BADARG
    // for a null argument, OS_STS_NODATA for no words or a line the rules refuse, OS_STS_LOWMEMORY. The words are
    // one block that the caller owns and frees with StrParseCommandLineFree, which also sets *words to null.
    static EOSSTS StrParseCommandLine(const char* commandLine, int32_t* count, char*** words);
    static void StrParseCommandLineFree(char*** words);

    // A zero-filled copy with room for `length` characters (the whole text when 0), `extra` bytes and a NUL, owned
    // by the caller: tracked at the caller's place and freed with COsMem::Free, or with `plain` freed with free().
    // Null for a null text, no memory, or (not plain) no g_posmem.
    static char* StrDuplicate(const char* text, const char* file, int line, size_t extra, size_t length, bool plain);

    // Console input, for the thread that owns the console. SStrGet: one line without its end, the target, or null
    // at end of input. SStrIsPendingStdin: whether input waits (and, given characters, whether it starts with one
    // of them), without consuming it.
    static char* SStrGet(char* target, size_t size);
    static bool SStrIsPendingStdin(const char* characters, bool flag);
};

// Set by OsServicesStart and cleared by OsServicesStop; owned by the services layer.
extern "C" OS_EXPORT COsString* g_posstring;
