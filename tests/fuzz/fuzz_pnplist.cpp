// pnp.list is written by every process of the machine: any file content must be read, compared, searched and
// patched within its slots, or refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "os_test_sandbox.h"

#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_cosusbpnplist.h"
#include "os_services.h"

namespace {
std::string g_path;

constexpr char kEntry[] = "<device><wire>usb</wire><model><![CDATA[Alpha]]></model><devicetype>adf</devicetype>"
                          "<devicefilename><![CDATA[001]]></devicefilename><usb><vid>0x1209</vid><pid>0x1</pid>"
                          "</usb></device>";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST);
    g_path = path;
    const std::string folder = g_path.substr(0, g_path.rfind('/'));
    (void)COsFile::Create(folder.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (std::FILE* file = std::fopen(g_path.c_str(), "wb")) {
        (void)std::fwrite(data, 1, size, file);
        (void)std::fclose(file);
    }
    COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, nullptr);
    if (list == nullptr)
        return 0;
    static char text[1 << 16];
    (void)list->Poll(text, sizeof text, true, true);
    (void)list->Add(kEntry, nullptr, false);
    (void)list->Poll(text, sizeof text, false, true);
    if (const uint32_t slot = list->GetSlot(kEntry); slot != 0)
        (void)list->UpdateEvents(slot, "<events><button>1</button></events>");
    (void)list->UpdateEvents(size % 7 + 1, "<events/>");
    (void)list->IsResourceAvailable("001");
    // The own entry, then a scanner by key, read back out of whatever the other slots hold.
    static OsUsbInfo info;
    (void)list->Find(&info, nullptr, true);
    static const OsUsbFind key = [] {
        OsUsbFind find{};
        find.eosusbwire = OS_USBWIRE_USB;
        find.lVid = 0x1209;
        find.lPid = 0x1;
        return find;
    }();
    (void)list->Find(&info, &key, false);
    list->PnpGetSerialNumbers(text, sizeof text);
    delete list;
    return 0;
}
