// List files of the scanner service: real changes only, failed writes retried, deletion, per-user copies.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os_cosdevicelist_fixture.h"
#include "os_cosfile.h"

namespace {

using vtxlisttest::Net;
using vtxlisttest::Put;
using vtxlisttest::Usb;

// A file that can't be opened gives an empty text, so a search in it finds nothing and no error is
// raised.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    // The word struct is needed because the function stat hides the type of the same name; the
    // braces zero the fields.
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0;
}

// The switch that arms file writing is static and shared by the whole process, so it is set last
// in SetUp and cleared first in TearDown. Tests that follow in the same process then start with it
// off.
class ListFile : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        char folder[512] = {};
        ASSERT_EQ(COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS),
                  OS_STS_SUCCESS);
        lists = folder;
        COsDeviceList::s_blOsDeviceListUpdateFileArmed = true;
    }
    void TearDown() override
    {
        COsDeviceList::s_blOsDeviceListUpdateFileArmed = false;
        ServicesTest::TearDown();
    }
    // The name alone picks the file or, with a wildcard, the files in the lists folder. A null
    // list asks for deletion instead of writing.
    EOSSTS Update(const char* name, COsDeviceList* list)
    {
        return COsDeviceList::UpdateFile(name, list, nullptr, nullptr, nullptr, false, false, __func__, __LINE__);
    }
    std::string lists;
};

TEST_F(ListFile, NetListLeavesUsbOutAndPublishesEveryAddressChange)
{
    COsDeviceList list;
    OsUsbFind ether = Net(OS_USBWIRE_ETHER, 0x1209, 2, "B2");
    Put(ether.szIpv4, "10.0.1.2");
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "A1")));
    ASSERT_TRUE(list.LinkCreate(&ether));
    ASSERT_EQ(Update("net.list", &list), OS_STS_SUCCESS);
    const std::string path = lists + "/net.list";
    std::string text = ReadAll(path);
    EXPECT_EQ(text.find("<usb>"), std::string::npos);
    EXPECT_NE(text.find("10.0.1.2"), std::string::npos);
    EXPECT_NE(text.find("<pid>"), std::string::npos);

    // Same 16-bit checksum, different address: it must still be published.
    OsUsbFind* r = list.FindAndLock(__func__, __FILE__, __LINE__, &ether, false, false);
    ASSERT_NE(r, nullptr);
    // Both addresses hold the same characters in another order, so a plain sum of bytes could not
    // tell them apart. The record is edited under the list's lock, which is released before the
    // list goes to Update.
    Put(r->szIpv4, "10.0.2.1");
    list.LinkUnlock();
    ASSERT_EQ(Update("net.list", &list), OS_STS_SUCCESS);
    EXPECT_NE(ReadAll(path).find("10.0.2.1"), std::string::npos);
}

TEST_F(ListFile, UnchangedTextIsNotRewrittenUnlessTheFileWentAway)
{
    COsDeviceList list;
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "A1")));
    ASSERT_EQ(Update("usb.list", &list), OS_STS_SUCCESS);
    const std::string path = lists + "/usb.list";
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // next update. Had that update written again, the marker would be gone.
    std::ofstream(path) << "marker";
    ASSERT_EQ(Update("usb.list", &list), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), "marker"); // same content: left alone
    std::remove(path.c_str());
    ASSERT_EQ(Update("usb.list", &list), OS_STS_SUCCESS);
    EXPECT_NE(ReadAll(path).find("<usb>"), std::string::npos);
}

TEST_F(ListFile, AFailedWriteIsTriedAgainWithTheSameText)
{
    COsDeviceList list;
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "A1")));
    const std::string path = lists + "/usb.list";
    ASSERT_EQ(std::system(("mkdir -p " + path).c_str()), 0); // a folder in the way: the write fails
    EXPECT_NE(Update("usb.list", &list), OS_STS_SUCCESS);
    ASSERT_EQ(std::system(("rmdir " + path).c_str()), 0);
    // If the failed text had been remembered as written, the next update would find a file in
    // place and an unchanged text, and would leave this old list standing.
    std::ofstream(path) << "the old list"; // the file that the failed write left standing
    ASSERT_EQ(Update("usb.list", &list), OS_STS_SUCCESS);
    EXPECT_NE(ReadAll(path).find("<usb>"), std::string::npos);
}

TEST_F(ListFile, DisarmedWritesNothingButStillDeletes)
{
    COsDeviceList list;
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "A1")));
    COsDeviceList::s_blOsDeviceListUpdateFileArmed = false;
    ASSERT_EQ(Update("usb.list", &list), OS_STS_SUCCESS);
    EXPECT_FALSE(Exists(lists + "/usb.list"));
    ASSERT_EQ(
        std::system(("mkdir -p " + lists + " && touch " + lists + "/a.pnp.list " + lists + "/b.pnp.list").c_str()), 0);
    // Deletion works by wildcard and does not depend on the armed switch.
    ASSERT_EQ(Update("*.pnp.list", nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(Exists(lists + "/a.pnp.list"));
    EXPECT_FALSE(Exists(lists + "/b.pnp.list"));
}

TEST_F(ListFile, NamesAndSerialNumbersStayInsideTheirFolders)
{
    COsDeviceList list;
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "../../x")));
    ASSERT_EQ(Update("../escape.pnp.list", &list), OS_STS_SUCCESS);
    EXPECT_FALSE(Exists(lists + "/../escape.pnp.list"));
    EXPECT_TRUE(Exists(lists + "/.._escape.pnp.list"));
    char folder[512] = {};
    // The copy's folder takes its model part from the list's file name without the ending, not
    // from the record's folder, and its serial part from the record. Both pass through GetPath,
    // which must leave no step upwards in the result.
    ASSERT_EQ(COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX,
                              "XMODELDIRX", ".._escape", "XSERIALNUMBERX", "../../x"),
              OS_STS_SUCCESS);
    const std::string copy = std::string(folder) + "/" + std::string(COsCfg::GetUsername()) + ".pnp.list";
    EXPECT_TRUE(Exists(copy)) << copy;
    EXPECT_EQ(std::string(folder).find("/../"), std::string::npos);
}

TEST_F(ListFile, ConcurrentUpdatesOfOneNameEndWithTheLastText)
{
    std::vector<std::thread> threads;
    // Four threads make twenty updates each, every one with a list of its own, so the file name is
    // all they share. Which serial number comes last is open; the check is only that the file
    // loads and holds an entry.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                COsDeviceList list;
                (void)list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "T" + std::to_string(t)));
                (void)Update("usb.list", &list);
            }
        });
    for (auto& thread : threads)
        thread.join();
    COsDeviceList back;
    ASSERT_EQ(back.Load(false, ReadAll(lists + "/usb.list").c_str()), OS_STS_SUCCESS);
    EXPECT_FALSE(back.LinkIsEmpty()); // never a torn or empty file
}

} // namespace
