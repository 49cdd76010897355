// The public face of COsXmlTask, reading task ids, turning answers into replies, and the canned replies.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "os_cossync.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"
#include "xml/os_cosxmltask_impl.h"

namespace {
// Serialises the reply counter and the start of the reply it numbers.
OsSpinWord s_pvpLockReply{0};

// The byte count is pasted behind 17 zeros, so it must be written with exactly three digits to
// fill the field. Fixed text is 151 bytes: "success" adds 7 for 158, "disconnected" adds 12 for
// 163. Unlike a text from FinalizeTask, it has no line break after "</task>".
#define OS_XMLTASK_CANNED(word, bytes)                                                                                 \
    "<task bytes='00000000000000000" #bytes "' id='00000000000000000000' reply='00000000000000000000'>\n"              \
    "\t<reportstatus>\n\t\t<status>" word "</status>\n\t</reportstatus>\n</task>"

constexpr char kSuccess[] = OS_XMLTASK_CANNED("success", 158);
constexpr char kFail[] = OS_XMLTASK_CANNED("fail", 155);
constexpr char kBusy[] = OS_XMLTASK_CANNED("busy", 155);
constexpr char kDisconnected[] = OS_XMLTASK_CANNED("disconnected", 163);
constexpr char kNotavailable[] = OS_XMLTASK_CANNED("notavailable", 163);
constexpr char kNotowner[] = OS_XMLTASK_CANNED("notowner", 159);
constexpr char kTimeout[] = OS_XMLTASK_CANNED("timeout", 158);
// Changing a word or the layout stops the build here until the counts are corrected, both in these
// checks and in the macro arguments above.
static_assert(sizeof(kSuccess) - 1 == 158 && sizeof(kFail) - 1 == 155 && sizeof(kBusy) - 1 == 155);
static_assert(sizeof(kDisconnected) - 1 == 163 && sizeof(kNotavailable) - 1 == 163);
static_assert(sizeof(kNotowner) - 1 == 159 && sizeof(kTimeout) - 1 == 158);

// The caller's reply counter, counted as the unsigned 32-bit id it is: past 2^31 it goes on instead of turning
// negative (and refused), and past 2^32 - 1 it starts again at 0.
uint32_t NextCounter(int* a_piCounter)
{
    if (a_piCounter == nullptr)
        return 0;
    // The sum is done unsigned because int overflow is undefined. After 2147483647 the caller's
    // int holds -2147483648, but the returned id is 2147483648 and the next call continues from
    // there.
    const uint32_t next = uint32_t(*a_piCounter) + 1u;
    *a_piCounter = int(next);
    return next;
}
} // namespace

COsXmlTask::COsXmlTask(const char* a_szBufferName, uint32_t a_u32Size)
    : m_posxmltaskimpl(OS_NEW(COsXmlTaskImpl, a_szBufferName, a_u32Size))
{
}

COsXmlTask::~COsXmlTask()
{
    OS_DELETE(m_posxmltaskimpl);
}

void COsXmlTask::Clear()
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->Clear();
}

// For a named builder this is the block of the calling thread, and the next text started in the
// builder overwrites it.
char* COsXmlTask::GetTaskBuffer()
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl, nullptr);
    return m_posxmltaskimpl->Buffer();
}

uint64_t COsXmlTask::Size()
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl, 0);
    return m_posxmltaskimpl->Size();
}

bool COsXmlTask::IsError(bool a_blClear)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl, false);
    return m_posxmltaskimpl->IsError(a_blClear);
}

// The signed ids are widened with their sign, so -1 as the task id still means "no id" in the
// builder.
void COsXmlTask::StartTask(int a_nTaskId, int a_nReplyId, const char* a_szStatus, const char* a_szStatusInfo)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->StartTask(a_nTaskId, a_nReplyId, a_szStatus, a_szStatusInfo);
}

// Unsigned ids widen without a sign: 3000000000 stays a valid id here, where the int version would
// see a negative number.
void COsXmlTask::StartTask(uint32_t a_u32TaskId, uint32_t a_u32ReplyId, const char* a_szStatus,
                           const char* a_szStatusInfo)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->StartTask(a_u32TaskId, a_u32ReplyId, a_szStatus, a_szStatusInfo);
}

void COsXmlTask::SetId(uint32_t a_u32TaskId)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->SetId(a_u32TaskId);
}

void COsXmlTask::SetReplyId(uint32_t a_u32ReplyId)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->SetReplyId(a_u32ReplyId);
}

void COsXmlTask::SetId(int a_nTaskId)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->SetId(a_nTaskId);
}

// Unlike the unsigned version, this one can be refused: a negative value sets the error flag and
// leaves the field unchanged.
void COsXmlTask::SetReplyId(int a_nReplyId)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->SetReplyId(a_nReplyId);
}

void COsXmlTask::SetBytes()
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->SetBytes();
}

void COsXmlTask::StartCommand(const char* a_pszName, uint32_t a_u32Depth)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->StartCommand(a_pszName, a_u32Depth);
}

void COsXmlTask::FinalizeCommand(const char* a_pszName)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->FinalizeCommand(a_pszName);
}

// Puts the value in without CDATA. This is the one version that lets the caller turn off the check
// for an open command.
void COsXmlTask::AddArgument(const char* a_pszName, const char* a_pszValue, bool a_blInline, bool a_blCheck)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->AddArgument(a_pszName, a_pszValue, false, a_blInline, a_blCheck);
}

void COsXmlTask::AddArgument(const char* a_pszName, int a_iValue, bool a_blInline)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char number[64];
    (void)std::snprintf(number, sizeof(number), "%d", (a_iValue));
    m_posxmltaskimpl->AddArgument(a_pszName, number, false, a_blInline, true);
}

void COsXmlTask::AddArgument(const char* a_pszName, unsigned int a_uValue, bool a_blInline)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char number[64];
    (void)std::snprintf(number, sizeof(number), "%u", (a_uValue));
    m_posxmltaskimpl->AddArgument(a_pszName, number, false, a_blInline, true);
}

void COsXmlTask::AddArgument(const char* a_pszName, long a_lValue, bool a_blInline)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char number[64];
    (void)std::snprintf(number, sizeof(number), "%ld", (a_lValue));
    m_posxmltaskimpl->AddArgument(a_pszName, number, false, a_blInline, true);
}

// Widened to unsigned long long because unsigned long has 32 bits on some platforms and 64 on
// others.
void COsXmlTask::AddArgument(const char* a_pszName, unsigned long a_ulValue, bool a_blInline)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char number[64];
    (void)std::snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(a_ulValue));
    m_posxmltaskimpl->AddArgument(a_pszName, number, false, a_blInline, true);
}

// "%f" writes six decimals, so 0.5 becomes 0.500000 and smaller fractions are rounded away.
void COsXmlTask::AddArgumentDouble(const char* a_pszName, double a_dValue, bool a_blInline)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char number[64];
    (void)std::snprintf(number, sizeof(number), "%f", (a_dValue));
    m_posxmltaskimpl->AddArgument(a_pszName, number, false, a_blInline, true);
}

// Written as at least 16 hex digits without a prefix: address 4096 becomes 0000000000001000, and
// null becomes 16 zeros.
void COsXmlTask::AddArgumentHexPtr(const char* a_pszName, const void* a_pvValue)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    char hex[32];
    (void)std::snprintf(hex, sizeof(hex), "%016llx",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a_pvValue)));
    m_posxmltaskimpl->AddArgument(a_pszName, hex, false, false, true);
}

// Uses CDATA whatever the value holds, so markup characters need no escaping. A value containing
// "]]>" is refused with an error.
void COsXmlTask::AddArgumentSafe(const char* a_pszName, const char* a_pszValue)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->AddArgument(a_pszName, a_pszValue, true, false, true);
}

void COsXmlTask::AddArgumentCheck(const char* a_pszName, const char* a_pszValue)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    if (a_pszName == nullptr) {
        OS_LOG_ALWAYS("a_pszName is null...");
        m_posxmltaskimpl->SetError();
        return;
    }
    // Only a value with "<" or ">" is wrapped: "a<b" goes into CDATA, "ab" stays plain. A null
    // value is passed on unwrapped, and the builder reports it.
    const bool wrap = a_pszValue != nullptr && std::strpbrk(a_pszValue, "<>") != nullptr;
    m_posxmltaskimpl->AddArgument(a_pszName, a_pszValue, wrap, false, true);
}

void COsXmlTask::AddStatus(const char* a_pszStatus)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->AddStatus(a_pszStatus, nullptr);
}

void COsXmlTask::AddPassThrough(const char* a_pszText, size_t a_sizetText, int a_iTabs)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->AddPassThrough(a_pszText, a_sizetText, a_iTabs);
}

void COsXmlTask::FinalizeTask(bool a_blNoBytes, bool a_blPrettify)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->FinalizeTask(a_blNoBytes, a_blPrettify);
}

EOSSTS COsXmlTask::SetTaskBuffer(const char* a_szTask)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl, OS_STS_FAIL);
    return m_posxmltaskimpl->SetTaskBuffer(a_szTask);
}

void COsXmlTask::StartNonTask(const char* a_pszName, uint32_t a_u32Depth)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->StartNonTask(a_pszName, a_u32Depth);
}

void COsXmlTask::FinalizeNonTask(const char* a_pszName)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl);
    m_posxmltaskimpl->FinalizeNonTask(a_pszName);
}

// Reads the id straight from the given text and leaves the builder's own text alone. The result 0
// stands for a missing id as well as for an id of 0.
int COsXmlTask::GetTaskId(const char* a_szTask)
{
    OS_REQUIRE_IMPL(m_posxmltaskimpl, 0);
    if (a_szTask == nullptr) {
        OS_LOG_ALWAYS("a_szTask is NULL...");
        return 0;
    }
    while (*a_szTask == ' ' || *a_szTask == '\t' || *a_szTask == '\r' || *a_szTask == '\n')
        ++a_szTask;
    if (std::strncmp(a_szTask, "<task", 5) != 0) {
        OS_LOG_ALWAYS("a_szTask does not start with: <task");
        return 0;
    }
    const char* at = a_szTask + 5;
    // The search ends with the opening tag, so an "id='" further down in the body is not taken for
    // the task's id.
    const char* end = at + std::strcspn(at, "<>");
    const char* id = static_cast<const char*>(memmem(at, static_cast<size_t>(end - at), "id='", 4));
    if (id == nullptr)
        return 0;
    id += 4;
    uint64_t value = 0;
    int digits = 0;
    // Stops at the first character that is not a digit, the NUL included, so a short text is not
    // read past its end.
    while (digits < 20 && id[digits] >= '0' && id[digits] <= '9')
        value = value * 10 + static_cast<uint64_t>(id[digits++] - '0');
    // A field of the wrong form is only logged, and the digits read so far still count: id='7'
    // gives 7. The character at 20 is looked at only when 20 digits came before it.
    if (digits != 20 || id[20] != '\'')
        OS_LOG_ALWAYS("a_szTask does not have a valid id=");
    // An id above 2^31 - 1 comes out negative, 3000000000 as -1294967296; converting it back to
    // uint32_t restores it.
    return static_cast<int>(value);
}

// Puts the body of an answer into a new envelope whose id is the next counter value and whose
// reply id is the id of a_szTask. The result is the builder's buffer, the answer itself or a
// constant text, so the caller must not free it and has to use it before the builder's next text.
// The "success" constant of 158 bytes gives a 60-byte body and a reply of 91 + 60 + 8 = 159.
const char* COsXmlTask::FixReplyTaskAttributes(const char* a_szTask, const char* a_szAnswer, COsXmlTask* a_posxmltask,
                                               int* a_piCounter)
{
    if (a_szAnswer == nullptr || *a_szAnswer == '\0') {
        OS_LOG_ALWAYS("Lexicon call returned NULL");
        return kFail;
    }
    // The first ">" ends the answer's own opening tag, which is replaced. Without it, a closing
    // tag or a builder, the answer is returned unchanged and the counter does not move.
    const char* gt = std::strchr(a_szAnswer, '>');
    const char* end = std::strstr(a_szAnswer, "</task>");
    if (a_posxmltask == nullptr || a_posxmltask->m_posxmltaskimpl == nullptr || gt == nullptr || end == nullptr)
        return a_szAnswer;
    const char* body = gt + 1;
    // One line break is skipped because the new header brings its own.
    if (body[0] == '\r' && body[1] == '\n')
        body += 2;
    else if (body[0] == '\n')
        body += 1;
    // If the closing tag comes before the body, the difference would be negative and turn into a
    // huge size, so the body counts as empty.
    const size_t bodyLength = end > body ? static_cast<size_t>(end - body) : 0;

    uint64_t taskId = 0;
    if (a_szTask == nullptr || COsXml::GetTaskPropertyId(a_szTask, &taskId) != 1)
        taskId = 0;
    COsXmlTaskImpl& builder = *a_posxmltask->m_posxmltaskimpl;
    // An answer built in this builder's own buffer would be cleared by StartTask: keep its body first.
    std::string kept;
    if (const char* buffer = builder.Buffer();
        buffer != nullptr && body >= buffer && body < buffer + builder.Capacity() && bodyLength > 0) {
        try {
            kept.assign(body, bodyLength);
        } catch (const std::bad_alloc&) {
            OS_LOG_ALWAYS("OsMemAlloc failed...");
            return kFail;
        }
        // The copy is declared outside this block because body points into it until AddPassThrough
        // has run.
        body = kept.c_str();
    }
    // A task id beyond 32 bits has no reply id: the task is answered "fail".
    const bool fits = taskId <= UINT32_MAX;
    if (!fits) {
        OS_LOG_ALWAYS("xmltask>>> the task id is beyond 32 bits...");
        taskId = 0;
    }
    uint32_t counter = 0;
    {
        // Number and header are made under one lock, so replies sharing a counter get different
        // ids. The copying of the body stays outside the lock.
        OsSpinGuard guard(s_pvpLockReply);
        counter = NextCounter(a_piCounter);
        builder.StartTask(int64_t(counter), int64_t(taskId), nullptr, nullptr);
    }
    // An empty body must not be passed on, because PassThrough reads a size of 0 as "up to the
    // NUL" and would copy the answer's closing tag as well.
    if (fits && bodyLength > 0)
        builder.AddPassThrough(body, bodyLength, 0);
    builder.FinalizeTask(false, false);
    if (!fits || builder.IsError(false)) {
        // What did not fit is not dropped silently: the caller gets a failure under the same ids.
        builder.StartTask(int64_t(counter), int64_t(taskId), "fail", nullptr);
        builder.FinalizeTask(false, false);
        // StartTask has cleared the error flag, so it is set again for a caller that asks IsError
        // after getting this reply.
        builder.SetError();
    }
    builder.SetBytes();
    return builder.Buffer();
}

// Rewrites the header of a reply in place, without a builder or an allocation. A reply that does
// not have the standard header is left as it is.
void COsXmlTask::FixDestroyReplyTaskAttributes(const char* a_szTask, char* a_szReply, int* a_piCounter)
{
    uint64_t taskId = 0;
    if (a_szTask == nullptr || COsXml::GetTaskPropertyId(a_szTask, &taskId) != 1)
        taskId = 0;
    // The counter moves on even if the reply is null or its header does not match.
    const uint32_t counter = NextCounter(a_piCounter);
    if (a_szReply == nullptr)
        return;
    const size_t length = std::strlen(a_szReply);
    // The offsets follow the header layout: 13 + 20 = 33, 33 + 6 + 20 = 59 and 59 + 9 + 20 = 88.
    // The length test comes first so that the comparisons stay inside the text.
    if (length < OS_XMLTASK_HEADER_LENGTH || std::strncmp(a_szReply, "<task bytes='", 13) != 0 ||
        std::strncmp(a_szReply + 33, "' id='", 6) != 0 || std::strncmp(a_szReply + 59, "' reply='", 9) != 0 ||
        std::strncmp(a_szReply + 88, "'>", 2) != 0)
        return;
    char fields[96];
    // A task id beyond 32 bits has no reply id.
    if (taskId > UINT32_MAX)
        taskId = 0;
    (void)std::snprintf(fields, sizeof(fields), "bytes='%020d' id='%020u' reply='%020u'", static_cast<int>(length),
                        counter, static_cast<uint32_t>(taskId));
    // The three attributes take 7 + 20 + 6 + 20 + 9 + 20 + 1 = 83 characters. Copied to offset 6
    // they end just before the ">" at 89, and the NUL in fields is left out so that the rest of
    // the reply stays attached.
    std::memcpy(a_szReply + 6, fields, 83);
}

// Like the other canned replies, this is a constant for the whole run of the program: it must not
// be freed or written to, and its id and reply fields are zeros.
const char* COsXmlTask::ReportStatusSuccess()
{
    return kSuccess;
}
const char* COsXmlTask::ReportStatusFail()
{
    return kFail;
}
const char* COsXmlTask::ReportStatusBusy()
{
    return kBusy;
}
const char* COsXmlTask::ReportStatusDisconnected()
{
    return kDisconnected;
}
const char* COsXmlTask::ReportStatusNotavailable()
{
    return kNotavailable;
}
const char* COsXmlTask::ReportStatusNotowner()
{
    return kNotowner;
}
const char* COsXmlTask::ReportStatusTimeout()
{
    return kTimeout;
}
