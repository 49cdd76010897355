// Any reply given to the web-status reader is read or refused without harm, and the device list written from
// what it read holds exactly the device elements of its records, whatever the scanner's texts contain.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_cosmem.h"

namespace {

size_t Count(const std::string& text, const char* what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_posmem == nullptr)
        new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // An empty text leaves the record as it was, so it says nothing here.
    if (text.c_str()[0] == '\0')
        return 0;
    COsWebApi api;
    WebApiData record{};
    std::memset(&record, 0x5a, sizeof record); // the clear flag must leave nothing of this
    if (!api.GetWebApiData(text.c_str(), &record, true))
        return 0;
    // A second reply read without clearing, as callers read the status after the settings.
    api.GetWebApiData(text.c_str(), &record, false);
    size_t count = 0;
    const OsWebApiField* fields = OsWebApiFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const OsWebApiField& field = fields[i];
        const char* const at = reinterpret_cast<const char*>(&record) + field.offset;
        if (field.kind == OS_WEBAPIFIELD_TEXT && std::memchr(at, '\0', field.size) == nullptr)
            __builtin_trap();
    }
    // The records a scanner is reached under, without the static one, whose name look-ups need a network.
    OsUsbFind slots[OS_WEBAPI_SLOTS] = {};
    const EOSUSBWIRE wires[] = {OS_USBWIRE_ETHER, OS_USBWIRE_WIFI};
    for (const EOSUSBWIRE wire : wires) {
        OsUsbFind& slot = slots[wire];
        slot.eosusbwire = wire;
        slot.bComplete = true;
        std::strcpy(slot.szGroup, "models");
        std::strcpy(slot.szDeviceType, "adf");
        slot.lVid = static_cast<int32_t>(record.u32Vid);
        slot.lPid = static_cast<int32_t>(record.u32Pid);
        std::memcpy(slot.szHostName, record.szHostName, sizeof record.szHostName);
        std::memcpy(slot.szSerialNumber, record.szSerialNum, sizeof record.szSerialNum);
        std::memcpy(slot.szMfg, record.szMfg, sizeof record.szMfg);
        std::memcpy(slot.szMdl, record.szMdl, sizeof record.szMdl);
    }
    char* const list = api.CreateDeviceList(&record, slots, nullptr);
    if (list == nullptr)
        return 0;
    const std::string written = list;
    g_posmem->Free(list, __FILE__, __LINE__);
    if (Count(written, "<device>") != 2 || Count(written, "</device>") != 2 || Count(written, "<devicelist>") != 1)
        __builtin_trap();
    return 0;
}
