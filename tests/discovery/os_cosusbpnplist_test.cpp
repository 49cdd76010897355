// pnp.list shared between objects of one process and between processes, with owners that die.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "os_cosdevicelist_fixture.h"
#include "os_cosusbpnplist.h"

namespace {

// Drives COsUsbPnpList objects that share one list file, some publishing an entry and some
// watching, across objects, threads and forked processes. An object created with entry text keeps
// it listed until it is deleted or its process dies. Each poll reports the difference from that
// watcher's previous one, so the order of create, poll, delete and poll decides what a change test
// sees. Other tests damage or replace the file itself through the path found in SetUp.
std::string Entry(const std::string& model, const std::string& file, const std::string& type = "adf",
                  const std::string& extra = "")
{
    return "<device><wire>usb</wire><model><![CDATA[" + model + "]]></model><devicetype>" + type +
           "</devicetype><devicefilename><![CDATA[" + file +
           "]]></devicefilename><usb><vid>0x1209</vid><pid>0x1</pid>"
           "<serialnumber><![CDATA[S" +
           file + "]]></serialnumber></usb>" + extra + "</device>";
}

// The search resumes one character after each hit, so overlapping matches count as well; text
// without a match gives 0.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PnpList : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        char path[512] = {};
        ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST), OS_STS_SUCCESS);
        file = path;
    }
    // Polling moves the watcher's baseline: a change returned here is not returned by the next
    // call. Passing false for all limits the report to flatbeds.
    static std::string PollAll(COsUsbPnpList& list, bool all = true)
    {
        std::string text(1 << 20, '\0');
        EXPECT_EQ(list.Poll(text.data(), text.size(), all, true), OS_STS_SUCCESS);
        // Going through c_str cuts the 1 MiB buffer at its first NUL, so callers can compare an
        // unchanged list with an empty string.
        return text.c_str();
    }
    // A child process that registers an entry, says so, and then waits to be killed.
    pid_t Owner(const std::string& entry)
    {
        // The pipe orders the two processes: the parent goes on only after the child's Create has
        // returned, so its next poll can count on the entry.
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, entry.c_str());
            const char byte = list != nullptr ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            // The child must not return into the test framework, where it would run the parent's
            // remaining tests a second time.
            for (;;)
                pause();
        }
        char byte = 0;
        // With the parent's write end closed, a child that dies early makes the read return 0
        // instead of blocking for good.
        close(ready[1]);
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        close(ready[0]);
        return child;
    }
    static void Kill(pid_t child)
    {
        // SIGKILL cannot be caught, so no destructor runs and the entry stays behind for others to
        // clear.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting ensures that the process has really ended, and with it its file locks and
        // process id, before the next poll looks.
        waitpid(child, &status, 0);
    }
    std::string file;
};

TEST_F(PnpList, AMissingFileIsCreatedWithItsHeader)
{
    COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    struct stat info
    {
    };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // One slot of 4096 bytes and one byte more; the larger files below are sized with the same
    // slot size plus one.
    EXPECT_EQ(info.st_size, 4097);
    std::ifstream in(file, std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The header text starts behind the first 8 bytes and ends at the first NUL.
    EXPECT_EQ(head.substr(8, head.find('\0', 8) - 8),
              "<header><version>1</version><slotsize>4096</slotsize><locksize>8</locksize></header>");
    delete list;
}

TEST_F(PnpList, BadOrAbsurdHeadersAreRefused)
{
    // Each header departs from the accepted one in a single value: slot size, version or lock
    // size.
    for (const char* header :
         {"<header><version>1</version><slotsize>256</slotsize><locksize>8</locksize></header>",
          "<header><version>1</version><slotsize>4000000000</slotsize><locksize>8</locksize></header>",
          // 2^32 + 4096 must not wrap to a plausible 4096
          "<header><version>1</version><slotsize>4294971392</slotsize><locksize>8</locksize></header>",
          "<header><version>0</version><slotsize>4096</slotsize><locksize>8</locksize></header>",
          "<header><version>1</version><slotsize>4096</slotsize><locksize>2</locksize></header>"}) {
        // The size is that of a good file with one 4096-byte slot, and the text sits at offset 8,
        // where the header belongs.
        std::string content(4097, '\0');
        content.replace(8, std::strlen(header), header);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(COsUsbPnpList::Create(nullptr, nullptr), nullptr) << header;
    }
    // Slot size and count each in bounds, but 64 MiB of slots together: every reader would copy it twice.
    const std::string large = "<header><version>1</version><slotsize>1048576</slotsize><locksize>8</locksize></header>";
    std::string content(4097, '\0');
    content.replace(8, large.size(), large);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    // truncate extends the file with zeros, so 64 slots of 1048577 bytes exist by size alone while
    // the header stays in place.
    ASSERT_EQ(truncate(file.c_str(), off_t(64) * (1048576 + 1)), 0);
    EXPECT_EQ(COsUsbPnpList::Create(nullptr, nullptr), nullptr) << "64 slots of 1 MiB";
    // Shrinking the same file to 8 slots makes it acceptable, which shows that the total was
    // refused and not the 1 MiB slot size.
    ASSERT_EQ(truncate(file.c_str(), off_t(8) * (1048576 + 1)), 0);
    COsUsbPnpList* const fits = COsUsbPnpList::Create(nullptr, nullptr);
    EXPECT_NE(fits, nullptr) << "8 slots of 1 MiB";
    delete fits;
}

// The list's folder is shared: a link or a pipe another user put in the file's place is not opened.
TEST_F(PnpList, ALinkOrPipePlantedAtTheFileIsNotOpened)
{
    const std::string target = "/tmp/pnplist-target";
    // The target starts empty, so a single byte written through the link would show in its size.
    std::ofstream(target).close();
    // The list may not exist yet at this point, so a missing file is as good as a removed one.
    ASSERT_EQ(::unlink(file.c_str()) == 0 || errno == ENOENT, true);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    EXPECT_EQ(COsUsbPnpList::Create(nullptr, nullptr), nullptr);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the header went into the linked file";
    // Without this the next Create would meet the link again and return null.
    ASSERT_EQ(::unlink(file.c_str()), 0);

    // A pipe swapped in after the open: the wake of the watchers must not wait for a reader.
    COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // Opening a pipe for writing normally blocks until someone opens it for reading, and nobody
    // has done so yet.
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    std::atomic<bool> done{false};
    // The add runs on its own thread so that a blocked open becomes a failed expectation rather
    // than a hanging test.
    std::thread add([&] {
        (void)list->Add(Entry("Alpha", "001").c_str(), nullptr, false);
        done = true;
    });
    // Waits at most 500 times 10 ms, about 5 seconds, and stops as soon as the add returns.
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load()) << "the add waits on the pipe";
    // A reader lets a waiting open go, and the removal's own wake as well.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    // Joined only once a reader is open, as a thread stuck in its open could not end before; and
    // ahead of the delete, because the thread uses the object.
    add.join();
    delete list;
    ::close(reader);
    ::unlink(file.c_str());
}

TEST_F(PnpList, AFailedReadInAddReleasesTheWholeFileLock)
{
    COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // An absurd slot count makes the read fail after the lock was taken; the object stays open.
    ASSERT_EQ(truncate(file.c_str(), off_t(65537) * 4097), 0);
    EXPECT_NE(list->Add(Entry("Alpha", "001").c_str(), nullptr, false), OS_STS_SUCCESS);
    // Back to a single slot with the header intact, so that only a leftover lock could hold up the
    // next object.
    ASSERT_EQ(truncate(file.c_str(), 4097), 0);
    // A held lock would keep another object waiting its full minute and then fail.
    const auto start = std::chrono::steady_clock::now();
    COsUsbPnpList* other = COsUsbPnpList::Create(nullptr, Entry("Beta", "002").c_str());
    EXPECT_NE(other, nullptr);
    // Half of the minute a held lock would cost, which leaves a slow machine plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    delete other;
    delete list;
}

TEST_F(PnpList, TwoObjectsOfOneProcessKeepTheirOwnEntries)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    COsUsbPnpList* first = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    COsUsbPnpList* second = COsUsbPnpList::Create(nullptr, Entry("Beta", "002").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr); // its read must not wipe the first object's entry
    std::string change = PollAll(*watcher);
    EXPECT_EQ(Count(change, "<pnp>added</pnp>"), 2u) << change;
    // Deleting an object takes only its own entry out; the other one must survive the rewrite.
    delete first;
    change = PollAll(*watcher);
    EXPECT_EQ(Count(change, "<pnp>removed</pnp>"), 1u) << change;
    EXPECT_NE(change.find("Alpha"), std::string::npos);
    EXPECT_EQ(change.find("Beta"), std::string::npos);
    // Asked after the first object has gone, this confirms that the second entry is still in the
    // file and not merely missing from the change text.
    EXPECT_EQ(second->IsResourceAvailable("002"), OS_STS_SUCCESS);
    delete second;
    delete watcher;
}

TEST_F(PnpList, ThreeProcessesShareTheFileAndAKilledOwnerIsReportedOnce)
{
    // This entry belongs to the parent and must stay listed when a child forked from it is killed.
    COsUsbPnpList* own = COsUsbPnpList::Create(nullptr, Entry("Gamma", "003").c_str());
    ASSERT_NE(own, nullptr);
    const pid_t a = Owner(Entry("Alpha", "001"));
    const pid_t b = Owner(Entry("Beta", "002"));
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    std::string change = PollAll(*watcher);
    // The watcher was created after all three entries, yet its first poll reports them as added: a
    // new watcher starts from an empty baseline.
    EXPECT_EQ(Count(change, "<pnp>added</pnp>"), 3u) << change;

    Kill(a);
    change = PollAll(*watcher);
    EXPECT_EQ(Count(change, "<pnp>removed</pnp>"), 1u) << change;
    EXPECT_NE(change.find("Alpha"), std::string::npos);
    EXPECT_EQ(PollAll(*watcher), ""); // once only
    // Also ends the second child, which would otherwise wait in pause beyond the test.
    Kill(b);
    delete watcher;
    delete own;
}

TEST_F(PnpList, SameScannerTwiceIsNoRemovalWhileOneStands)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    COsUsbPnpList* one = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    COsUsbPnpList* two = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    ASSERT_TRUE(watcher != nullptr && one != nullptr && two != nullptr);
    // Two entries with the same text count as one scanner, so one addition is reported and not
    // two.
    EXPECT_EQ(Count(PollAll(*watcher), "<pnp>added</pnp>"), 1u);
    delete one;
    // The scanner is still listed through the second object, so its first copy going away is no
    // change.
    EXPECT_EQ(Count(PollAll(*watcher), "<pnp>removed</pnp>"), 0u);
    delete two;
    delete watcher;
}

TEST_F(PnpList, OnlyFlatbedsAreReportedWithoutTheAllFlag)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    COsUsbPnpList* scanner = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    // The device type, the third argument, is what gets this entry through the filter; the adf
    // entry above is dropped.
    COsUsbPnpList* flatbed = COsUsbPnpList::Create(nullptr, Entry("Flatbed", "004", "flatbedaccessory").c_str());
    const std::string change = PollAll(*watcher, false);
    // rfind with position 0 tests for a prefix: the change text must begin exactly like this.
    EXPECT_EQ(change.rfind("<pnpchange>\n<device><pnp>added</pnp><resource><wire>usb</wire>", 0), 0u) << change;
    EXPECT_NE(change.find("</resource></device></pnpchange>"), std::string::npos) << change;
    EXPECT_EQ(change.find("Alpha"), std::string::npos);
    // Filled with x so that an empty answer must have been written by Poll; a zeroed buffer would
    // pass even if Poll left it alone.
    std::string unchanged(64, 'x');
    EXPECT_EQ(watcher->Poll(unchanged.data(), unchanged.size(), false, true), OS_STS_SUCCESS);
    EXPECT_EQ(unchanged[0], '\0');
    delete flatbed;
    delete scanner;
    delete watcher;
}

TEST_F(PnpList, EventsAreReportedAsEventsAndSlotsMatchOnBothIds)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    COsUsbPnpList* scanner = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    ASSERT_TRUE(watcher != nullptr && scanner != nullptr);
    (void)PollAll(*watcher);
    // GetSlot finds the entry by the ids in the text, even though another object published it.
    // Zero means that no slot matches.
    const uint32_t slot = watcher->GetSlot(Entry("Alpha", "001").c_str());
    ASSERT_NE(slot, 0u);
    EXPECT_EQ(watcher->GetSlot("<device><vid>0x1209</vid><pid>0x7</pid></device>"), 0u); // vendor alone is not enough
    ASSERT_EQ(watcher->UpdateEvents(slot, "<events>b1</events>"), OS_STS_SUCCESS);
    // The earlier poll has already used up the addition, so this one holds nothing but the events
    // change.
    const std::string change = PollAll(*watcher);
    EXPECT_NE(change.find("<device><pnp>events</pnp>"), std::string::npos) << change;
    EXPECT_EQ(change.find("removed"), std::string::npos) << change;
    EXPECT_EQ(change.find("added"), std::string::npos) << change;
    // Slot 0 is GetSlot's answer for no match, so passing it on unchecked fails here instead of
    // writing somewhere.
    EXPECT_EQ(watcher->UpdateEvents(0, "<events/>"), OS_STS_FAIL);
    EXPECT_EQ(watcher->UpdateEvents(9999, "<events/>"), OS_STS_FAIL);
    delete scanner;
    delete watcher;
}

TEST_F(PnpList, AResourceClaimedByAnotherEntryIsBusy)
{
    // The flatbed is listed under file 004, and the next entry names the same file as a resource
    // it uses.
    COsUsbPnpList* scanner = COsUsbPnpList::Create(nullptr, Entry("Flatbed", "004", "flatbedaccessory").c_str());
    COsUsbPnpList* claimer = COsUsbPnpList::Create(
        nullptr,
        Entry("Alpha", "001", "adf", "<resourcedevicefilename><![CDATA[004]]></resourcedevicefilename>").c_str());
    ASSERT_TRUE(scanner != nullptr && claimer != nullptr);
    // The owner of 004 asks here, and still gets busy because another entry claims the file. File
    // 001 is listed but claimed by nobody, and 999 is not listed at all.
    EXPECT_EQ(scanner->IsResourceAvailable("004"), OS_STS_BUSY);
    EXPECT_EQ(scanner->IsResourceAvailable("001"), OS_STS_SUCCESS);
    EXPECT_EQ(scanner->IsResourceAvailable("999"), OS_STS_FILE_NOTFOUND);
    char serials[64];
    scanner->PnpGetSerialNumbers(serials, sizeof serials);
    EXPECT_STREQ(serials, "S004");
    // The serial numbers follow one another, each ended by a NUL: S004 takes 4 characters and its
    // NUL, so the second starts at offset 5.
    EXPECT_STREQ(serials + 5, "S001");
    delete claimer;
    delete scanner;
}

// Atomic because the test thread reads the count while wakes can arrive on another thread.
std::atomic<int> g_wakes{0};
EOSSTS Woken(void*)
{
    ++g_wakes;
    return OS_STS_SUCCESS;
}

TEST_F(PnpList, WatchersWakeWhenEntriesComeAndGo)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(watcher->MonitorStart(Woken, nullptr), OS_STS_SUCCESS);
    // Read after MonitorStart, so the direct call it makes is part of the baseline and cannot pass
    // for a wake by the new entry.
    const int start = g_wakes.load();
    EXPECT_GE(start, 1); // called once directly
    COsUsbPnpList* scanner = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    ASSERT_NE(scanner, nullptr);
    // Allows up to 2000 times 10 ms, about 20 seconds, but leaves the loop at the first wake.
    for (int i = 0; i < 2000 && g_wakes.load() == start; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(g_wakes.load(), start);
    // A fresh baseline, so that the removal has to cause a wake of its own.
    const int afterAdd = g_wakes.load();
    delete scanner;
    for (int i = 0; i < 2000 && g_wakes.load() == afterAdd; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(g_wakes.load(), afterAdd);
    delete watcher;
}

TEST_F(PnpList, EntriesLongerThanASlotSpanSeveral)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    // The comment alone is longer than two slots of 4096 bytes, so the entry needs at least three.
    const std::string big = Entry("Alpha", "001", "adf", "<comment>" + std::string(9000, 'c') + "</comment>");
    COsUsbPnpList* scanner = COsUsbPnpList::Create(nullptr, big.c_str());
    ASSERT_TRUE(watcher != nullptr && scanner != nullptr);
    const std::string change = PollAll(*watcher);
    // Finding the run of 9000 characters unbroken shows that joining the slots leaves nothing
    // between the pieces.
    EXPECT_NE(change.find(std::string(9000, 'c')), std::string::npos);
    delete scanner;
    // The whole span goes as one entry: one removal, not one for each slot.
    EXPECT_EQ(Count(PollAll(*watcher), "<pnp>removed</pnp>"), 1u);
    delete watcher;
}

} // namespace

TEST_F(PnpList, ACompareUnderTheCallersLockReadsTheFileFirst)
{
    COsUsbPnpList* watcher = COsUsbPnpList::Create(nullptr, nullptr);
    COsUsbPnpList* one = COsUsbPnpList::Create(nullptr, Entry("Alpha", "001").c_str());
    ASSERT_TRUE(watcher != nullptr && one != nullptr);
    std::string text(1 << 16, '\0');
    // FileCompare is called here with the lock already held by the caller, where Poll is used
    // without one.
    ASSERT_EQ(watcher->FileLock(), OS_STS_SUCCESS);
    // The entry was added after the watcher was created and no poll has run since, so it can be
    // reported only if the compare reads the file itself.
    EXPECT_EQ(watcher->FileCompare(text.data(), text.size(), true), OS_STS_SUCCESS);
    // Given back before the delete below, which has to change the same file.
    EXPECT_EQ(watcher->FileUnlock(), OS_STS_SUCCESS);
    EXPECT_EQ(Count(text.c_str(), "<pnp>added</pnp>"), 1u);
    delete one;
    delete watcher;
}
