// configureset: a chosen scanner, or a pairing, handed to the scanner service's monitor as the model's filter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_block.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"

namespace {

constexpr int32_t kServiceRunning = 2;
constexpr size_t kSerialWidth = 256;
constexpr size_t kTextWidth = 256;
constexpr size_t kGuidWidth = 64;
constexpr size_t kAdhocWidth = 16;
constexpr size_t kUseEdresWidth = 64;
constexpr size_t kImageWidth = 512;

enum : int32_t
{
    kChoiceNone = 0,
    kChoiceEther = 3,
    kChoiceWifi = 4,
    kChoiceUsb = 5,
    kChoiceStaticip = 6,
};

uint16_t Hex16(const OsXmlCallback* a_posxmlcallback)
{
    return uint16_t(std::strtoul(DevEventContent(a_posxmlcallback), nullptr, 16));
}

// Eight hexadecimal digits that print back the same become the dotted quad of their bytes; a leading zero digit
// does not print back, so such an id stays as it is.
std::string NormalisePairingId(const std::string& a_szId)
{
    if (a_szId.size() != 8 || a_szId.find('.') != std::string::npos)
        return a_szId;
    char* end = nullptr;
    const unsigned long value = std::strtoul(a_szId.c_str(), &end, 16);
    char again[16];
    (void)std::snprintf(again, sizeof again, "%lx", value);
    if (end == nullptr || *end != '\0' || strcasecmp(again, a_szId.c_str()) != 0)
        return a_szId;
    char quad[32];
    (void)std::snprintf(quad, sizeof quad, "%lu.%lu.%lu.%lu", (value >> 24) & 0xFF, (value >> 16) & 0xFF,
                        (value >> 8) & 0xFF, value & 0xFF);
    return quad;
}

void FreeText(char*& a_szText)
{
    if (a_szText != nullptr && g_posmem != nullptr)
        g_posmem->Free(a_szText, __FILE__, __LINE__);
    a_szText = nullptr;
}

bool IsBlank(const char* a_szText)
{
    return a_szText[0] == '\0' || std::strspn(a_szText, " \t\r\n") == std::strlen(a_szText);
}

// What the monitor was asked and answered; refused: the set-up lacked what its wire needs, and nothing was asked.
struct SetCall
{
    bool blRefused = false;
    bool blWantsOut = false;
    EOSSTS status = OS_STS_FAIL;
    char* szOut = nullptr;
};

// Hands the set-up to the monitor as its wire, or a pairing, asks for.
SetCall CallMonitor(CDevDeviceEventBlock& a_block)
{
    const auto& set = a_block.set;
    const char* const content = set.szContent.c_str();
    const bool network =
        a_block.iChoice == kChoiceEther || a_block.iChoice == kChoiceWifi || a_block.iChoice == kChoiceStaticip;
    SetCall call;
    if (a_block.iChoice == kChoiceUsb) {
        if (set.u16Vid == 0 || set.u16Pid == 0) {
            OS_LOG_ERROR("Insufficient info: %d %d", int(set.u16Vid), int(set.u16Pid));
            call.blRefused = true;
            return call;
        }
        call.status = a_block.posusb->MonitorConfigureSet(content, "", "", nullptr, nullptr, nullptr);
    } else if (network && !set.blPairing) {
        if (set.u16Vid == 0 || set.u16Pid == 0 || (a_block.iChoice != kChoiceStaticip && set.szSerialNumber.empty())) {
            OS_LOG_ERROR("Insufficient info: %d %d <%s>", int(set.u16Vid), int(set.u16Pid), set.szSerialNumber.c_str());
            call.blRefused = true;
            return call;
        }
        call.status = a_block.posusb->MonitorConfigureSet(content, "", "", nullptr, nullptr, nullptr);
    } else if (set.blPairing) {
        call.blWantsOut = true;
        call.status = a_block.posusb->MonitorConfigureSet(
            content, set.szPairingId.c_str(), set.szUseEdresDataOnly.c_str(), &call.szOut,
            !network && set.blDisplayImage ? set.szDisplayImage.c_str() : nullptr,
            !network && set.blDisplayString ? set.szDisplayString.c_str() : nullptr);
        // Without a device of a network wire the paired list is the whole answer.
        if (call.status == OS_STS_SUCCESS && !network && call.szOut == nullptr)
            call.status = OS_STS_FAIL;
    } else if (!IsBlank(content)) {
        OS_LOG_ERROR("Unrecognized choice: <%d>", int(a_block.iChoice));
        call.blRefused = true;
    } else {
        // The white space of a laid-out element is no configuration: an empty set-up unconfigures the model.
        call.status = a_block.posusb->MonitorConfigureSet("", "", "", nullptr, nullptr, nullptr);
    }
    return call;
}

} // namespace

EOSSTS CDevDeviceEvent::EnterConfigureset(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (!RequireTransport())
        return OS_STS_FAIL;
    auto& set = m_pblock->set;
    set.iAvailable = COsUsb::IsQeScannerServiceAvailable(false);
    if (set.iAvailable != 0) {
        COsUsb::StartQescannerserviceDesktop(0, false);
        set.iAvailable = COsUsb::IsQeScannerServiceAvailable(false);
    }
    if (set.iAvailable != kServiceRunning) {
        OS_LOG_ERROR("qescannerservice isn't running...");
        AnswerCanned(COsXmlTask::ReportStatusNotavailable());
        return OS_STS_FAIL;
    }
    const char* const content = DevEventContent(a_posxmlcallback);
    // A cut configuration could set an empty or earlier list, and an empty one deletes the model's filters.
    if (std::strlen(content) >= kDevEventContent) {
        OS_LOG_ERROR("configureset content too long...%zu", std::strlen(content));
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_FAIL;
    }
    const int32_t available = set.iAvailable;
    set = {};
    set.iAvailable = available;
    COsUsb::SsidNameClear(&set.osusbssidname);
    set.szContent = content;
    m_pblock->iChoice = kChoiceNone;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguresetPairingid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    std::string id;
    DevEventCopy(id, a_posxmlcallback, kTextWidth);
    m_pblock->set.szPairingId = NormalisePairingId(id);
    m_pblock->set.blPairing = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguresetUseedresdataonly(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->set.szUseEdresDataOnly, a_posxmlcallback, kUseEdresWidth);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguresetDisplayimage(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->set.szDisplayImage, a_posxmlcallback, kImageWidth);
    m_pblock->set.blDisplayImage = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguresetDisplaystring(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->set.szDisplayString, a_posxmlcallback, kTextWidth);
    m_pblock->set.blDisplayString = true;
    return OS_STS_SUCCESS;
}

// --- the device of the list: its wire and its values ---

#define DEV_EVENT_SET_WIRE(Name, Choice)                                                                               \
    EOSSTS CDevDeviceEvent::ExitConfiguresetDevicelistDevice##Name(OsXmlCallback*)                                     \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->iChoice = Choice;                                                                                    \
        return OS_STS_SUCCESS;                                                                                         \
    }
#define DEV_EVENT_SET_ID(Name, Member)                                                                                 \
    EOSSTS CDevDeviceEvent::ExitConfiguresetDevicelistDevice##Name(OsXmlCallback* a_posxmlcallback)                    \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->set.Member = Hex16(a_posxmlcallback);                                                                \
        return OS_STS_SUCCESS;                                                                                         \
    }
#define DEV_EVENT_SET_TEXT(Name, Member, Width)                                                                        \
    EOSSTS CDevDeviceEvent::ExitConfiguresetDevicelistDevice##Name(OsXmlCallback* a_posxmlcallback)                    \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->set.Member, a_posxmlcallback, Width);                                                   \
        return OS_STS_SUCCESS;                                                                                         \
    }

DEV_EVENT_SET_WIRE(Ether, kChoiceEther)
DEV_EVENT_SET_WIRE(Wifi, kChoiceWifi)
DEV_EVENT_SET_WIRE(Usb, kChoiceUsb)
DEV_EVENT_SET_WIRE(Staticip, kChoiceStaticip)
DEV_EVENT_SET_ID(EtherVid, u16Vid)
DEV_EVENT_SET_ID(EtherPid, u16Pid)
DEV_EVENT_SET_ID(WifiVid, u16Vid)
DEV_EVENT_SET_ID(WifiPid, u16Pid)
DEV_EVENT_SET_ID(UsbVid, u16Vid)
DEV_EVENT_SET_ID(UsbPid, u16Pid)
DEV_EVENT_SET_ID(StaticipVid, u16Vid)
DEV_EVENT_SET_ID(StaticipPid, u16Pid)
DEV_EVENT_SET_TEXT(EtherSerialnumber, szSerialNumber, kSerialWidth)
DEV_EVENT_SET_TEXT(WifiSerialnumber, szSerialNumber, kSerialWidth)
DEV_EVENT_SET_TEXT(WifiNicfriendlyname, szNicFriendlyName, kTextWidth)
DEV_EVENT_SET_TEXT(WifiNicguid, szNicGuid, kGuidWidth)
DEV_EVENT_SET_TEXT(WifiSsidadhoc, szSsidAdhoc, kAdhocWidth)
DEV_EVENT_SET_TEXT(StaticipIpdns, szIpdns, kTextWidth)
DEV_EVENT_SET_TEXT(StaticipIpv4, szIpv4, kTextWidth)

#undef DEV_EVENT_SET_WIRE
#undef DEV_EVENT_SET_ID
#undef DEV_EVENT_SET_TEXT

EOSSTS CDevDeviceEvent::ExitConfiguresetDevicelistDeviceWifiSsidname(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    COsUsb::SsidNameSetFromName(&m_pblock->set.osusbssidname, DevEventContent(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfiguresetDevicelistDeviceWifiSsidnamehex(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    COsUsb::SsidNameSetFromHex(&m_pblock->set.osusbssidname, DevEventContent(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

// --- exit: the call to the monitor and its answer ---

EOSSTS CDevDeviceEvent::ExitConfigureset(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    if (block.set.iAvailable != kServiceRunning) {
        OS_LOG_ERROR("qescannerservice isn't running...");
        AnswerCanned(COsXmlTask::ReportStatusNotavailable());
        return OS_STS_FAIL;
    }
    SetCall call = CallMonitor(block);
    if (call.blRefused) {
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    if (call.status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("MonitorConfigureSet failed...");
        FreeText(call.szOut);
        AnswerCanned(call.status == OS_STS_BUSY       ? COsXmlTask::ReportStatusBusy()
                     : call.status == OS_STS_NOTOWNER ? COsXmlTask::ReportStatusNotowner()
                                                      : COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    if (!call.blWantsOut) {
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
        return OS_STS_SUCCESS;
    }
    const std::string list = call.szOut != nullptr ? DevEventElement(call.szOut, "devicelist") : std::string();
    FreeText(call.szOut);
    (void)AnswerElement("devicelist", list);
    return OS_STS_SUCCESS;
}
