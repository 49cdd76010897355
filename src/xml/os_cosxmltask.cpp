// Building XML task envelopes in a fixed buffer: the header with its 20-digit fields, commands at checked
// depths, arguments, the status block and preformatted text, with the byte count patched in place at the end.
#include "os_cosxmltask.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "os_cosmem.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_thread.h"
#include "xml/os_cosxml_mem.h"
#include "xml/os_cosxmltask_impl.h"

namespace {
// Each field is 20 characters wide, so SetField can overwrite it without moving the text behind
// it. The reply field starts as 20 zeros, the form of reply id 0, while id and bytes keep their
// '@' text until a number is written.
constexpr char kHeader[] = "<task bytes='@2222222222222222222' id='@1111111111111111111' "
                           "reply='00000000000000000000'>\n";
static_assert(sizeof(kHeader) - 1 == OS_XMLTASK_HEADER_LENGTH);
// Ten tabs are the most AddPassThrough can put before a line, and its cap of 10 has to match this
// length.
constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t";

// Every append needs the thread's block of a named builder; each thread keeps the last ones it was given, valid
// while no per-thread block has been freed since and the tracker is the same.
struct OsXmlTaskKept
{
    // Serials start at 1, so a thread's zeroed slot with serial 0 matches no builder.
    uint64_t u64Serial;
    uint64_t u64Epoch;
    const COsMem* posmem;
    char* szBuffer;
};
// The slot is the serial modulo this count, so builders 1 and 9 share slot 1. When both are in use
// on one thread they push each other out, which costs another ThreadSafeAlloc call but gives no
// wrong buffer, as the serial is compared too.
constexpr size_t kKept = 8;
thread_local OsXmlTaskKept t_akept[kKept];
std::atomic<uint64_t> g_u64Serial{0};

// Builders of one buffer name alive at once: a thread's blocks of the name go only with the last of them, or a
// builder that is being deleted on one thread frees the text another builder of that name is writing on another.
struct OsXmlTaskNameUse
{
    char szName[64];
    int iCount;
};
std::mutex g_mtxNames;
OsXmlTaskNameUse g_anames[16];

// Counts one more builder for the name. The loop runs to the end even after an empty entry turns
// up, because the name may stand further on. With all 16 entries taken the name is not recorded,
// and LeaveName then answers true for it.
void UseName(const char* a_szName)
{
    const std::lock_guard guard(g_mtxNames);
    OsXmlTaskNameUse* free = nullptr;
    for (OsXmlTaskNameUse& use : g_anames) {
        // An entry whose count fell to 0 still holds its old text, so the count is tested before
        // the name.
        if (use.iCount > 0 && std::strcmp(use.szName, a_szName) == 0) {
            ++use.iCount;
            return;
        }
        if (use.iCount == 0 && free == nullptr)
            free = &use;
    }
    if (free != nullptr) {
        (void)std::snprintf(free->szName, sizeof free->szName, "%s", a_szName);
        free->iCount = 1;
    }
}

// True when no other builder of the name is left, and so its blocks may go.
bool LeaveName(const char* a_szName)
{
    const std::lock_guard guard(g_mtxNames);
    for (OsXmlTaskNameUse& use : g_anames) {
        if (use.iCount > 0 && std::strcmp(use.szName, a_szName) == 0)
            return --use.iCount == 0;
    }
    return true; // a name the table had no room for is freed as it always was
}
} // namespace

// A named builder allocates nothing here: Buffer asks for the block on first use in each thread.
// Without a name the builder allocates its own buffer at once. The name is cut to 63 characters
// before it is counted, so names that differ only after that are one name.
COsXmlTaskImpl::COsXmlTaskImpl(const char* a_szBufferName, uint32_t a_u32Size)
    : m_u64Serial(g_u64Serial.fetch_add(1, std::memory_order_relaxed) + 1),
      m_u32Size(a_u32Size < OS_XMLTASK_MIN_SIZE ? OS_XMLTASK_MIN_SIZE : a_u32Size)
{
    if (a_szBufferName != nullptr && *a_szBufferName != '\0') {
        (void)std::snprintf(m_szName, sizeof(m_szName), "%s", a_szBufferName);
        UseName(m_szName);
        return;
    }
    m_szOwn = static_cast<char*>(OS_XML_ALLOC(m_u32Size));
    if (m_szOwn == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed");
        // Buffer returns null from here on, so additions fail and set the flag again even after
        // Clear has reset it.
        m_blError = true;
    }
}

// The buffer of an unnamed builder is freed directly. For a named one LeaveName has to run before
// the free, since it both gives up this builder's use and tells whether it was the last.
COsXmlTaskImpl::~COsXmlTaskImpl()
{
    if (m_szOwn != nullptr)
        OS_XML_FREE(m_szOwn);
    else if (m_szName[0] != '\0' && LeaveName(m_szName) && g_posmem != nullptr)
        g_posmem->ThreadSafeFree(m_szName, __FILE__, __LINE__);
}

// Returns where the text is to be written, or null when there is no memory. For a named builder
// this is the calling thread's block, while length, depth and offsets live in the builder, so one
// text has to be built on one thread.
char* COsXmlTaskImpl::Buffer()
{
    if (m_szName[0] == '\0')
        return m_szOwn;
    COsMem* const mem = g_posmem;
    if (mem == nullptr)
        return nullptr;
    OsXmlTaskKept& kept = t_akept[m_u64Serial % kKept];
    // Read before asking: a block freed meanwhile makes the next call ask again.
    const uint64_t epoch = OsMemThreadBlockEpoch();
    // All three must match: the serial because slots are shared, the epoch because a free may have
    // taken the block, and the tracker because another one knows nothing of it.
    if (kept.u64Serial == m_u64Serial && kept.u64Epoch == epoch && kept.posmem == mem) [[likely]]
        return kept.szBuffer;
    auto* const buffer = static_cast<char*>(mem->ThreadSafeAlloc(m_szName, m_u32Size, __FILE__, __LINE__));
    // A failed request is not kept, so the next call tries again.
    if (buffer != nullptr)
        kept = OsXmlTaskKept{m_u64Serial, epoch, mem, buffer};
    return buffer;
}

// Drops the text, the field offsets, the order state and the error flag, so an error has to be
// read before the next StartTask, StartNonTask or SetTaskBuffer, which all pass through here.
void COsXmlTaskImpl::Clear()
{
    // Only the written part and its NUL are zeroed, not the whole buffer of at least 65536 bytes.
    // The length can equal the size after FinalizeNonTask has counted the NUL, and then the size
    // is the limit.
    if (char* buffer = Buffer())
        std::memset(buffer, 0, static_cast<size_t>(m_u64Length < m_u32Size ? m_u64Length + 1 : m_u32Size));
    m_u64Length = 0;
    m_u64Bytes = m_u64Id = m_u64Reply = 0;
    m_blTask = m_blCommand = false;
    m_u32Depth = 0;
    m_blError = false;
}

bool COsXmlTaskImpl::Append(const char* a_sz, size_t a_sizet)
{
    char* buffer = Buffer();
    // The extra 1 keeps room for the NUL. With a size of 65536 and 65500 bytes written, 35 more
    // fit exactly and 36 are refused as a whole, leaving the text as it was.
    if (buffer == nullptr || m_u64Length + a_sizet + 1 > m_u32Size) {
        OS_LOG_ALWAYS("xmltask>>> overflow...");
        m_blError = true;
        return false;
    }
    std::memcpy(buffer + m_u64Length, a_sz, a_sizet);
    m_u64Length += a_sizet;
    buffer[m_u64Length] = '\0';
    return true;
}

// Writes tabs, an opening or closing tag and a line break after a single size check, so a tag is
// stored whole or not at all. Opening "reportstatus" at depth 1 takes 1 + 1 + 12 + 2 = 16 bytes.
bool COsXmlTaskImpl::AppendTag(size_t a_sizetTabs, bool a_blEnd, const char* a_pszName)
{
    const size_t name = std::strlen(a_pszName);
    const size_t total = a_sizetTabs + (a_blEnd ? 2 : 1) + name + 2;
    char* buffer = Buffer();
    if (buffer == nullptr || m_u64Length + total + 1 > m_u32Size) {
        OS_LOG_ALWAYS("xmltask>>> overflow...");
        m_blError = true;
        return false;
    }
    char* out = buffer + m_u64Length;
    std::memset(out, '\t', a_sizetTabs);
    out += a_sizetTabs;
    std::memcpy(out, a_blEnd ? "</" : "<", a_blEnd ? 2 : 1);
    out += a_blEnd ? 2 : 1;
    std::memcpy(out, a_pszName, name); // NOLINT(bugprone-not-null-terminated-result): ">\n" and its NUL follow
    // Three bytes are copied but the total counts two: the third is the NUL, which the next
    // addition overwrites.
    std::memcpy(out + name, ">\n", 3);
    m_u64Length += total;
    return true;
}

// Logs the text built so far to show where the order broke, or the refused name when there is no
// buffer. The text itself is not changed.
void COsXmlTaskImpl::OutOfOrder(const char* a_szName)
{
    const char* buffer = Buffer();
    OS_LOG_ERROR("xmltask>>> out of order...<%s>", buffer != nullptr ? buffer : (a_szName ? a_szName : ""));
    m_blError = true;
}

// Patches a number over a header field. Offset 0 means the text has no such field, and the call
// then does nothing and sets no error; this is what happens to ids and byte counts of non-task
// texts.
void COsXmlTaskImpl::SetField(uint64_t a_u64Offset, uint64_t a_u64Value)
{
    char* buffer = Buffer();
    if (buffer == nullptr || a_u64Offset == 0 || a_u64Offset + OS_XMLTASK_FIELD > m_u64Length)
        return;
    // The largest 64-bit value has exactly 20 digits, so the padded number fills the field and the
    // closing quote after it survives.
    char digits[32];
    (void)std::snprintf(digits, sizeof(digits), "%020llu", static_cast<unsigned long long>(a_u64Value));
    std::memcpy(buffer + a_u64Offset, digits, OS_XMLTASK_FIELD);
}

void COsXmlTaskImpl::StartTask(int64_t a_i64TaskId, int64_t a_i64ReplyId, const char* a_szStatus,
                               const char* a_szStatusInfo)
{
    // Clear comes first because it resets the offsets and the error flag that the steps below set.
    Clear();
    if (!Append(kHeader, sizeof(kHeader) - 1))
        return;
    m_blTask = true;
    // Offsets of the first digit in kHeader: "<task bytes='" is 13 long, 13 + 20 + 6 for "' id='"
    // gives 39, and 39 + 20 + 9 for "' reply='" gives 68. They must change together with the
    // header text.
    m_u64Bytes = 13;
    m_u64Id = 39;
    m_u64Reply = 68;
    // A negative task id leaves the header's '@' text in the id field without an error, while 0 is
    // written as 20 zeros. A negative reply id does reach SetReplyId and sets the error flag.
    if (a_i64TaskId >= 0)
        SetId(a_i64TaskId);
    if (a_i64ReplyId != 0)
        SetReplyId(a_i64ReplyId);
    if (a_szStatus != nullptr && *a_szStatus != '\0')
        AddStatus(a_szStatus, a_szStatusInfo);
}

void COsXmlTaskImpl::SetId(int64_t a_i64TaskId)
{
    if (a_i64TaskId < 0) {
        OS_LOG_ALWAYS("xmltask>>> a_nTaskId is negative...");
        m_blError = true;
        return;
    }
    SetField(m_u64Id, uint64_t(a_i64TaskId));
}

void COsXmlTaskImpl::SetReplyId(int64_t a_i64ReplyId)
{
    if (a_i64ReplyId < 0) {
        OS_LOG_ALWAYS("xmltask>>> a_nReplyId is negative...");
        m_blError = true;
        return;
    }
    SetField(m_u64Reply, uint64_t(a_i64ReplyId));
}

// Counts up to the first NUL instead of using the stored length, so it also fits a text changed
// through the pointer that Buffer gave out.
void COsXmlTaskImpl::SetBytes()
{
    const char* buffer = Buffer();
    if (buffer == nullptr)
        return;
    SetField(m_u64Bytes, strnlen(buffer, m_u32Size));
}

void COsXmlTaskImpl::StartCommand(const char* a_pszName, uint32_t a_u32Depth)
{
    if (a_pszName == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName is null...");
        m_blError = true;
        return;
    }
    if (!m_blTask) {
        OutOfOrder(a_pszName);
        return;
    }
    // A command must open exactly one level below the current one: with depth 1 open only 2 is
    // accepted, and a sibling at depth 1 has to wait for FinalizeCommand.
    if (a_u32Depth != m_u32Depth + 1) {
        OS_LOG_ALWAYS("xmltask>>> depth error...%d, must be %d", static_cast<int>(a_u32Depth),
                      static_cast<int>(m_u32Depth + 1));
        m_blError = true;
        return;
    }
    // Depth and state change only after the tag is stored, so a refused tag leaves nothing to
    // close.
    if (!AppendTag(a_u32Depth, false, a_pszName))
        return;
    m_u32Depth = a_u32Depth;
    m_blCommand = true;
}

// Closes the innermost command. The name is written as given and not compared with the one that
// was opened, so the caller has to pair them.
void COsXmlTaskImpl::FinalizeCommand(const char* a_pszName)
{
    if (a_pszName == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName is null...");
        m_blError = true;
        return;
    }
    if (!m_blTask || !m_blCommand) {
        OutOfOrder(a_pszName);
        return;
    }
    if (m_u32Depth == 0) {
        OS_LOG_ALWAYS("xmltask>>> depth error...0, must be 1 or more");
        m_blError = true;
        return;
    }
    if (!AppendTag(m_u32Depth, true, a_pszName))
        return;
    --m_u32Depth;
    // Closing an inner command leaves the outer one open: from depth 2 to 1 arguments are still
    // accepted, from 1 to 0 they need a new command.
    m_blCommand = m_u32Depth > 0;
}

// Writes one element on a line of its own. The value is copied without escaping, so text that
// holds markup needs the CDATA form.
void COsXmlTaskImpl::AddArgument(const char* a_pszName, const char* a_pszValue, bool a_blCdata, bool a_blInline,
                                 bool a_blCheck)
{
    if (a_pszName == nullptr || a_pszValue == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName or a_pszValue is null...");
        m_blError = true;
        return;
    }
    // An argument needs an open command, except that an inline one may also stand directly in the
    // task. Without a_blCheck the order is not looked at.
    if (a_blCheck && !(m_blCommand || (a_blInline && m_blTask && !m_blCommand))) {
        OutOfOrder(a_pszName);
        return;
    }
    // A value that ends the section would inject markup; splitting it fails, since loading keeps the last one.
    if (a_blCdata && std::strstr(a_pszValue, "]]>") != nullptr) {
        OS_LOG_ALWAYS("xmltask>>> value ends a CDATA section...<%s>", a_pszName);
        m_blError = true;
        return;
    }
    // Arguments sit one level deeper than their command; inline ones get no tabs.
    const size_t tabs = a_blInline ? 0 : static_cast<size_t>(m_u32Depth) + 1;
    const size_t name = std::strlen(a_pszName);
    const size_t value = std::strlen(a_pszValue);
    const size_t wrap = a_blCdata ? 12 : 0;
    // The 5 covers "<", ">", "</" and ">", the 12 is "<![CDATA[" plus "]]>", and the last 1 is the
    // line break. A status of "success" at depth 1 gives 2 + 12 + 5 + 7 + 0 + 1 = 27. This sum has
    // to match the copies below byte for byte, since they check nothing themselves.
    const size_t total = tabs + 2 * name + 5 + value + wrap + 1;
    char* buffer = Buffer();
    if (buffer == nullptr || m_u64Length + total + 1 > m_u32Size) {
        OS_LOG_ALWAYS("xmltask>>> overflow...");
        m_blError = true;
        return;
    }
    // Written in place: the check above already proved it fits.
    char* out = buffer + m_u64Length;
    auto put = [&out](const char* a_sz, size_t a_n) {
        std::memcpy(out, a_sz, a_n);
        out += a_n;
    };
    std::memset(out, '\t', tabs);
    out += tabs;
    put("<", 1);
    put(a_pszName, name);
    put(">", 1);
    if (a_blCdata)
        put("<![CDATA[", 9);
    put(a_pszValue, value);
    if (a_blCdata)
        put("]]>", 3);
    put("</", 2);
    put(a_pszName, name);
    put(">\n", 2);
    *out = '\0';
    m_u64Length += total;
}

// Opens its command at depth 1, so it belongs where no other command is open. The info is free
// text and goes into CDATA, and null or empty info is left out.
void COsXmlTaskImpl::AddStatus(const char* a_pszStatus, const char* a_pszStatusInfo)
{
    StartCommand("reportstatus", 1);
    AddArgument("status", a_pszStatus, false, false, true);
    if (a_pszStatusInfo != nullptr && *a_pszStatusInfo != '\0')
        AddArgument("statusinfo", a_pszStatusInfo, true, false, true);
    FinalizeCommand("reportstatus");
}

// Copies preformatted text but drops one leading line break, as the line before has already ended.
// A size of 0 means "up to the NUL", so a caller with an empty range must not pass it on as 0.
void COsXmlTaskImpl::PassThrough(const char* a_pszText, size_t a_sizetText)
{
    size_t length = a_sizetText == 0 ? std::strlen(a_pszText) : a_sizetText;
    if (*a_pszText == '\n') {
        ++a_pszText;
        if (length > 0)
            --length;
    }
    if (length > 0 && !Append(a_pszText, length))
        return;
    // The next addition overwrites a final tab.
    const char* buffer = Buffer();
    // Only the length goes back by one, the tab byte stays in the buffer. The check also runs when
    // nothing was appended, so a tab from an earlier call can be taken back here.
    if (buffer != nullptr && m_u64Length > 0 && buffer[m_u64Length - 1] == '\t')
        --m_u64Length;
}

void COsXmlTaskImpl::AddPassThrough(const char* a_pszText, size_t a_sizetText, int a_iTabs)
{
    if (a_pszText == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName is null...");
        m_blError = true;
        return;
    }
    if (!m_blTask) {
        OutOfOrder("passthrough");
        return;
    }
    // Without tabs the text goes in as one piece, and here a size of 0 is measured by PassThrough.
    if (*a_pszText == '\0' || a_iTabs < 1) {
        PassThrough(a_pszText, a_sizetText);
        return;
    }
    const size_t tabs = std::min<size_t>(static_cast<size_t>(a_iTabs), 10);
    size_t at = 0;
    while (at < a_sizetText) {
        const void* lf = std::memchr(a_pszText + at, '\n', a_sizetText - at);
        // A line includes its line break; the last one may have none and then ends at the given
        // size.
        const size_t end =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - a_pszText) + 1 : a_sizetText;
        // PassThrough takes back a final tab, so a_iTabs of 3 leaves two tabs before the line's
        // own text.
        PassThrough(kTabs, tabs);
        PassThrough(a_pszText + at, end - at);
        at = end;
    }
}

// Closes the envelope, optionally reformats it and writes the byte count. All commands must be
// closed first.
void COsXmlTaskImpl::FinalizeTask(bool a_blNoBytes, bool a_blPrettify)
{
    if (!m_blTask || m_blCommand) {
        OutOfOrder("task");
        return;
    }
    if (m_u32Depth != 0) {
        OS_LOG_ALWAYS("xmltask>>> depth error...%d, must be 0", static_cast<int>(m_u32Depth));
        m_blError = true;
        return;
    }
    // The task counts as closed even if the closing tag does not fit, so a retry is reported as
    // out of order.
    m_blTask = false;
    // "</task>" and its line break are 8 bytes. With ">=" the NUL is included, the same limit as
    // in Append.
    if (m_u64Length + 8 >= m_u32Size) {
        OS_LOG_ALWAYS("buffer overflow...%d", static_cast<int>(m_u64Length + 8));
        m_blError = true;
        return;
    }
    Append("</task>\n", 8);
    char* buffer = Buffer();
    if (a_blPrettify && buffer != nullptr) {
        // Reformatting can make the text longer, so it goes into a scratch block with 8192 bytes
        // to spare. If that allocation or Prettify fails, or the result is larger than the buffer,
        // the text stays as it was built and no error is set.
        const size_t scratchSize = m_u64Length + 8192;
        OsXmlMemBlock scratch(OS_XML_ALLOC(scratchSize));
        auto* pretty = static_cast<char*>(scratch.Get());
        if (pretty != nullptr && COsXml::Prettify(pretty, scratchSize, buffer, static_cast<int32_t>(m_u64Length), false,
                                                  0, true) == OS_STS_SUCCESS) {
            const size_t length = std::strlen(pretty);
            if (length + 1 <= m_u32Size) {
                // Clear zeroes only what the length covers, so a shorter text leaves no tail behind.
                if (length < m_u64Length)
                    std::memset(buffer + length, 0, static_cast<size_t>(m_u64Length - length));
                std::memcpy(buffer, pretty, length + 1);
                m_u64Length = length;
            }
        }
    }
    // This comes last because the closing tag and the reformatting both change the length. Writing
    // the number does not, as the field has a fixed width.
    if (!a_blNoBytes)
        SetField(m_u64Bytes, m_u64Length);
}

// Loads a finished text so that its id, reply and bytes fields can be patched. No task is open
// afterwards, so StartCommand is refused. The text must lie outside this builder's buffer, since
// Clear zeroes that before the copy.
EOSSTS COsXmlTaskImpl::SetTaskBuffer(const char* a_szTask)
{
    char* buffer = Buffer();
    if (buffer == nullptr) {
        OS_LOG_ALWAYS("GetXmlTaskBuffer failed...");
        return OS_STS_FAIL;
    }
    Clear();
    // A null text is given the full size as its length, so it takes the same failure path as one
    // that leaves no room for its NUL.
    const size_t length = a_szTask != nullptr ? strnlen(a_szTask, m_u32Size) : m_u32Size;
    if (length >= m_u32Size) {
        OS_LOG_ALWAYS("xmltask>>> overflow...");
        m_blError = true;
        return OS_STS_FAIL;
    }
    std::memcpy(buffer, a_szTask, length + 1);
    m_u64Length = length;
    // Only a field of exactly 20 characters and its quote may be patched; anything else counts as absent.
    auto locate = [buffer, length](const char* a_szKey) -> uint64_t {
        const char* hit = std::strstr(buffer, a_szKey);
        if (hit == nullptr)
            return 0;
        const auto offset = static_cast<size_t>(hit - buffer) + std::strlen(a_szKey);
        if (offset + OS_XMLTASK_FIELD >= length || buffer[offset + OS_XMLTASK_FIELD] != '\'' ||
            std::memchr(buffer + offset, '\'', OS_XMLTASK_FIELD) != nullptr)
            return 0;
        return offset;
    };
    // In a text with the standard header "id='" is found at 35, and 35 + 4 gives the same offset
    // 39 that StartTask uses. A result of 0 makes SetField skip the field.
    m_u64Id = locate("id='");
    m_u64Reply = locate("reply='");
    m_u64Bytes = locate("bytes='");
    return OS_STS_SUCCESS;
}

// Starts a text whose root is the given tag instead of a task header. Clear leaves the field
// offsets at 0, so setting ids has no effect on it.
void COsXmlTaskImpl::StartNonTask(const char* a_pszName, uint32_t a_u32Depth)
{
    Clear();
    if (a_pszName == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName is null...");
        m_blError = true;
        return;
    }
    // The root's depth is the base for what follows: with 1 the next command must be at 2 and
    // arguments are accepted at once, with 0 a command at 1 has to come first unless the argument
    // is inline.
    m_u32Depth = a_u32Depth;
    m_blTask = true;
    m_blCommand = a_u32Depth != 0;
    AppendTag(a_u32Depth, false, a_pszName);
}

// Closes the root with the indentation of the current depth. Size() is then one more than strlen
// of the text.
void COsXmlTaskImpl::FinalizeNonTask(const char* a_pszName)
{
    if (a_pszName == nullptr) {
        OS_LOG_ALWAYS("xmltask>>> a_pszName is null...");
        m_blError = true;
        return;
    }
    if (!m_blTask || (m_blCommand && m_u32Depth == 0)) {
        OutOfOrder(a_pszName);
        return;
    }
    if (!AppendTag(m_u32Depth, true, a_pszName))
        return;
    // Peers count the NUL of such texts; the check above left room for it.
    ++m_u64Length;
    m_blTask = m_blCommand = false;
    m_u32Depth = 0;
}
