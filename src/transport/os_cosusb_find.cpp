// Finding scanners through the connection's probe, the check of a found scanner before an open, the open
// settings and the device-information text of the open scanner.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusbprobe.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "xml/os_cosxml_element.h"

namespace {

// Walks the scanners that the connection's probe knows, and prepares an open. FindFirst runs the
// probe and makes the first match the connection's current record; FindNext moves the same probe
// cursor on, so it must come later, and both refuse to work while the device is open. The
// constraint and device-selection walks read two other tables of the probe without running it.
// Validate compares a found scanner with the configured device list, LoadOsUsbOpen turns an XML
// text into open settings, and GetDeviceInfo describes the current record as text. The COsUsb
// methods at the end pass calls on.
constexpr uint64_t kDeviceInfoSize = 8192;
constexpr size_t kIdMax = 15;

// A null or empty group accepts every record; otherwise the whole name must be equal, case
// included.
bool GroupMatches(const OsUsbInfo* record, const char* group)
{
    return group == nullptr || group[0] == '\0' || std::strcmp(record->osusbfind.szGroup, group) == 0;
}

// The device list that a found scanner is checked against.
bool ValidationText(const OsUsbKept& kept, std::string& text)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const application =
        cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION) : nullptr;
    // An application whose name contains "usbtst" is checked against the list that was given to
    // the connection, not against the model's configuration.
    if (application != nullptr && std::strstr(application, "usbtst") != nullptr) {
        text = kept.strDeviceList;
        return true;
    }
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    if (config == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsUsbDeviceConfig failed...");
        return false;
    }
    // The element is copied into text before the configuration is freed, so nothing points into
    // the released memory. False is returned only when the configuration cannot be had; an empty
    // list still counts as success.
    text = OsXmlElement(config, "devdevicelist");
    if (g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    return true;
}

void ShiftLeft(std::string& text, const char* from, const char* to)
{
    const size_t length = std::strlen(from);
    // The search goes on behind the replacement, so text that has just been shortened is not
    // matched a second time in the same pass.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
        text.replace(at, length, to);
}

} // namespace

// Copies the first scanner of the group to the caller and keeps a pointer to its record for the
// connection. An empty result is OS_STS_ENDOFLIST, misuse is OS_STS_FAIL, and a failed probe
// returns its own status.
EOSSTS COsUsbImpl::FindFirst(OsUsbFind* a_posusbfind, const char* a_szGroup)
{
    OS_LOG_DEBUG("usb>>> COsUsbImpl::FindFirst...");
    if (m_pstate->lIsOpen != 0) {
        OS_LOG_ERROR("usb>>> device is already open...");
        return OS_STS_FAIL;
    }
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("usb>>> a_posusbfind is null...");
        return OS_STS_FAIL;
    }
    COsUsbProbe* const probe = m_pstate->posusbprobe;
    if (probe == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbprobe is null...");
        return OS_STS_FAIL;
    }
    if (const EOSSTS status = probe->Probe(); status != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usb>>> nothing found...");
        return status;
    }
    // Stored before the group is matched, so the mark reflects this probe run even when no record
    // fits.
    m_pstate->kept.blSimulation = probe->IsSimulation();
    OsUsbInfo* record = probe->GetFirst();
    while (record != nullptr && !GroupMatches(record, a_szGroup))
        record = probe->GetNext();
    if (record == nullptr) {
        OS_LOG_DEBUG("usb>>> nothing found...");
        return OS_STS_ENDOFLIST;
    }
    // The new record is put in place before the old one is deleted, so posusbinfo does not point
    // at freed memory in between.
    OsUsbInfo* const previous = m_pstate->posusbinfo.exchange(record);
    // Only a record that the connection owns may be deleted; the probe's records belong to the
    // probe. The comparison with record keeps the record just stored from being deleted.
    if (m_pstate->blOwnInfo && previous != nullptr && previous != record) {
        OsUsbInfo* owned = previous;
        OS_DELETE(owned);
    }
    // The stored record is the probe's. With the flag left set, the next FindFirst would delete a
    // record that the connection does not own.
    m_pstate->blOwnInfo = false;
    CopyOsUsbFindFromOsUsbInfo(a_posusbfind, record);
    COsDeviceList::Update(a_posusbfind, &record->osusbfind);
    OS_LOG_DEBUG("usb>>> we found something...");
    return OS_STS_SUCCESS;
}

// Goes on from wherever the probe's cursor stands. The connection's record is not changed: it
// remains the one from FindFirst, and only the caller's copy moves forward. The group is given
// anew with each call, so a caller must repeat it to stay within one group.
EOSSTS COsUsbImpl::FindNext(OsUsbFind* a_posusbfind, const char* a_szGroup)
{
    OS_LOG_DEBUG("usb>>> COsUsbImpl::FindNext...");
    COsUsbProbe* const probe = m_pstate->posusbprobe;
    // A stored record is the sign that FindFirst has succeeded or that the connection already had
    // a record.
    if (Info() == nullptr || probe == nullptr) {
        OS_LOG_ERROR("usb>>> must call FindFirst first...");
        return OS_STS_FAIL;
    }
    if (m_pstate->lIsOpen != 0) {
        OS_LOG_ERROR("usb>>> device is already open...");
        return OS_STS_FAIL;
    }
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("usb>>> a_posusbfind is null...");
        return OS_STS_FAIL;
    }
    OsUsbInfo* record = probe->GetNext();
    while (record != nullptr && !GroupMatches(record, a_szGroup))
        record = probe->GetNext();
    if (record == nullptr) {
        OS_LOG_DEBUG("usb>>> nothing found...");
        return OS_STS_ENDOFLIST;
    }
    CopyOsUsbFindFromOsUsbInfo(a_posusbfind, record);
    OS_LOG_DEBUG("usb>>> we found something...");
    return OS_STS_SUCCESS;
}

namespace {

// The table walks of the probe: filter entries and the scanners found online.
template <class Step> EOSSTS CopyEntry(COsUsbImpl& impl, COsUsbProbe* probe, OsUsbFind* output, Step step)
{
    if (output == nullptr) {
        OS_LOG_ERROR("a_posusbfind is null...");
        return OS_STS_FAIL;
    }
    // Without a probe there is nothing to list, so a caller's loop simply ends; a null output is a
    // caller's mistake and gives OS_STS_FAIL instead.
    if (probe == nullptr) {
        OS_LOG_ERROR("m_posusbprobe is null...");
        return OS_STS_ENDOFLIST;
    }
    // The step selects the table and whether its walk starts or continues. The connection's own
    // record is not touched, so these walks can run without disturbing what FindFirst stored.
    OsUsbInfo* const record = step(*probe);
    if (record == nullptr)
        return OS_STS_ENDOFLIST;
    impl.CopyOsUsbFindFromOsUsbInfo(output, record);
    return OS_STS_SUCCESS;
}

} // namespace

// Starts the walk over the probe's filter entries; FindNextConstraint continues it until
// OS_STS_ENDOFLIST.
EOSSTS COsUsbImpl::FindFirstConstraint(OsUsbFind* a_posusbfind)
{
    return CopyEntry(*this, m_pstate->posusbprobe, a_posusbfind, [](COsUsbProbe& p) { return p.GetFirstFilter(); });
}

EOSSTS COsUsbImpl::FindNextConstraint(OsUsbFind* a_posusbfind)
{
    return CopyEntry(*this, m_pstate->posusbprobe, a_posusbfind, [](COsUsbProbe& p) { return p.GetNextFilter(); });
}

// Starts the walk over the scanners the probe holds as online, with the same end status as the
// filter walk.
EOSSTS COsUsbImpl::FindFirstDeviceSelection(OsUsbFind* a_posusbfind)
{
    return CopyEntry(*this, m_pstate->posusbprobe, a_posusbfind, [](COsUsbProbe& p) { return p.GetFirstOnline(); });
}

EOSSTS COsUsbImpl::FindNextDeviceSelection(OsUsbFind* a_posusbfind)
{
    return CopyEntry(*this, m_pstate->posusbprobe, a_posusbfind, [](COsUsbProbe& p) { return p.GetNextOnline(); });
}

// The first list entry with the same ids decides. False means that there is no record, no list, or
// that the signature check itself failed. True is also returned for a scanner with no entry or an
// unverified one, so the VALIDATED flag, not the return value, tells that an entry was verified.
bool COsUsbImpl::Validate(const OsUsbFind* a_posusbfind)
{
    if (a_posusbfind == nullptr)
        return false;
    std::string list;
    if (!ValidationText(m_pstate->kept, list))
        return false;
    char vidKey[16];
    char pidKey[16];
    // Ids are compared as text here, padded to at least four digits: 0x29 is looked up as
    // "0x0029", and an entry that says "0x29" does not match. Letter case is ignored.
    COsString::SStrPrintf(vidKey, sizeof vidKey, "0x%04x", unsigned(a_posusbfind->lVid));
    COsString::SStrPrintf(pidKey, sizeof pidKey, "0x%04x", unsigned(a_posusbfind->lPid));
    for (size_t at = list.find("<device>"); at != std::string::npos; at = list.find("<device>", at + 1)) {
        const size_t stop = list.find("</device>", at);
        // The entry keeps its opening tag but not the closing one, and runs to the end of the list
        // when the closing tag is missing.
        const std::string entry = list.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        const std::string vid = OsXmlElement(entry, "vid").substr(0, kIdMax);
        const std::string pid = OsXmlElement(entry, "pid").substr(0, kIdMax);
        if (strcasecmp(vid.c_str(), vidKey) != 0 || strcasecmp(pid.c_str(), pidKey) != 0)
            continue;
        bool verified = false;
        if (COsFile::VerifySignature(0, nullptr, entry.c_str(), &verified) != OS_STS_SUCCESS) {
            OS_LOG_ALWAYS("corrupted binary...");
            return false;
        }
        if (verified) {
            // The flag is written to the caller's record through the const pointer, so that record
            // must be a modifiable object.
            OsUsbFind* const record = const_cast<OsUsbFind*>(a_posusbfind);
            record->eosusbfindflags = EOSUSBFINDFLAGS(record->eosusbfindflags | OS_USBFINDFLAGS_VALIDATED);
        }
        return true;
    }
    return true;
}

// Fills the caller's settings by dispatching the XML text to a COsUsbOpenLoader. Each preparation
// step returns OS_STS_FAIL on its own, while the status of the final parse is passed on unchanged.
EOSSTS COsUsbImpl::LoadOsUsbOpen(const char* a_szOsUsbOpen, OsUsbOpen* a_posusbopen)
{
    if (a_szOsUsbOpen == nullptr) {
        OS_LOG_ERROR("a_szXml is null...");
        return OS_STS_FAIL;
    }
    if (a_posusbopen == nullptr) {
        OS_LOG_ERROR("a_osusbopen is null...");
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("usb>>> LoadOsUsbOpen: <%s>", a_szOsUsbOpen);
    // The reopen reads the first settings again.
    if (m_pstate->kept.strOsUsbOpen.empty()) {
        // Copying into the string may throw when memory runs out; it is turned into a status here.
        try {
            m_pstate->kept.strOsUsbOpen = a_szOsUsbOpen;
        }
        OS_CATCH_ALL
        {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return OS_STS_FAIL;
        }
    }
    OsUnique<COsXml> xml = OS_MAKE(COsXml);
    if (xml == nullptr) {
        OS_LOG_ERROR("OsXmlFailed failed...");
        return OS_STS_FAIL;
    }
    COsUsbOpenLoader loader;
    // The order counts: the loader needs its target, and the dispatcher needs the loader and its
    // template, before the document is read and values are delivered.
    loader.SetOsUsbOpen(a_posusbopen);
    if (xml->DispatchAddObject("this", "COsUsbOpenLoader", &loader) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchAddObject failed...");
        return OS_STS_FAIL;
    }
    if (xml->DispatchLoad(COsUsbOpenLoader::Template()) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchLoad failed...<%s>", COsUsbOpenLoader::Template());
        return OS_STS_FAIL;
    }
    const EOSSTS status = xml->DocumentLoadAndDispatch(a_szOsUsbOpen, nullptr);
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("DispatchLoadAndDispatch failed...");
    return status;
}

// Called without a buffer or with size 0, it only reports the size to provide, 8192 bytes, and
// succeeds. With a buffer, the reported length includes the terminator.
EOSSTS COsUsbImpl::GetDeviceInfo(char* a_szBuffer, uint64_t a_u64Size, uint64_t* a_pu64Length)
{
    if (a_szBuffer == nullptr || a_u64Size == 0) {
        if (a_pu64Length != nullptr)
            *a_pu64Length = kDeviceInfoSize;
        return OS_STS_SUCCESS;
    }
    if (m_pstate == nullptr)
        return OS_STS_FAIL;
    const OsUsbInfo* const info = m_pstate->posusbinfo.load();
    // Works on a copy, so that marking it complete does not alter the live record. Without a
    // record, the one in the open settings is described.
    OsUsbFind copy = info != nullptr ? info->osusbfind : m_pstate->osusbopen.osusbfind;
    copy.bComplete = true;
    std::memset(a_szBuffer, 0, size_t(a_u64Size));
    COsDeviceList::CreateDeviceList(nullptr, false, &copy, a_szBuffer, size_t(a_u64Size), nullptr, false, false,
                                    nullptr, false, false, false);
    std::string text = a_szBuffer;
    // Moves the first three indentation levels left by one tab. The shallowest must go first: in
    // the opposite order a line with three tabs would become two, then one, then none. As written,
    // three become two and no later pass touches them.
    ShiftLeft(text, "\n\t<", "\n<");
    ShiftLeft(text, "\n\t\t<", "\n\t<");
    ShiftLeft(text, "\n\t\t\t<", "\n\t\t<");
    // The text can only have become shorter, so it fits the buffer it came from.
    COsString::SStrCpy(a_szBuffer, size_t(a_u64Size), text.c_str());
    if (a_pu64Length != nullptr)
        *a_pu64Length = std::strlen(a_szBuffer) + 1;
    OS_LOG_DEBUG("GetDeviceInfo: <%s>", a_szBuffer);
    return OS_STS_SUCCESS;
}

// Public entry to FindFirst; call it before FindNextConnected, which continues the same walk.
EOSSTS COsUsb::FindFirstConnected(OsUsbFind* a_posusbfind, const char* a_szGroup)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindFirst(a_posusbfind, a_szGroup);
}

EOSSTS COsUsb::FindNextConnected(OsUsbFind* a_posusbfind, const char* a_szGroup)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindNext(a_posusbfind, a_szGroup);
}

EOSSTS COsUsb::FindFirstConstraint(OsUsbFind* a_posusbfind)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindFirstConstraint(a_posusbfind);
}

EOSSTS COsUsb::FindNextConstraint(OsUsbFind* a_posusbfind)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindNextConstraint(a_posusbfind);
}

EOSSTS COsUsb::FindFirstDeviceSelection(OsUsbFind* a_posusbfind)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindFirstDeviceSelection(a_posusbfind);
}

EOSSTS COsUsb::FindNextDeviceSelection(OsUsbFind* a_posusbfind)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->FindNextDeviceSelection(a_posusbfind);
}

EOSSTS COsUsb::LoadOsUsbOpen(const char* a_szOsUsbOpen, OsUsbOpen* a_posusbopen)
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return OS_STS_FAIL;
    }
    return m_posusbimpl->LoadOsUsbOpen(a_szOsUsbOpen, a_posusbopen);
}

// Needs no open connection or implementation object, and neither does CreateDeviceList: both go
// straight to COsDeviceList.
OsUsbFind* COsUsb::ParseDeviceList(const char* a_szLibraryPath, const char* a_szText)
{
    return COsDeviceList::ParseDeviceList(a_szLibraryPath, a_szText);
}

char* COsUsb::CreateDeviceList(COsDeviceList* a_posdevicelist, bool a_blPnpList, const OsUsbFind* a_posusbfind,
                               char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfindFilter,
                               bool a_blStaticDuplicates, bool a_blAddressChoice, COsDnsResolver* a_posdnsresolver,
                               bool a_blStoredAddress, bool a_blProcessId, bool a_blNoUsb)
{
    return COsDeviceList::CreateDeviceList(a_posdevicelist, a_blPnpList, a_posusbfind, a_szBuffer, a_sizetBuffer,
                                           a_posusbfindFilter, a_blStaticDuplicates, a_blAddressChoice,
                                           a_posdnsresolver, a_blStoredAddress, a_blProcessId, a_blNoUsb);
}
