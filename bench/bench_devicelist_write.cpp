// devicelist-write: a 400-scanner device list written as XML, against the same text built with a string stream.
#include <cstring>
#include <sstream>
#include <string>

#include "os_bench.h"
#include "os_cosdevicelist.h"
#include "os_services.h"

namespace {

// Turns the same 400 records into XML in two ways and times both: once linked into a COsDeviceList
// and written by CreateDeviceList, once streamed by Peer. Record is the one source for both, so
// the two texts can be compared byte for byte. A text from Peer made before the timing is the
// expected result for both sides, and that comparison is part of each side's timed work.
constexpr int kRecords = 400;

// Value-initialising the struct leaves the fields not set here zero or empty. The index sets the
// records apart: i = 17 gives product id 2, serial SN000017 and device file name 017. Product ids
// repeat after 16 records, serials do not.
OsUsbFind Record(int i)
{
    OsUsbFind r{};
    r.eosusbwire = OS_USBWIRE_USB;
    r.lVid = 0x1209;
    r.lPid = 1 + i % 16;
    r.bComplete = true;
    r.eosusbversion = OS_USBVERSION_20;
    std::strcpy(r.szGroup, "models");
    std::strcpy(r.szDeviceType, "adf");
    std::strcpy(r.szModelName, "Vantrel Alpha");
    std::strcpy(r.szDeviceFriendlyName, "Vantrel Alpha");
    std::strcpy(r.szFolder, "vtx_alpha");
    std::strcpy(r.szMfg, "Vantrel");
    std::strcpy(r.szMdl, "Alpha");
    std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "SN%06d", i);
    std::snprintf(r.szDeviceFileName, sizeof r.szDeviceFileName, "%03d", i % 1000);
    return r;
}

std::string Peer(int count)
{
    std::ostringstream out;
    out << "<devicelist>\n";
    for (int i = 0; i < count; ++i) {
        const OsUsbFind r = Record(i);
        // std::hex stays in force on the stream until std::dec follows the product id. Record 15
        // has product id 16 and so prints 0x10.
        out << "\t<device>\n\t\t<group>" << r.szGroup << "</group>\n\t\t<devicetype>" << r.szDeviceType
            << "</devicetype>\n\t\t<model><![CDATA[" << r.szModelName
            << "]]></model>\n\t\t<devicefriendlyname><![CDATA[" << r.szDeviceFriendlyName
            << "]]></devicefriendlyname>\n\t\t<folder><![CDATA[" << r.szFolder
            << "]]></folder>\n\t\t<deviceapi></deviceapi>\n\t\t<qescannerservice>true</qescannerservice>\n\t\t<usb>\n"
            << "\t\t\t<vid>0x" << std::hex << r.lVid << "</vid>\n\t\t\t<pid>0x" << r.lPid << std::dec
            << "</pid>\n\t\t\t<mfg><![CDATA[" << r.szMfg << "]]></mfg>\n\t\t\t<mdl><![CDATA[" << r.szMdl
            << "]]></mdl>\n\t\t\t<serialnumber><![CDATA[" << r.szSerialNumber
            << "]]></serialnumber>\n\t\t\t<devicefilename><![CDATA[" << r.szDeviceFileName
            << "]]></devicefilename>\n\t\t\t<speed><![CDATA[0x200]]></speed>\n\t\t</usb>\n\t</device>\n";
    }
    out << "</devicelist>";
    return out.str();
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    // Made and deleted while the services run: its pools come from the memory tracker.
    static COsDeviceList* list = new COsDeviceList;
    for (int i = 0; i < kRecords; ++i) {
        const OsUsbFind r = Record(i);
        if (!list->LinkCreate(&r))
            return 1;
    }
    // Static, so that the lambdas reach both without a capture and half a megabyte stays off the
    // stack.
    static char buffer[512 * 1024];
    static std::string expected = Peer(kRecords);
    const vtxbench::Side ours{[] {
        // The text is compared only once the call has returned the buffer's own address.
        return COsDeviceList::CreateDeviceList(list, false, nullptr, buffer, sizeof buffer, nullptr, false, false,
                                               nullptr, false, false, false) == buffer &&
               expected == buffer;
    }};
    const vtxbench::Side peer{[] { return Peer(kRecords) == expected; }};
    const int status = vtxbench::Row("devicelist-write", 21, ours, peer);
    delete list;
    OsServicesStop();
    return status;
}
