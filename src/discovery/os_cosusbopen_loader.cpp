// The <osusbopen> reader: configuration, interface, alternate setting and the pipe list of a scanner's open.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <iterator>

#include "network/os_cosusb_tables.h"
#include "os_cosstring.h"
#include "os_cosusbopen.h"
#include "xml/os_cosxml_content.h"
#include "runtime/os_base_log.h"

namespace {

// Each enter or exit text here names the loader method to run for that element. A pipe is gathered
// in three steps: its enter method clears the working fields, the child elements fill them in
// whatever order they come, and its exit method copies them into the next free entry. A new child
// element needs both a line here and a method of that name.
constexpr char kTemplate[] = "<osusbopen enter='this.EnterOsusbopen' exit='this.ExitOsusbopen'>"
                             "<configuration enter='this.EnterOsusbopenConfiguration'/>"
                             "<interface enter='this.EnterOsusbopenInterface'/>"
                             "<alternate enter='this.EnterOsusbopenAlternate'/>"
                             "<pipe enter='this.EnterOsusbopenPipe' exit='this.ExitOsusbopenPipe'>"
                             "<eosusbpipe enter='this.EnterOsusbopenPipeEosusbpipe'/>"
                             "<endpoint enter='this.EnterOsusbopenPipeEndpoint'/>"
                             "<flag enter='this.EnterOsusbopenPipeFlag'/>"
                             "<socketport enter='this.EnterOsusbopenPipeSocketport'/>"
                             "</pipe>"
                             "</osusbopen>";

constexpr auto Content = OsXmlContent;

// The leading decimal digits of a text; 0 when there are none.
uint64_t LeadingDecimal(const char* text)
{
    // Reading stops at the first character that is not a digit, so "12ab" gives 12, while a
    // leading space or sign gives 0.
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + uint64_t(*text - '0');
    return value;
}

bool StartsWithDigit(const char* text)
{
    // Tells a number from a name before parsing, since LeadingDecimal returns 0 for the text "0"
    // and for a name alike.
    return *text >= '0' && *text <= '9';
}

} // namespace

const char* COsUsbOpenLoader::Template()
{
    return kTemplate;
}

COsUsbOpenLoader::COsUsbOpenLoader()
    : m_posusbopen(nullptr), m_u64Pipe(0), m_u64Kind(0), m_u64Flags(0), m_u8Endpoint(0), m_szSocketPort{}
{
}

void COsUsbOpenLoader::SetOsUsbOpen(OsUsbOpen* a_posusbopen)
{
    // Only the pointer is kept, so the structure has to outlive the load. While it is null the
    // handlers store nothing.
    m_posusbopen = a_posusbopen;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopen(OsXmlCallback*)
{
    // Only the loader's own state restarts. The target's pipe entries are left as they are, so the
    // zero kind that ends the list has to come from how the caller prepared the structure.
    m_u64Pipe = 0;
    m_u64Kind = 0;
    m_u64Flags = 0;
    m_u8Endpoint = 0;
    m_szSocketPort[0] = '\0';
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::ExitOsusbopen(OsXmlCallback* a_posxmlcallback)
{
    // The results already stand in the target, so leaving the element can reset the working state.
    return EnterOsusbopen(a_posxmlcallback);
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenConfiguration(OsXmlCallback* a_posxmlcallback)
{
    if (m_posusbopen != nullptr)
        m_posusbopen->u8Configuration = uint8_t(LeadingDecimal(Content(a_posxmlcallback)));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenInterface(OsXmlCallback* a_posxmlcallback)
{
    if (m_posusbopen != nullptr)
        m_posusbopen->u8Interface = uint8_t(LeadingDecimal(Content(a_posxmlcallback)));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenAlternate(OsXmlCallback* a_posxmlcallback)
{
    if (m_posusbopen != nullptr)
        m_posusbopen->u8Alternate = uint8_t(LeadingDecimal(Content(a_posxmlcallback)));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenPipe(OsXmlCallback*)
{
    // Without this reset a pipe lacking, say, an endpoint would take over the one of the pipe
    // before it. The pipe index is kept.
    m_u64Kind = 0;
    m_u64Flags = 0;
    m_u8Endpoint = 0;
    m_szSocketPort[0] = '\0';
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::ExitOsusbopenPipe(OsXmlCallback*)
{
    if (m_posusbopen == nullptr)
        return OS_STS_SUCCESS;
    // The entry after the last pipe must keep kind 0, or readers run past the list.
    if (m_u64Pipe >= OS_USBOPEN_PIPES_USED) {
        OS_LOG_ERROR("usb>>> too many pipes, ignoring this one...%llu", (unsigned long long)m_u64Pipe);
        return OS_STS_SUCCESS;
    }
    OsUsbOpenPipe& pipe = m_posusbopen->aosusbopenpipe[m_u64Pipe];
    pipe.eosusbpipe = int32_t(uint32_t(m_u64Kind));
    pipe.u8Endpoint = m_u8Endpoint;
    pipe.u32Flags = uint32_t(m_u64Flags);
    // Copies the whole array, so the member must be at least as large as the entry's field.
    std::memcpy(pipe.szSocketPort, m_szSocketPort, sizeof pipe.szSocketPort);
    // Advances only after a store, which keeps the entries contiguous from index 0.
    ++m_u64Pipe;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenPipeEosusbpipe(OsXmlCallback* a_posxmlcallback)
{
    const char* const text = Content(a_posxmlcallback);
    if (text[0] == '\0')
        return OS_STS_SUCCESS;
    if (StartsWithDigit(text)) {
        m_u64Kind = LeadingDecimal(text);
        return OS_STS_SUCCESS;
    }
    for (size_t row = 0; row < std::size(s_aosusblookuppipe); ++row) {
        if (strcasecmp(text, s_aosusblookuppipe[row]) == 0) {
            // The row number itself is the kind, so the order of the name table must match the
            // kind values.
            m_u64Kind = row;
            return OS_STS_SUCCESS;
        }
    }
    // An unknown name is logged and the load goes on with the kind unchanged.
    OS_LOG_ERROR("Unrecognized pipe...<%s>", text);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenPipeEndpoint(OsXmlCallback* a_posxmlcallback)
{
    m_u8Endpoint = uint8_t(LeadingDecimal(Content(a_posxmlcallback)));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenPipeFlag(OsXmlCallback* a_posxmlcallback)
{
    const char* const text = Content(a_posxmlcallback);
    if (text[0] == '\0')
        return OS_STS_SUCCESS;
    if (StartsWithDigit(text)) {
        // Flags add up over repeated elements, given as numbers or names: 1 followed by 4 leaves
        // 5.
        m_u64Flags |= LeadingDecimal(text);
        return OS_STS_SUCCESS;
    }
    for (const OsUsbPipeFlagName& row : s_aosusblookuppipeflags) {
        if (strcasecmp(text, row.szName) == 0) {
            m_u64Flags |= row.u32Value;
            return OS_STS_SUCCESS;
        }
    }
    OS_LOG_ERROR("Unrecognized pipe flag...<%s>", text);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbOpenLoader::EnterOsusbopenPipeSocketport(OsXmlCallback* a_posxmlcallback)
{
    // A port that does not fit leaves the entry's port empty.
    m_szSocketPort[0] = '\0';
    COsString::SStrCpy(m_szSocketPort, sizeof m_szSocketPort, Content(a_posxmlcallback));
    return OS_STS_SUCCESS;
}
