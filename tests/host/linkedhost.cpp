// A host linked against device.so when it is built, as os_services.h allows: its own code reads and writes the
// library's exported variables, and it uses every public class. It prints "ok <what>" or "bad <what>" for each
// check, then "linked same" when the library saw what the host saw, else "linked differs".
//
//   linkedhost <path of a second copy of the library, loaded beside this one>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dc_cdeviceconfig.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_cosdevicelist.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_coslinuxudevadm.h"
#include "os_coslnk.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_coslogcollector.h"
#include "os_cosmem.h"
#include "os_cosmonitor.h"
#include "os_cosmonitoronline.h"
#include "os_cosresource.h"
#include "os_cosringbuffer.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_cosusbenum.h"
#include "os_cosusbhttp.h"
#include "os_cosusbopen.h"
#include "os_cosusbnewpnplist.h"
#include "os_cosusbpnplist.h"
#include "os_cosusbprobe.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "os_coszip.h"
#include "os_services.h"

namespace {

bool g_same = true;

void Check(bool good, const char* what)
{
    std::printf("%s %s\n", good ? "ok" : "bad", what);
    g_same = g_same && good;
}

void HostLocator() {}

const char kHostDefaults[] = "<arguments>\n"
                             "\t<uniquename>linkedhost</uniquename>\n"
                             "\t<entity>utility</entity>\n"
                             "\t<loglevel>1</loglevel>\n"
                             "</arguments>\n";

template <typename T> void Keep(T member)
{
    // Taking a member's address links it: the class is there for a host to use.
    static volatile const void* s_kept;
    T* const copy = new T(member);
    s_kept = copy;
    delete copy;
}

// The classes whose objects need a scanner, a monitor or a running service: a host links their members.
void LinkHeavyClasses()
{
    Keep(&COsCfg::GetPath);
    Keep(&COsLog::GetDebugLevel);
    Keep(&COsLogCollector::Start);
    Keep(&COsMonitor::MonitorStart);
    Keep(&COsMonitorOnline::IsOnline);
    Keep(&COsUsb::MonitorStart);
    Keep(&COsUsbHttp::MonitorUsb);
    Keep(&COsUsbPnpList::FileUnlock);
    Keep(&COsUsbNewPnpList::MonitorQes);
    Keep(&COsUsbProbe::SetOpenUsb);
    Keep(&COsLinuxUdevadm::MonitorStop);
    Keep(&COsDnsResolver::NsInitParse);
    Keep(&COsLocale::GetLangInfo);
}

// The classes that a host can make and drop with no scanner.
void UseLightClasses()
{
    char text[64] = {};
    COsString::SStrNcpy(text, sizeof text, "linked", 6);
    Check(std::strcmp(text, "linked") == 0, "COsString");
    COsLnk list(8, 4, nullptr);
    const uint64_t item = 7;
    Check(list.Add(&item, nullptr, false) && list.GetCount(true) == 1, "COsLnk");
    COsXml xml;
    Check(xml.DocumentLoad("<task><a>1</a></task>") == OS_STS_SUCCESS, "COsXml");
    COsJson json;
    char* converted = nullptr;
    const bool loaded =
        json.Load("{\"n\":5}") && json.GetXml(&converted, nullptr, nullptr, false, OS_JSONESCAPEMODE_ENTITIES);
    Check(loaded && converted != nullptr && std::strstr(converted, "<n:n>5</n:n>") != nullptr, "COsJson");
    // Freed as the header says: through the host's g_posmem, which must be the library's tracker.
    if (converted != nullptr && g_posmem != nullptr)
        g_posmem->Free(converted, __FILE__, __LINE__);
    COsXmlTask task(nullptr, 65536);
    (void)task;
    COsFile file;
    COsTime time;
    COsSync sync;
    COsThread thread;
    COsResource resource;
    CDeviceConfig config;
    COsRingBuffer ring;
    COsSocket socket;
    COsZip zip;
    COsDeviceList devices;
    COsUsbEnum usbEnum;
    COsUsbOpenLoader loader;
    Check(true, "light classes made and dropped");
}

// The module's read-only part after relocation stays read-only: the copy's own bindings are written with it opened
// for that one write only.
bool RelroReadOnly(void* handle)
{
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return false;
    struct Search
    {
        uintptr_t base;
        uintptr_t start = 0;
        uintptr_t end = 0;
    } search{map->l_addr};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& found = *static_cast<Search*>(data);
            if (info->dlpi_addr != found.base)
                return 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) {
                    found.start = (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & ~uintptr_t(4095);
                    found.end =
                        (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz) & ~uintptr_t(4095);
                }
            return 1;
        },
        &search);
    if (search.start == 0 || search.end <= search.start)
        return false;
    FILE* const maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    bool readOnly = true;
    unsigned long from = 0;
    unsigned long to = 0;
    char mode[5] = {};
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr)
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, mode) == 3 && from < search.end && to > search.start)
            readOnly = readOnly && mode[1] == '-';
    std::fclose(maps);
    return readOnly;
}

// The host keeps working on its own copy while the other is loaded, started, stopped and unloaded.
void UseHostCopy(const std::atomic<bool>& stop, std::atomic<bool>& good)
{
    COsMem* const own = g_posmem;
    while (!stop.load()) {
        COsXml xml;
        char text[16] = {};
        COsString::SStrNcpy(text, sizeof text, "host", 4);
        if (xml.DocumentLoad("<task><a>1</a></task>") != OS_STS_SUCCESS || g_posmem != own ||
            std::strcmp(text, "host") != 0)
            good.store(false);
    }
}

void CheckSecondCopyRound(const char* path, int mode, COsMem* first)
{
    void* const copy = ::dlopen(path, RTLD_NOW | mode);
    Check(copy != nullptr, "second copy loaded");
    if (copy == nullptr)
        return;
    Check(RelroReadOnly(copy), "second copy's bindings stay read-only");
    auto* const start =
        reinterpret_cast<void (*)(const char*, bool, OsLogHostCallback)>(::dlsym(copy, "OsServicesStart"));
    auto* const stop = reinterpret_cast<void (*)()>(::dlsym(copy, "OsServicesStop"));
    auto* const itsMem = static_cast<COsMem**>(::dlsym(copy, "g_posmem"));
    Check(start != nullptr && stop != nullptr && itsMem != nullptr, "second copy's services found");
    if (start != nullptr && stop != nullptr && itsMem != nullptr) {
        start(nullptr, false, nullptr);
        Check(*itsMem != nullptr && *itsMem != first && g_posmem == first, "second copy keeps its own globals");
        stop();
        Check(*itsMem == nullptr && g_posmem == first, "second copy's stop leaves the host's globals");
    }
    ::dlclose(copy);
}

void CheckSecondCopy(const char* path)
{
    COsMem* const first = g_posmem;
    std::atomic<bool> stop{false};
    std::atomic<bool> good{true};
    std::thread user(UseHostCopy, std::cref(stop), std::ref(good));
    // Loaded locally and globally, unloaded and loaded again.
    for (const int mode : {RTLD_LOCAL, RTLD_GLOBAL, RTLD_LOCAL, RTLD_GLOBAL})
        CheckSecondCopyRound(path, mode, first);
    stop.store(true);
    user.join();
    Check(good.load(), "host copy undisturbed by the other's rounds");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: linkedhost <second copy>\n");
        return 2;
    }
    // The host's own defaults, locator and application marker, set before start-up as the headers ask.
    g_szOsXml = kHostDefaults;
    g_oscfglocatorfunction = &HostLocator;
    g_OsCfgHinstance = const_cast<char*>(g_szApplicationPath);
    s_u32ForceMonitorMask = 0;
    COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(false);

    {
        COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
        Check(g_posmem == &mem, "g_posmem set by the tracker");
    }
    Check(g_posmem == nullptr, "g_posmem cleared by the tracker");

    OsServicesStart(nullptr, false, nullptr);
    Check(g_posmem != nullptr && g_poslog != nullptr && g_poscfg != nullptr && g_posstring != nullptr &&
              g_poslocale != nullptr,
          "singletons seen after start");
    Check(!COsCfg::IsLibrary(), "g_OsCfgHinstance and g_szApplicationPath read");
    char module[1024] = {};
    char self[1024] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    Check(length > 0 && COsCfg::GetPath(module, sizeof module, OS_PATH_READABLE_FILE_MODULEPATH) == OS_STS_SUCCESS &&
              std::strcmp(module, self) == 0,
          "g_oscfglocatorfunction read");
    // The built-in defaults log nothing; the host's ask for level 1.
    Check(g_poslog != nullptr && g_poslog->GetDebugLevel() == 1, "g_szOsXml read");
    UseLightClasses();
    LinkHeavyClasses();
    CheckSecondCopy(argv[1]);
    OsServicesStop();
    Check(g_posmem == nullptr && g_poslog == nullptr && g_poscfg == nullptr && g_posstring == nullptr &&
              g_poslocale == nullptr,
          "singletons gone after stop");
    std::printf("linked %s\n", g_same ? "same" : "differs");
    return g_same ? 0 : 1;
}
