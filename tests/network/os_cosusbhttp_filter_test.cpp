// Priming a model's filter file: the configuration's USB devices first, the network devices of the old file
// kept, a file equal but for markers, indentation or case left alone, and an unreadable file never rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosusbhttp.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "os_test_peer.h"

extern "C" const char* PrimeFilterFile();

namespace {

std::string Device(const std::string& wire, const std::string& pid, const std::string& extra = "")
{
    return "\t\t<device>\n\t\t\t<group>models</group>\n\t\t\t<devicetype>adf</"
           "devicetype>\n\t\t\t<model><![CDATA[Vantrel "
           "Beta]]></model>\n\t\t\t<folder><![CDATA[vtx_beta]]></folder>\n\t\t\t<qescannerservice>true</"
           "qescannerservice>\n" +
           extra + "\t\t\t<" + wire + ">\n\t\t\t\t<vid>0x1209</vid>\n\t\t\t\t<pid>" + pid + "</pid>\n\t\t\t</" + wire +
           ">\n\t\t</device>\n";
}

std::string Config(const std::string& devices)
{
    return "<reportinquiry>\n\t<devdevicelist>\n\t<devicelist>\n" + devices +
           "\t</devicelist>\n\t</devdevicelist>\n\t<maxbuttons>20</maxbuttons>\n</reportinquiry>";
}

const char* const kPath = "/tmp/prime/vtx_beta.filter";

class PrimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ::mkdir("/tmp/prime", 0777);
    }
    void TearDown() override { OsServicesStop(); }

    static std::string Read()
    {
        char* text = nullptr;
        unsigned long length = 0;
        std::string result;
        if (QesReadFile(kPath, &text, true, 0, &length, 1000) == OS_STS_SUCCESS && text != nullptr)
            result.assign(text, length);
        if (text != nullptr)
            g_posmem->Free(text, __FILE__, __LINE__);
        return result;
    }

    // The wires and product ids of the file's records, in order.
    static std::vector<std::string> Records(const std::string& text)
    {
        COsDeviceList list;
        std::vector<std::string> records;
        if (list.Load(false, text.c_str()) != OS_STS_SUCCESS)
            return {"(unreadable)"};
        for (OsUsbFind* r = list.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = list.LinkGetNext(r))
            records.push_back(std::to_string(r->eosusbwire) + ":" + std::to_string(r->lPid) + ":" + r->szSerialNumber);
        list.LinkUnlock();
        return records;
    }

    static int64_t Modified()
    {
        struct stat info
        {
        };
        return ::stat(kPath, &info) == 0 ? info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec : 0;
    }
};

TEST_F(PrimeTest, AConfigurationWithoutUsbDevicesPrimesAnEmptyList)
{
    EXPECT_TRUE(COsUsbHttp::PrimeFilterFile(false, kPath, Config(Device("ether", "0x0002")).c_str()));
    const std::string text = Read();
    EXPECT_NE(text.find("<devicelist"), std::string::npos) << text;
    EXPECT_EQ(text.find("<device>"), std::string::npos) << text;
    EXPECT_TRUE(Records(text).empty());
}

TEST_F(PrimeTest, UsbDevicesComeFromTheConfigurationAndNetworkDevicesFromTheOldFile)
{
    const std::string old = "<devicelist>\n" + Device("usb", "0x0009") +
                            Device("ether", "0x0002", "\t\t\t<simdefault>true</simdefault>\n") +
                            Device("staticip", "0x0002") + "</devicelist>";
    ASSERT_EQ(QesWriteFile(kPath, old.c_str(), true, true, 1000), OS_STS_SUCCESS);
    const std::string config =
        Config(Device("usb", "0x0002", "\t\t\t<usenewpnplist>true</usenewpnplist>\n") + Device("ether", "0x0007") +
               Device("usb", "0x0003", "\t\t\t<uselocalfolder>true</uselocalfolder>\n"));
    EXPECT_TRUE(COsUsbHttp::PrimeFilterFile(false, kPath, config.c_str()));
    const std::string text = Read();
    const std::vector<std::string> expected = {"1:2:", "1:3:", "2:2:", "16:2:"};
    EXPECT_EQ(Records(text), expected) << text;
    for (const char* foreign : {"simdefault", "usenewpnplist", "uselocalfolder"})
        EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << "\n" << text;
}

TEST_F(PrimeTest, AFileThatDiffersOnlyInMarkersIndentationOrCaseIsLeftAlone)
{
    const std::string config = Config(Device("usb", "0x0002"));
    ASSERT_TRUE(COsUsbHttp::PrimeFilterFile(false, kPath, config.c_str()));
    std::string text = Read();
    // The same list written by another hand.
    for (const char* marker : {"<![CDATA[", "]]>"}) {
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
            text.erase(at, std::strlen(marker));
    }
    for (size_t at = text.find('\t'); at != std::string::npos; at = text.find('\t'))
        text.erase(at, 1);
    for (size_t at = text.find("Vantrel"); at != std::string::npos; at = text.find("Vantrel", at + 1))
        text.replace(at, 7, "VANTREL");
    ASSERT_EQ(QesWriteFile(kPath, text.c_str(), true, true, 1000), OS_STS_SUCCESS);
    const int64_t before = Modified();
    EXPECT_TRUE(COsUsbHttp::PrimeFilterFile(false, kPath, config.c_str()));
    EXPECT_EQ(Modified(), before);
    EXPECT_EQ(Read(), text);
    // A real difference is written.
    EXPECT_TRUE(COsUsbHttp::PrimeFilterFile(false, kPath, Config(Device("usb", "0x0004")).c_str()));
    EXPECT_EQ(Records(Read()), std::vector<std::string>{"1:4:"});
}

TEST_F(PrimeTest, AnOldFileThatCannotBeReadIsNotReplaced)
{
    // A folder in the file's place: the read fails, and not because the file is missing.
    const std::string blocked = "/tmp/prime/blocked.filter";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0777), 0);
    EXPECT_FALSE(COsUsbHttp::PrimeFilterFile(false, blocked.c_str(), Config(Device("usb", "0x0002")).c_str()));
    struct stat info
    {
    };
    EXPECT_TRUE(::stat(blocked.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    // A configuration that cannot be had is a failure too.
    EXPECT_FALSE(COsUsbHttp::PrimeFilterFile(false, kPath, nullptr));
}

TEST(PrimeStandalone, TheServicesAreStartedAndStoppedAround)
{
    ::mkdir("/tmp/prime", 0777);
    EXPECT_TRUE(COsUsbHttp::PrimeFilterFile(true, kPath, Config(Device("usb", "0x0002")).c_str()));
    EXPECT_EQ(g_poscfg, nullptr);
    EXPECT_NE(vtxtest::ReadText(kPath).find("<pid>0x0002</pid>"), std::string::npos) << vtxtest::ReadText(kPath);
    // The exported call primes the current model, which has no device configuration here.
    EXPECT_STREQ(PrimeFilterFile(), "fail");
    EXPECT_EQ(g_poscfg, nullptr);
}

} // namespace
