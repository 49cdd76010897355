// Device-list texts come from files that anyone can write: any bytes must load as a list or be refused, and
// whatever was loaded must be written back as XML that parses, with no text turned into markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os_test_sandbox.h"

#include "os_cosdevicelist.h"
#include "os_cosmem.h"
#include "os_cosxml.h"
#include "os_services.h"

namespace {
size_t Count(COsDeviceList& list)
{
    size_t n = 0;
    for (OsUsbFind* r = list.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = list.LinkGetNext(r))
        ++n;
    list.LinkUnlock();
    return n;
}

void CheckWritten(COsDeviceList& list, bool pnpList)
{
    char* text = COsDeviceList::CreateDeviceList(&list, pnpList, nullptr, nullptr, 0, nullptr, false, false, nullptr,
                                                 false, true, false);
    if (text == nullptr)
        return;
    COsXml xml;
    if (xml.DocumentLoad(text) != OS_STS_SUCCESS)
        std::abort(); // a record's text broke the markup
    g_posmem->Free(text, __FILE__, __LINE__);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    // The reader finds its handlers by symbol name; a program that does not export them reads nothing.
    COsDeviceList probe;
    if (probe.Load(false, "<devicelist><qescannerservice>true</qescannerservice><device><group>models</group>"
                          "<devicetype>adf</devicetype><usb/></device></devicelist>") != OS_STS_SUCCESS ||
        Count(probe) != 1)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    COsDeviceList list;
    if (list.Load(false, text.c_str()) != OS_STS_SUCCESS)
        return 0;
    CheckWritten(list, false);
    CheckWritten(list, true);
    if (OsUsbFind* records = COsDeviceList::ParseDeviceList(nullptr, text.c_str())) {
        if (records[64].eosusbwire != OS_USBWIRE_UNDEFINED)
            std::abort();
        g_posmem->Free(records, __FILE__, __LINE__);
    }
    return 0;
}
