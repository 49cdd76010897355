// The configuration dump: its sections in order, a shorter dump over a longer one, no folder made by listing the
// paths, the hopeless log, the environment's folder, and the per-thread no-create flag.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_services.h"

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every folder under the writeable and installation roots.
std::set<std::string> Folders()
{
    std::set<std::string> folders;
    FILE* const pipe = ::popen("find /var /opt /tmp /home -type d 2>/dev/null", "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr)
        folders.insert(line);
    if (pipe != nullptr)
        ::pclose(pipe);
    return folders;
}

class Services
{
public:
    Services()
    {
        m_saved = g_szOsXml;
        g_szOsXml = "<arguments><uniquename>vtx</uniquename><entity>application</entity>"
                    "<logfile>/var/vantrel/dumptest/dump.log</logfile><loglevel>0</loglevel></arguments>";
        OsServicesStart(nullptr, false, nullptr);
    }
    ~Services()
    {
        OsServicesStop();
        g_szOsXml = m_saved;
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

private:
    const char* m_saved = nullptr;
};

TEST(CfgDump, SectionsInOrderAndALongerOldDumpLeavesNoTail)
{
    Services services;
    ASSERT_NE(g_poscfg, nullptr);
    const std::string folder = "/var/vantrel/dumpfolder";
    ::mkdir(folder.c_str(), 0777);
    const std::string name = folder + "/vtxoscfg.txt";
    std::ofstream(name, std::ios::binary) << std::string(4'000'000, 'Z') << "OLDTAIL";
    ASSERT_EQ(g_poscfg->Dump(folder.c_str()), OS_STS_SUCCESS); // an existing folder is accepted
    const std::string text = Read(name);
    EXPECT_EQ(text.find("OLDTAIL"), std::string::npos);
    EXPECT_EQ(text.find('Z' + std::string(100, 'Z')), std::string::npos);
    const char* const sections[] = {
        "\r\n*** Environmentals ***************************************\r\n\r\n",
        "\r\n*** BRAND ************************************************\r\n\r\n",
        "\r\n*** CFG Info *********************************************\r\n\r\n",
        "\r\n*** LocalLogFlags ***************************************\r\n\r\n",
        "\r\n*** Paths ***********************************************\r\n\r\n",
        "\r\n*** OS Library Items *************************************\r\n",
        // After the ini section prefix of the process, when it has one.
        "dsidentity]\r\nHomeDirectory",
        "supportedsizes]\r\nN00",
        "vtx_all.ds]\r\nOS_CFGTAG_JPEGQUANTIZATION_Y_00",
        "\r\n*** There are no local items ************************\r\n",
        "\r\n*** Directories *************************************\r\n\r\n---\r\n",
    };
    size_t at = 0;
    for (const char* section : sections) {
        const size_t found = text.find(section, at);
        ASSERT_NE(found, std::string::npos) << section;
        at = found + 1;
    }
    EXPECT_EQ(text.substr(text.size() - 5), "---\r\n");
    // Fixed line layouts, one of each kind.
    EXPECT_NE(text.find("\r\nmaster" + std::string(32, '.') + "vantrel\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nOS_CFGINFO_CPU_TOTAL.................."), std::string::npos);
    EXPECT_NE(text.find("\r\nLogDirectory" + std::string(36, ' ') + " <"), std::string::npos);
    EXPECT_NE(text.find("\r\nN00" + std::string(45, ' ') + " <"), std::string::npos);
    EXPECT_NE(text.find("\r\nOS_CFGTAG_JPEGQUANTIZATION_CBCR_100" + std::string(13, ' ') + " <"), std::string::npos);
    EXPECT_NE(text.find("\r\nm_szLogDirectory                    = <"), std::string::npos);
    EXPECT_NE(text.find("\r\nOS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY....."), std::string::npos);
    EXPECT_NE(text.find("\r\nVTX_USERNAME=vtxtest\r\n"), std::string::npos);
    // No line ends without CR.
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1))
        ASSERT_EQ(text[nl - 1], '\r') << nl;
}

// Readers of support dumps go by these names and this order: every fact on its own line, dotted to one column,
// and the JPEG tables in pairs, Y before CBCR, for the qualities 0, 5, ... 100.
TEST(CfgDump, SystemFactsAndJpegTablesInTheirFixedOrder)
{
    Services services;
    ASSERT_NE(g_poscfg, nullptr);
    const std::string folder = "/var/vantrel/dumporder";
    ::mkdir(folder.c_str(), 0777);
    ASSERT_EQ(g_poscfg->Dump(folder.c_str()), OS_STS_SUCCESS);
    const std::string text = Read(folder + "/vtxoscfg.txt");
    const char* const facts[] = {
        "OS_BUILDSTRING",
        "OS_NAMESTRING",
        "OS_NAMERAWSTRING",
        "OS_VERSIONSTRING",
        "OS_KERNELVERSIONSTRING",
        "OS_USERNAME",
        "MEM_TOTALPHYSICAL",
        "MEM_AVAILABLEPHYSICAL",
        "MEM_TOTALVIRTUAL",
        "MEM_AVAILABLEVIRTUAL",
        "MEM_TOTALPAGEFILE",
        "MEM_AVAILABLEPAGEFILE",
        "MEM_LOAD",
        "CPU_CACHESIZE",
        "CPU_FAMILY",
        "CPU_IS_3DNOW",
        "CPU_IS_FPU",
        "CPU_IS_HYPERTHREADING",
        "CPU_IS_MMX",
        "CPU_IS_POPCNT",
        "CPU_IS_SSE",
        "CPU_IS_SSE2",
        "CPU_IS_SSE3",
        "CPU_IS_SSE41",
        "CPU_IS_SSE42",
        "CPU_IS_SSE4A",
        "CPU_LEVEL",
        "CPU_MACHINEBITS",
        "CPU_MHZ",
        "CPU_MODEL",
        "CPU_MODELSTRING",
        "CPU_PROCESSBITS",
        "CPU_STEPPING",
        "CPU_TOTAL",
        "CPU_VENDORSTRING",
        "CPU_VENDORNAMESTRING",
        "CPU_HYPERVENDORSTRING",
    };
    size_t at = text.find("\r\n*** CFG Info ***");
    ASSERT_NE(at, std::string::npos);
    for (const std::string fact : facts) {
        const std::string name = "OS_CFGINFO_" + fact;
        const std::string line = "\r\n" + name + std::string(38 - name.size(), '.');
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << name;
        EXPECT_NE(text[found + line.size()], '.') << name << ": dotted to column 38";
        at = found + 1;
    }
    EXPECT_EQ(text.find("\r\nOS_CFGINFO_", at), std::string::npos) << "no further facts";

    at = text.find("vtx_all.ds]\r\n");
    ASSERT_NE(at, std::string::npos);
    for (int quality = 0; quality <= 100; quality += 5) {
        for (const char* table : {"Y", "CBCR"}) {
            char name[64];
            std::snprintf(name, sizeof name, "\r\nOS_CFGTAG_JPEGQUANTIZATION_%s_%02d ", table, quality);
            const size_t found = text.find(name, at);
            ASSERT_NE(found, std::string::npos) << name + 2;
            EXPECT_EQ(text.find("\r\n", at + 2), found) << name + 2 << " follows the line before";
            at = found + 2;
        }
    }
}

TEST(CfgDump, ListingThePathsCreatesNoFolder)
{
    Services services;
    ASSERT_NE(g_poscfg, nullptr);
    const std::string folder = "/var/vantrel/dumpfolder2";
    ::mkdir(folder.c_str(), 0777);
    const std::set<std::string> before = Folders();
    ASSERT_EQ(g_poscfg->Dump(folder.c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(Folders(), before);
    EXPECT_FALSE(COsCfg::DisableCreateDirectory()) << "the flag is cleared on the way out";
}

TEST(CfgDump, HopelessLogWritesNothingAndTheEnvironmentNamesTheFolder)
{
    Services services;
    ASSERT_NE(g_poscfg, nullptr);
    ::mkdir("/var/vantrel/envdump", 0777);
    setenv("VTX_OSCFGDIR", "/var/vantrel/envdump", 1);
    ASSERT_EQ(g_poscfg->Dump("/var/vantrel/unused"), OS_STS_SUCCESS);
    unsetenv("VTX_OSCFGDIR");
    FILE* const pipe = ::popen("ls /var/vantrel/envdump", "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    const std::string file = line;
    EXPECT_EQ(file.rfind("vtxoscfg_", 0), 0u) << file;
    EXPECT_EQ(file.size(), std::string("vtxoscfg_").size() + 17 + 5) << file; // time text, ".txt" and the newline
    EXPECT_FALSE(COsFile::Exists("/var/vantrel/unused/vtxoscfg.txt"));

    const int64_t previous = COsLog::SetHopeless(99);
    EXPECT_EQ(g_poscfg->Dump("/var/vantrel/hopeless"), OS_STS_SUCCESS);
    EXPECT_FALSE(COsFile::Exists("/var/vantrel/hopeless"));
    (void)previous;
}

TEST(CfgDump, TheNoCreateFlagHoldsOnlyForItsThread)
{
    Services services;
    COsCfg::DisableCreateDirectory(true);
    std::thread other([] { EXPECT_EQ(COsFile::Create("/var/vantrel/otherthread"), OS_STS_SUCCESS); });
    other.join();
    COsCfg::DisableCreateDirectory(false);
    struct stat info
    {
    };
    EXPECT_EQ(::stat("/var/vantrel/otherthread", &info), 0);
}

} // namespace
