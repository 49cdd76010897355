// System facts against the system's own tools: lscpu, /proc/meminfo, uname, and release files put in place.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "os_coscfg.h"
#include "os_services.h"

namespace {

std::map<std::string, std::string> Lscpu()
{
    std::map<std::string, std::string> fields;
    FILE* const pipe = ::popen("LC_ALL=C lscpu", "r");
    if (pipe == nullptr)
        return fields;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        const size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = text.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\n ") + 1);
        fields[text.substr(0, colon)] = value;
    }
    ::pclose(pipe);
    return fields;
}

int64_t MeminfoBytes(const std::string& name)
{
    std::ifstream file("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (file >> key >> kib) {
        std::getline(file, unit);
        if (key == name + ":")
            return kib * 1024;
    }
    return -1;
}

// Puts a file of our own over a system file, in this process's mount namespace only.
void Cover(const std::string& target, const std::string& content)
{
    const std::string source = "/tmp/cover" + std::to_string(std::hash<std::string>{}(target));
    std::ofstream(source) << content;
    ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
}

TEST(CfgSysInfo, ProcessorsAgreeWithLscpu)
{
    auto cpu = Lscpu();
    ASSERT_FALSE(cpu.empty()) << "lscpu is needed";
    EXPECT_EQ(COsCfg::NumberOfProcessors(), std::stoi(cpu["CPU(s)"]));
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_CPU_VENDORSTRING, 0, true), cpu["Vendor ID"].c_str());
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_CPU_MODELSTRING, 0, true), cpu["Model name"].c_str());
    // lscpu adds the extended family and model; the facts keep the base fields.
    const int family = std::stoi(cpu["CPU family"]);
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_CPU_FAMILY, 0, true), family >= 15 ? 15 : family);
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_CPU_MODEL, 0, true), std::stoi(cpu["Model"]) & 0xF);
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_CPU_STEPPING, 0, true), std::stoi(cpu["Stepping"]));
    const std::string flags = " " + cpu["Flags"] + " ";
    const std::pair<EOSCFGINFO, const char*> features[] = {
        {OS_CFGINFO_CPU_IS_FPU, "fpu"},           {OS_CFGINFO_CPU_IS_MMX, "mmx"},
        {OS_CFGINFO_CPU_IS_SSE, "sse"},           {OS_CFGINFO_CPU_IS_SSE2, "sse2"},
        {OS_CFGINFO_CPU_IS_SSE3, "pni"},          {OS_CFGINFO_CPU_IS_SSSE3, "ssse3"},
        {OS_CFGINFO_CPU_IS_SSE41, "sse4_1"},      {OS_CFGINFO_CPU_IS_SSE42, "sse4_2"},
        {OS_CFGINFO_CPU_IS_SSE4A, "sse4a"},       {OS_CFGINFO_CPU_IS_POPCNT, "popcnt"},
        {OS_CFGINFO_CPU_IS_HYPERTHREADING, "ht"},
    };
    for (const auto& [id, flag] : features) {
        const bool listed = flags.find(std::string(" ") + flag + " ") != std::string::npos;
        EXPECT_EQ(COsCfg::InfoGetBool(id, 0, true), listed) << flag;
        EXPECT_EQ(COsCfg::InfoGetLong(id, 0, true), listed ? 1 : 0) << flag;
    }
    if (cpu.count("Hypervisor vendor") != 0) {
        EXPECT_NE(std::string(COsCfg::InfoGetString(OS_CFGINFO_CPU_HYPERVENDORSTRING, 0, true)), "");
    }
    const int last = COsCfg::NumberOfProcessors() - 1;
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_CPU_VENDORSTRING, last, true), cpu["Vendor ID"].c_str());
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_CPU_PROCESSBITS, last, true), 64);
}

TEST(CfgSysInfo, ProcessorIndexOutsideTheRecordsHasNoData)
{
    const int count = COsCfg::NumberOfProcessors();
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_CPU_MODELSTRING, count, false), "(nodata)");
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_CPU_MODELSTRING, -1, false), "(nodata)");
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_CPU_FAMILY, count, false), 0);
    EXPECT_FALSE(COsCfg::InfoGetBool(OS_CFGINFO_CPU_IS_FPU, -1, false));
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_MEM_LOAD, 0, false), "(nodata)");
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_OS_NAMESTRING, 0, false), 0);
    EXPECT_FALSE(COsCfg::InfoGetBool(OS_CFGINFO_CPU_FAMILY, 0, false));
}

TEST(CfgSysInfo, MemoryAgreesWithMeminfo)
{
    EXPECT_EQ(COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALPHYSICAL, 0, true), MeminfoBytes("MemTotal"));
    EXPECT_EQ(COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALVIRTUAL, 0, true), MeminfoBytes("SwapTotal"));
    const int64_t free = COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_AVAILABLEPHYSICAL, 0, true);
    EXPECT_GT(free, 0);
    EXPECT_LE(free, MeminfoBytes("MemTotal"));
    const int64_t load = COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_LOAD, 0, true);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_EQ(COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALPAGEFILE, 0, true), 0);
}

TEST(CfgSysInfo, ATinyMemoryTotalGivesFullLoad)
{
    Cover("/proc/meminfo", "MemTotal:          50 kB\nMemFree:           40 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    EXPECT_EQ(COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_TOTALPHYSICAL, 0, true), 50 * 1024);
    EXPECT_EQ(COsCfg::InfoGetLongLong(OS_CFGINFO_MEM_LOAD, 0, true), 100);
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_MEM_LOAD, 0, true), 100);
}

TEST(CfgSysInfo, KernelVersionIsTwoDigitFields)
{
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d%02d%02d00", major, minor, patch);
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_OS_VERSIONSTRING, 0, true), expected);
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_OS_KERNELVERSIONSTRING, 0, true), std::atoi(expected));
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_OS_BUILDSTRING, 0, true), "0");
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_OS_PLATFORM, 0, true), 3);
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_VOLUME_DEVICEID, 0, true), "/");
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_OS_USERNAME, 0, true), "vtxtest");
}

TEST(CfgSysInfo, UbuntuReleaseNamesTheSystem)
{
    Cover("/etc/os-release", "PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"
                             "VERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\nID=ubuntu\n");
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_OS_NAMESTRING, 0, true), "ubuntu2204");
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_OS_DISTRIBUTION, 0, true), 12);
    const std::string raw = COsCfg::InfoGetString(OS_CFGINFO_OS_NAMERAWSTRING, 0, true);
    EXPECT_NE(raw.find("NAME=\"Ubuntu\"\tVERSION_ID"), std::string::npos) << raw;
}

TEST(CfgSysInfo, DebianTwelveKeepsItsLongName)
{
    Cover("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                             "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n");
    EXPECT_STREQ(COsCfg::InfoGetString(OS_CFGINFO_OS_NAMESTRING, 0, true), "debian gnu/linux1200");
    EXPECT_EQ(COsCfg::InfoGetLong(OS_CFGINFO_OS_DISTRIBUTION, 0, true), 1);
}

TEST(CfgSysInfo, CommandsGiveTheirExitStatus)
{
    EXPECT_EQ(COsCfg::System("  exit 3  "), 3);
    EXPECT_EQ(COsCfg::System("true"), 0);
    EXPECT_EQ(COsCfg::System("kill -9 $$"), -1);
    EXPECT_EQ(COsCfg::System(""), -1);
    EXPECT_EQ(COsCfg::System(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(COsCfg::System(L"exit 4"), 4);
}

TEST(CfgSysInfo, NoDisplayListerMeansNoAdapters)
{
    // The sandbox has no display adapter that lshw could list.
    const std::string video = COsCfg::GetVideoInfo();
    EXPECT_TRUE(video.starts_with("<reportvideoinfo>")) << video;
    EXPECT_TRUE(video.ends_with("</reportvideoinfo>")) << video;
    EXPECT_FALSE(COsCfg::PcIsServerSystem());
}

// The plug-in report: the canned success reply without a plug-in, else the reply of the plug-in's entry.
TEST(CfgSysInfo, ThePluginReportComesFromItsEntry)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    char path[512] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_OSJITDLL), OS_STS_SUCCESS);
    const std::string plugin = path;
    const char* const none = g_poscfg->OsjitGetReportFunctions();
    ASSERT_NE(none, nullptr);
    EXPECT_NE(std::string(none).find("success"), std::string::npos) << none;
    OsServicesStop();

    const std::string source = "/tmp/osjit.c";
    const std::string tasks = "/tmp/osjit.tasks";
    std::ofstream(source) << "#include <stdio.h>\n"
                             "#include <string.h>\n"
                             "static char reply[256];\n"
                             "char* OsjitEntry(const char* task) {\n"
                             "  FILE* f = fopen(\""
                          << tasks
                          << "\", \"a\");\n"
                             "  if (f) { fprintf(f, \"%s\\n\", task); fclose(f); }\n"
                             "  strcpy(reply, strstr(task, \"interfaceopen\") ? \"<plugin>open</plugin>\" : \"\");\n"
                             "  return reply;\n"
                             "}\n";
    const std::string folder = plugin.substr(0, plugin.rfind('/'));
    if (std::system(("mkdir -p '" + folder + "' && cc -shared -fPIC -o '" + plugin + "' " + source).c_str()) != 0)
        GTEST_SKIP() << "no C compiler for the stand-in plug-in";
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    const char* const report = g_poscfg->OsjitGetReportFunctions();
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "<plugin>open</plugin>");
    OsServicesStop();
    // Before it is unloaded the plug-in is told that the interface closes.
    std::ifstream in(tasks);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(seen.ends_with("\n<task><interfaceclose></interfaceclose></task>\n")) << seen;
}

} // namespace
