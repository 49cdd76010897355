// Reading and editing XML texts without loading them: literal tag searches, so headers of large tasks are
// inspected without scanning their bodies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "os_cosmem.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_mem.h"

namespace {
constexpr char kCdataOpen[] = "<![CDATA[";

bool IsBlank(char a_c)
{
    return a_c == ' ' || a_c == '\t';
}

const char* FindWithin(const char* a_szText, const char* a_szTag, int32_t a_iCount)
{
    // A negative count searches the whole text. Otherwise the tag must lie completely within the
    // first a_iCount bytes, and strnlen keeps the search from reading past an earlier NUL.
    if (a_iCount < 0)
        return std::strstr(a_szText, a_szTag);
    const size_t limit = strnlen(a_szText, static_cast<size_t>(a_iCount));
    return static_cast<const char*>(memmem(a_szText, limit, a_szTag, std::strlen(a_szTag)));
}
} // namespace

// Copies what stands between the first start tag and the first end tag after it. The output may be
// the text itself; then a CDATA section is stripped whatever a_blStripCdata says, and a failure
// empties the text. A size of 0 means that the caller vouches for the room.
int COsXml::GetContent(const char* a_szText, const char* a_szStartTag, const char* a_szEndTag, char* a_szOutput,
                       size_t a_sizetOutput, bool a_blStripCdata, bool a_blIncludeTags)
{
    if (a_szText == nullptr || a_szStartTag == nullptr || a_szEndTag == nullptr || a_szOutput == nullptr)
        return 0;
    const bool inPlace = a_szOutput == a_szText;
    const char* start = std::strstr(a_szText, a_szStartTag);
    const char* end = start != nullptr ? std::strstr(start + std::strlen(a_szStartTag), a_szEndTag) : nullptr;
    if (end == nullptr) {
        *a_szOutput = '\0';
        return 0;
    }
    const char* content = start + std::strlen(a_szStartTag);
    size_t length = static_cast<size_t>(end - content);
    // Only a whole section is stripped; a content that merely starts like one stays as it is.
    if ((inPlace || a_blStripCdata) && length >= 12 && std::strncmp(content, kCdataOpen, 9) == 0 &&
        std::strncmp(content + length - 3, "]]>", 3) == 0) {
        content += 9;
        length -= 12;
    }
    const size_t tags = a_blIncludeTags ? std::strlen(a_szStartTag) + std::strlen(a_szEndTag) : 0;
    // One byte must remain for the NUL: 5 bytes of content without tags need a size of at least 6.
    if (a_sizetOutput != 0 && length + tags >= a_sizetOutput) {
        OS_LOG_ALWAYS("data overflow: %s %s", a_szStartTag, a_szText);
        *a_szOutput = '\0';
        return 0;
    }
    if (a_blIncludeTags) {
        // In place too: start tag, content and end tag never outgrow the text they came from.
        const size_t startLength = std::strlen(a_szStartTag);
        // The content moves first, because the end tag may land on its old place. With two bytes
        // before <a>hi</a>, in place, the content moves from offset 5 to 3 and the end tag is then
        // written at 5.
        std::memmove(a_szOutput + startLength, content, length);
        std::memcpy(a_szOutput, a_szStartTag, startLength);
        std::memcpy(a_szOutput + startLength + length, a_szEndTag, std::strlen(a_szEndTag) + 1);
        return 1;
    }
    std::memmove(a_szOutput, content, length);
    a_szOutput[length] = '\0';
    // An empty content is a success when copied out, but gives 0 in place.
    if (length == 0)
        return inPlace ? 0 : 1;
    return 1;
}

// The return value differs from the char form: null arguments and missing tags give 1, missing
// tags with an empty output, and 0 stands for an overflow. The size counts wide characters, not
// bytes.
int COsXml::GetContent(const wchar_t* a_wszText, const wchar_t* a_wszStartTag, const wchar_t* a_wszEndTag,
                       wchar_t* a_wszOutput, size_t a_sizetOutput, bool a_blStripCdata)
{
    if (a_wszText == nullptr || a_wszStartTag == nullptr || a_wszEndTag == nullptr || a_wszOutput == nullptr)
        return 1;
    const bool inPlace = a_wszOutput == a_wszText;
    const wchar_t* start = std::wcsstr(a_wszText, a_wszStartTag);
    const wchar_t* end = start != nullptr ? std::wcsstr(start + std::wcslen(a_wszStartTag), a_wszEndTag) : nullptr;
    if (end == nullptr) {
        *a_wszOutput = L'\0';
        return 1;
    }
    const wchar_t* content = start + std::wcslen(a_wszStartTag);
    size_t length = static_cast<size_t>(end - content);
    if ((inPlace || a_blStripCdata) && length >= 12 && std::wcsncmp(content, L"<![CDATA[", 9) == 0 &&
        std::wcsncmp(content + length - 3, L"]]>", 3) == 0) {
        content += 9;
        length -= 12;
    }
    if (a_sizetOutput != 0 && length >= a_sizetOutput) {
        OS_LOG_ALWAYS("data overflow: %ls %ls", a_wszStartTag, a_wszText);
        *a_wszOutput = L'\0';
        return 0;
    }
    std::wmemmove(a_wszOutput, content, length);
    a_wszOutput[length] = L'\0';
    return 1;
}

// Replaces the content in the caller's buffer, where a_sizetText is the whole capacity with the
// NUL. All checks and the building of the new content come before the first write, so a return of
// 0 leaves the text unchanged.
int COsXml::ReplaceContent(char* a_szText, size_t a_sizetText, const char* a_szStartTag, const char* a_szEndTag,
                           const char* a_szContent, bool a_blRaw)
{
    if (a_szText == nullptr || *a_szText == '\0' || a_sizetText == 0 || a_szStartTag == nullptr ||
        *a_szStartTag == '\0' || a_szEndTag == nullptr || *a_szEndTag == '\0' || a_szContent == nullptr)
        return 0;
    const char* start = std::strstr(a_szText, a_szStartTag);
    const char* end = start != nullptr ? std::strstr(start + std::strlen(a_szStartTag), a_szEndTag) : nullptr;
    if (end == nullptr)
        return 0;
    const char* old = start + std::strlen(a_szStartTag);
    // An old content in CDATA keeps its section around a new plain value: y put in place of
    // <![CDATA[x]]> becomes <![CDATA[y]]>. A value that brings its own marker, or a raw call, goes
    // in as given.
    const bool wrap =
        !a_blRaw && std::strncmp(old, kCdataOpen, 9) == 0 && std::strncmp(a_szContent, kCdataOpen, 9) != 0;
    // Such a value would close the section early and let its rest be read as markup.
    if (wrap && std::strstr(a_szContent, "]]>") != nullptr) {
        OS_LOG_ALWAYS("value ends a CDATA section...<%s>", a_szStartTag);
        return 0;
    }
    std::string replacement;
    try {
        // The value is copied before the text is shifted, so a_szContent may even point into
        // a_szText.
        replacement.append(a_szContent);
        if (wrap)
            replacement = std::string(kCdataOpen) + replacement + "]]>";
    } catch (...) {
        OS_LOG_ALWAYS("OsMemQuickAlloc failed...");
        return 0;
    }
    const size_t textLength = std::strlen(a_szText);
    const size_t oldLength = static_cast<size_t>(end - old);
    const size_t newLength = textLength - oldLength + replacement.size();
    // A text of 20 bytes whose content grows from 3 to 5 gets 22 bytes and needs a capacity of at
    // least 23.
    if (newLength >= a_sizetText) {
        OS_LOG_ALWAYS("ReplaceContent overflow...<%s>", a_szStartTag);
        return 0;
    }
    char* at = a_szText + (old - a_szText);
    // The tail moves together with its NUL before the new content is written; in the other order a
    // longer content would overwrite the end tag.
    std::memmove(at + replacement.size(), at + oldLength,
                 textLength - static_cast<size_t>(old - a_szText) - oldLength + 1);
    std::copy(replacement.begin(), replacement.end(), at);
    return 1;
}

int COsXml::RemoveTag(char* a_szText, const char* a_szStartTag, const char* a_szEndTag, bool a_blRemoveLine)
{
    if (a_szText == nullptr || a_szStartTag == nullptr || a_szEndTag == nullptr || *a_szStartTag == '\0' ||
        *a_szEndTag == '\0')
        return 0;
    char* start = std::strstr(a_szText, a_szStartTag);
    // The end tag is looked for from the start of the text, so one that stands before the start
    // tag makes the call give up without a change.
    char* end = std::strstr(a_szText, a_szEndTag);
    if (start == nullptr || end == nullptr || end < start)
        return 0;
    char* cutFrom = start;
    char* cutTo = end + std::strlen(a_szEndTag);
    if (a_blRemoveLine) {
        // The tag ends the text, so the line end before it goes instead of one after it. In "x\r\n
        // <a></a>" the cut leaves "x\r\n  ", then the blanks, the line feed and the carriage
        // return go and x remains. If other text stands before the tag on its line, the blanks are
        // kept.
        if (*cutTo == '\0') {
            *start = '\0';
            size_t length = std::strlen(a_szText);
            size_t keep = length;
            while (keep > 0 && IsBlank(a_szText[keep - 1]))
                --keep;
            if (length > 1 && keep > 0 && a_szText[keep - 1] == '\n') {
                --keep;
                if (keep > 0 && a_szText[keep - 1] == '\r')
                    --keep;
                a_szText[keep] = '\0';
            }
            return 1;
        }
        char* lineStart = start;
        while (lineStart > a_szText && IsBlank(lineStart[-1]))
            --lineStart;
        // The start of the text counts as a line's start only for a tag standing at its very beginning.
        const bool alone = start == a_szText || (lineStart > a_szText && lineStart[-1] == '\n');
        char* after = cutTo;
        while (IsBlank(*after))
            ++after;
        // The line goes with its indentation and its line end, but only when the tag stands alone
        // on it. With other text on the line just the tag itself is cut.
        if (alone && (*after == '\r' || *after == '\n')) {
            if (after[0] == '\r' && after[1] == '\n')
                after += 2;
            else
                ++after;
            // An empty line that follows and consists of a bare line feed goes too: <a></a>, two
            // line feeds and b leave b alone. An empty line ended by "\r\n" stays.
            if (after[-1] == '\n' && *after == '\n')
                ++after;
            cutFrom = lineStart;
            cutTo = after;
        } else if (alone && *after == '\0') {
            cutFrom = lineStart;
            cutTo = after;
            if (lineStart - a_szText > 1) {
                if (lineStart[-1] == '\n')
                    --cutFrom;
                if (cutFrom > a_szText && cutFrom[-1] == '\r')
                    --cutFrom;
            }
        }
    }
    std::memmove(cutFrom, cutTo, std::strlen(cutTo) + 1);
    return 1;
}

bool COsXml::CheckForCommand(const char* a_szText, const char* a_szTag, int32_t a_iCount)
{
    if (a_szText == nullptr || a_szTag == nullptr)
        return false;
    return FindWithin(a_szText, a_szTag, a_iCount) != nullptr;
}

bool COsXml::CheckForCommandAndArgument(const char* a_szText, const char* a_szCommand, const char* a_szArgument,
                                        int32_t a_iCount)
{
    // The two are searched independently: both must occur within the first a_iCount bytes, but
    // neither their order nor their nesting is checked.
    return CheckForCommand(a_szText, a_szArgument, a_iCount) && CheckForCommand(a_szText, a_szCommand, a_iCount);
}

int COsXml::GetLexiconStatus(const char* a_szReply, char* a_szStatus, size_t a_sizetStatus)
{
    if (a_szStatus == nullptr || a_sizetStatus == 0) {
        OS_LOG_ERROR("null buffer...");
        return 0;
    }
    // Zeroing the whole buffer leaves an empty string on each later failure and supplies the NUL
    // behind the bytes copied at the end.
    std::memset(a_szStatus, 0, a_sizetStatus);
    if (a_szReply == nullptr || *a_szReply == '\0') {
        OS_LOG_ERROR("null or empty reply...");
        return 0;
    }
    const char* gt = std::strstr(a_szReply, "<task") != nullptr ? std::strchr(a_szReply, '>') : nullptr;
    if (gt == nullptr) {
        OS_LOG_ERROR("incomplete reply...");
        return 0;
    }
    // Searching behind the first '>' skips the opening task tag.
    const char* open = std::strstr(gt + 1, "<status>");
    const char* close = std::strstr(gt + 1, "</status>");
    if (open == nullptr || close == nullptr || open > close) {
        OS_LOG_ERROR("no status...");
        return 0;
    }
    // Eight is the length of <status>. A status of 7 bytes needs a buffer of at least 8.
    open += 8;
    const auto length = static_cast<size_t>(close - open);
    if (length >= a_sizetStatus) {
        OS_LOG_ERROR("buffer overflow...");
        return 0;
    }
    std::memcpy(a_szStatus, open, length);
    return 1;
}

int COsXml::GetLexiconCommand(const char* a_szTask, char* a_szCommand, size_t a_sizetCommand)
{
    if (a_szCommand == nullptr || a_sizetCommand == 0) {
        OS_LOG_ERROR("null buffer...");
        return 0;
    }
    std::memset(a_szCommand, 0, a_sizetCommand);
    if (a_szTask == nullptr || *a_szTask == '\0') {
        OS_LOG_ERROR("null or empty task...");
        return 0;
    }
    const char* open = nullptr;
    const char* close = nullptr;
    const char* gt = std::strchr(a_szTask, '>');
    if (std::strstr(a_szTask, "<task") != nullptr && gt != nullptr) {
        // Inside a task the command is the first tag behind the task's own opening tag: <task
        // id='5'><abc></abc></task> gives abc. What stands between '<' and '>' is copied as it is,
        // properties included.
        open = std::strchr(gt + 1, '<');
        close = open != nullptr ? std::strchr(open + 1, '>') : nullptr;
    } else {
        open = std::strchr(a_szTask + 1, '<');
        close = gt;
        if (open != nullptr && close != nullptr && close < open)
            close = nullptr;
    }
    if (open == nullptr || close == nullptr) {
        OS_LOG_ERROR("no command...");
        return 0;
    }
    ++open;
    const auto length = static_cast<size_t>(close - open);
    if (length >= a_sizetCommand) {
        OS_LOG_ERROR("buffer overflow...");
        return 0;
    }
    std::memcpy(a_szCommand, open, length);
    return 1;
}

namespace {
// Reads the digits behind a key such as id=' without scanning the body: the text must begin with
// the task tag, and the key must lie within its first 256 bytes. On 0 the output is left as it
// was; a key without digits behind it gives 1 and the value 0.
int TaskProperty(const char* a_szXml, const char* a_szKey, uint64_t* a_pu64, bool a_blNeedQuote)
{
    if (std::strncmp(a_szXml, "<task ", 6) != 0) {
        OS_LOG_ALWAYS("not an XML task");
        return 0;
    }
    const char* at = FindWithin(a_szXml, a_szKey, 256);
    if (at == nullptr)
        return 0;
    at += std::strlen(a_szKey);
    // Demands a quote behind the key, so a header cut off in the middle of the number is refused
    // instead of giving a shorter value.
    if (a_blNeedQuote && std::strchr(at, '\'') == nullptr)
        return 0;
    uint64_t value = 0;
    // Twenty digits are the length of the largest 64-bit value, 18446744073709551615.
    for (int i = 0; i < 20 && at[i] >= '0' && at[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint64_t>(at[i] - '0');
    *a_pu64 = value;
    return 1;
}
} // namespace

int COsXml::GetTaskPropertyId(const char* a_szXml, uint64_t* a_pu64Id)
{
    if (a_szXml == nullptr) {
        OS_LOG_ALWAYS("a_szXml is null");
        return 0;
    }
    if (a_pu64Id == nullptr) {
        OS_LOG_ALWAYS("a_pu64Id is null");
        return 0;
    }
    return TaskProperty(a_szXml, "id='", a_pu64Id, false);
}

int COsXml::GetTaskPropertyReply(const char* a_szXml, uint64_t* a_pu64Reply)
{
    if (a_szXml == nullptr) {
        OS_LOG_ALWAYS("a_szXml is null");
        return 0;
    }
    if (a_pu64Reply == nullptr) {
        OS_LOG_ALWAYS("a_pu64Reply is null");
        return 0;
    }
    return TaskProperty(a_szXml, "reply='", a_pu64Reply, false);
}

int COsXml::GetTaskPropertyBytes(const char* a_szXml, uint64_t* a_pu64Bytes)
{
    if (a_szXml == nullptr) {
        OS_LOG_ALWAYS("a_szXml is null");
        return 0;
    }
    if (a_pu64Bytes == nullptr) {
        OS_LOG_ALWAYS("a_pu64Bytes is null");
        return 0;
    }
    return TaskProperty(a_szXml, "bytes='", a_pu64Bytes, true);
}

namespace {

// Whether the item's key element holds that value, as text or in CDATA.
bool KeyHolds(const char* item, const char* itemClose, const char* keyStart, const char* keyEnd, const char* wanted)
{
    const char* key = std::strstr(item, keyStart);
    const char* keyClose = std::strstr(item, keyEnd);
    // strstr runs on to the end of the whole text, so a key found behind the item's end tag
    // belongs to a later item and must not count.
    if (key == nullptr || keyClose == nullptr || key > itemClose || keyClose > itemClose || keyClose < key)
        return false;
    const char* value = key + std::strlen(keyStart);
    auto length = static_cast<size_t>(keyClose - value);
    if (length >= 12 && std::strncmp(value, kCdataOpen, 9) == 0 && std::strncmp(value + length - 3, "]]>", 3) == 0) {
        value += 9;
        length -= 12;
    }
    // Comparing the lengths first makes the match exact: the value 12 does not match a wanted 1 or
    // 123.
    return length == std::strlen(wanted) && std::strncmp(value, wanted, length) == 0;
}

// Past the blanks and the one line end that follow a block.
const char* LineEndAfter(const char* finish)
{
    while (IsBlank(*finish))
        ++finish;
    if (finish[0] == '\r' && finish[1] == '\n')
        finish += 2;
    else if (*finish == '\r' || *finish == '\n')
        ++finish;
    return finish;
}

} // namespace

// Finds the first item of a list whose key holds the value and which has the required element; a
// null or empty key or required name drops that condition. The result points into a_szText and is
// not a copy. OS_STS_FAIL stands for bad arguments, a missing list or an item without end tag,
// OS_STS_ENDOFLIST for no match; the outputs are written only on success.
EOSSTS COsXml::FindBlock(const char** a_pszStart, size_t* a_psizetLength, const char* a_szText, const char* a_szList,
                         const char* a_szItem, const char* a_szKey, const char* a_szValue, const char* a_szRequired)
{
    if (a_pszStart == nullptr || a_psizetLength == nullptr || a_szText == nullptr || a_szList == nullptr ||
        a_szItem == nullptr)
        return OS_STS_FAIL;
    // A name of up to 60 characters fits with the three of "</" and ">" and the NUL. A longer one
    // would be cut and searched for in that form.
    char listStart[64], listEnd[64], itemStart[64], itemEnd[64], keyStart[64], keyEnd[64], reqStart[64], reqEnd[64];
    (void)std::snprintf(listStart, sizeof(listStart), "<%s>", a_szList);
    (void)std::snprintf(listEnd, sizeof(listEnd), "</%s>", a_szList);
    (void)std::snprintf(itemStart, sizeof(itemStart), "<%s>", a_szItem);
    (void)std::snprintf(itemEnd, sizeof(itemEnd), "</%s>", a_szItem);
    (void)std::snprintf(keyStart, sizeof(keyStart), "<%s>", a_szKey != nullptr ? a_szKey : "");
    (void)std::snprintf(keyEnd, sizeof(keyEnd), "</%s>", a_szKey != nullptr ? a_szKey : "");
    (void)std::snprintf(reqStart, sizeof(reqStart), "<%s>", a_szRequired != nullptr ? a_szRequired : "");
    (void)std::snprintf(reqEnd, sizeof(reqEnd), "</%s>", a_szRequired != nullptr ? a_szRequired : "");
    const char* list = std::strstr(a_szText, listStart);
    const char* listClose = std::strstr(a_szText, listEnd);
    if (list == nullptr || listClose == nullptr || listClose < list) {
        OS_LOG_DEBUG("List tag not found: %s", a_szList);
        return OS_STS_FAIL;
    }
    // Going on from item + 1 also reaches an item nested in one that did not match. Items behind
    // the list's end tag are not considered.
    for (const char* item = std::strstr(list, itemStart); item != nullptr && item < listClose;
         item = std::strstr(item + 1, itemStart)) {
        const char* itemClose = std::strstr(item, itemEnd);
        if (itemClose == nullptr) {
            OS_LOG_DEBUG("No matching end tag found: %s", a_szItem);
            return OS_STS_FAIL;
        }
        if (a_szKey != nullptr && *a_szKey != '\0' &&
            !KeyHolds(item, itemClose, keyStart, keyEnd, a_szValue != nullptr ? a_szValue : ""))
            continue;
        if (a_szRequired != nullptr && *a_szRequired != '\0') {
            const char* required = std::strstr(item, reqStart);
            if (required == nullptr || required > itemClose || std::strstr(required, reqEnd) == nullptr)
                continue;
        }
        // The block is widened to the blanks before the item and the line end after it, so a
        // caller that cuts it out leaves no empty line behind.
        const char* begin = item;
        while (begin > a_szText && IsBlank(begin[-1]))
            --begin;
        *a_pszStart = begin;
        *a_psizetLength = static_cast<size_t>(LineEndAfter(itemClose + std::strlen(itemEnd)) - begin);
        OS_LOG_DEBUG("Found a match");
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG("No match found");
    return OS_STS_ENDOFLIST;
}

namespace {
// The version of a text whose cache version element is empty.
int CacheVersion(const char* a_szText, int32_t a_iSeed)
{
    // sum carries the seed into Checksum32 and the result out of it, so writer and checker must
    // use the same seed.
    int sum = a_iSeed;
    COsMem::Checksum32(a_szText, std::strlen(a_szText), &sum);
    return sum;
}

// Empties the content of "<cacheversion>" in place.
void EmptyCacheVersion(char* a_szText)
{
    char* start = std::strstr(a_szText, "<cacheversion>");
    char* end = start != nullptr ? std::strstr(start, "</cacheversion>") : nullptr;
    // 14 is the length of <cacheversion>; the move closes the gap and brings the NUL along.
    // Without both tags the text stays as it is.
    if (end != nullptr)
        std::memmove(start + 14, end, std::strlen(end) + 1);
}
} // namespace

// The version is computed over the text with its version element empty, since a sum cannot cover
// itself, and is then written into that element. On success the copy passes to the caller and
// a_szText stays unchanged. A seed of 0 is refused.
EOSSTS COsXml::CacheVersionUpdate(const char* a_szText, char** a_pszOutput, int32_t a_iSeed)
{
    if (a_szText == nullptr || *a_szText == '\0' || a_pszOutput == nullptr || a_iSeed == 0) {
        OS_LOG_ALWAYS("bad argument...");
        return OS_STS_FAIL;
    }
    const size_t length = std::strlen(a_szText);
    // The 64 extra bytes leave room for the version, which may be longer than the content it
    // replaces.
    auto* copy = static_cast<char*>(OS_XML_ALLOC(length + 64 + 1));
    if (copy == nullptr) {
        OS_LOG_ALWAYS("OsStrDupPlus failed...");
        return OS_STS_FAIL;
    }
    std::memcpy(copy, a_szText, length + 1);
    if (std::strstr(copy, "<cacheversion>") == nullptr) {
        OS_LOG_ALWAYS("cacheversion missing...<%s>", a_szText);
        OS_XML_FREE(copy);
        *a_pszOutput = nullptr;
        return OS_STS_FAIL;
    }
    if (std::strstr(copy, "<cacheversion></cacheversion>") == nullptr)
        EmptyCacheVersion(copy);
    // A 32-bit value has at most eight hexadecimal digits, so the array also has room for the NUL.
    char version[16];
    (void)std::snprintf(version, sizeof(version), "%X", static_cast<unsigned>(CacheVersion(copy, a_iSeed)));
    // Without its end tag the version cannot be written, and a copy without it is no update.
    if (ReplaceContent(copy, length + 64 + 1, "<cacheversion>", "</cacheversion>", version, true) != 1) {
        OS_LOG_ALWAYS("cacheversion missing...<%s>", a_szText);
        OS_XML_FREE(copy);
        *a_pszOutput = nullptr;
        return OS_STS_FAIL;
    }
    *a_pszOutput = copy;
    return OS_STS_SUCCESS;
}

EOSSTS COsXml::CacheVersionCheck(const char* a_szText, int32_t a_iSeed)
{
    if (a_szText == nullptr)
        return OS_STS_FAIL;
    char stored[16];
    // GetContent empties the buffer when it fails, so strtoul reads a terminated string in each
    // case. Stripping lets a version held in CDATA be read as well.
    GetContent(a_szText, "<cacheversion>", "</cacheversion>", stored, sizeof(stored), true, false);
    const auto storedVersion = static_cast<unsigned>(std::strtoul(stored, nullptr, 16));
    const size_t length = std::strlen(a_szText);
    OsXmlMemBlock block(OS_XML_ALLOC(length + 1));
    auto* copy = static_cast<char*>(block.Get());
    if (copy == nullptr) {
        OS_LOG_ALWAYS("OsStrDup failed...");
        return OS_STS_FAIL;
    }
    std::memcpy(copy, a_szText, length + 1);
    // The version must be emptied before the sum, as CacheVersionUpdate does, or the two sums
    // would cover different texts.
    EmptyCacheVersion(copy);
    // Compared as unsigned because the version was printed that way: a sum of -1 is written as
    // FFFFFFFF and read back as 4294967295, which equals -1 after the cast.
    return static_cast<unsigned>(CacheVersion(copy, a_iSeed)) == storedVersion ? OS_STS_SUCCESS : OS_STS_BADXML;
}
