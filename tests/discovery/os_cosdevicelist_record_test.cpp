// The merge of found-scanner records, the surprise-removal countdown and the look-up rules of the list.
#include <string>
#include <vector>

#include "os_cosdevicelist_fixture.h"

namespace {

using vtxlisttest::Net;
using vtxlisttest::Put;
using vtxlisttest::Usb;

// Covers the static functions that work on single records and need no list; the look-up rules use
// the fixture further down, which owns a list.
class DeviceRecord : public vtxlisttest::ServicesTest
{
};

TEST_F(DeviceRecord, MergeSetsButNeverClears)
{
    OsUsbFind target = Usb(0x1209, 1, "plain");
    Put(target.osusbssidname.text, "keep");
    Put(target.osusbssidname.hex, "6b656570");
    // Everything left at zero in the source counts as not given, so the vendor number and the
    // complete flag of the target survive the merge.
    OsUsbFind source{};
    // Of the three serial numbers in one source the USB one wins, and the network one comes before
    // the plain one. The choice is made among the source's own values: below, a source with only a
    // network number replaces the USB number taken here.
    Put(source.szSerialNumber, "plain2");
    Put(source.szNetSerialNumber, "net");
    Put(source.szUsbSerialNumber, "usb");
    Put(source.osusbssidname.text, "other");
    source.bComplete = false;
    ASSERT_TRUE(COsDeviceList::Update(&target, &source));
    EXPECT_STREQ(target.szSerialNumber, "usb");
    EXPECT_EQ(target.lVid, 0x1209);
    EXPECT_TRUE(target.bComplete);
    EXPECT_STREQ(target.osusbssidname.text, "keep");

    OsUsbFind netOnly{};
    Put(netOnly.szNetSerialNumber, "net");
    ASSERT_TRUE(COsDeviceList::Update(&target, &netOnly));
    EXPECT_STREQ(target.szSerialNumber, "net");

    // A text that does not fit is passed over whole, not cut: the call still succeeds and the old
    // host name stays. All other arguments carry null, zero or unset values, so the name is the
    // only thing offered.
    const std::string longName(300, 'h');
    Put(target.szHostName, "short");
    EXPECT_TRUE(COsDeviceList::Update(
        &target, OS_USBWIRE_UNDEFINED, nullptr, nullptr, nullptr, 0, nullptr, OS_USBVERSION_NONE, 0, 0, nullptr,
        OS_USBCONNECTION_NONE, nullptr, nullptr, nullptr, nullptr, OS_USBFINDFLAGS_NONE, false,
        OS_USBMONITORACTION_NONE, false, nullptr, nullptr, nullptr, nullptr, false, false, nullptr, nullptr, nullptr,
        nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, longName.c_str(), nullptr, 0, 0, nullptr, nullptr,
        false, OS_SOCKETTLS_UNSET, OS_MDNSNEEDED_UNDEFINED, 0, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(target.szHostName, "short");
    EXPECT_FALSE(COsDeviceList::Update(nullptr, &source));
}

TEST_F(DeviceRecord, SurpriseRemovalCountsDownFromTheSetting)
{
    // Records with a fixed address are never marked as removed by surprise.
    OsUsbFind stat = Net(OS_USBWIRE_STATICIP, 1, 2, "");
    COsDeviceList::SetSurpriseRemoval(&stat, true);
    EXPECT_FALSE(stat.bSurpriseRemoval);

    OsUsbFind r = Usb(1, 2, "");
    // Reporting the scanner as present loads the countdown, here with 3.
    COsDeviceList::SetSurpriseRemoval(&r, false);
    EXPECT_EQ(r.lSurpriseCountdown, 3);
    // The next three reports of a removal are held back: each time the call returns false and sets
    // the flag. The fourth, after the loop, returns true and clears it.
    for (int i = 0; i < 3; ++i) {
        COsDeviceList::SetSurpriseRemoval(&r, true);
        bool removed = false;
        EXPECT_FALSE(COsDeviceList::GetSurpriseRemoval(&r, &removed));
        EXPECT_TRUE(removed) << i;
    }
    COsDeviceList::SetSurpriseRemoval(&r, true);
    // Starting from the opposite value shows that the call itself sets the flag.
    bool removed = true;
    EXPECT_TRUE(COsDeviceList::GetSurpriseRemoval(&r, &removed));
    EXPECT_FALSE(removed);
}

// Only the leading digits count, so 1234abc gives 1234 and a text without leading digits gives 0.
// A number beyond 64 bits stops at the largest value instead of wrapping round to a small one.
TEST_F(DeviceRecord, SerialNumbersCompareAsNumbersWithoutOverflow)
{
    EXPECT_EQ(COsDeviceList::SerialNumberToNumber("1234abc"), 1234u);
    EXPECT_EQ(COsDeviceList::SerialNumberToNumber("abc"), 0u);
    EXPECT_EQ(COsDeviceList::SerialNumberToNumber("99999999999999999999999"), UINT64_MAX);
}

class DeviceListLookup : public vtxlisttest::ServicesTest
{
protected:
    // Made and deleted while the services run, since its pools come from the memory tracker.
    void SetUp() override
    {
        ServicesTest::SetUp();
        owned = new COsDeviceList;
    }
    void TearDown() override
    {
        // The list has to go before the services stop, while the memory tracker behind its pools
        // is still there.
        delete owned;
        ServicesTest::TearDown();
    }
    COsDeviceList* owned = nullptr;
    // The lock is held after a miss too, so it is released on both paths. The pointer is used
    // after that, which holds only while no other thread changes the list.
    OsUsbFind* Find(const OsUsbFind& key, bool cache = false, bool idsOnly = false)
    {
        OsUsbFind* found = owned->FindAndLock(__func__, __FILE__, __LINE__, &key, cache, idsOnly);
        owned->LinkUnlock();
        return found;
    }
};

TEST_F(DeviceListLookup, EmptyListKeepsTheLockUntilUnlocked)
{
    const OsUsbFind key = Usb(1, 2, "");
    EXPECT_EQ(owned->FindAndLock(__func__, __FILE__, __LINE__, &key, false, false), nullptr);
    owned->LinkUnlock();
    EXPECT_TRUE(owned->LinkIsEmpty()); // would spin for ever if the lock were still held
}

TEST_F(DeviceListLookup, RecordRules)
{
    OsUsbFind ranged = Usb(1, 2, "");
    // With a minimum of 1000, serial 1234 fits and 999 does not. A key without a serial number is
    // not held to the range.
    Put(ranged.szMinimumSerialNumber, "1000");
    ASSERT_TRUE(owned->LinkCreate(&ranged));
    EXPECT_NE(Find(Usb(1, 2, "1234")), nullptr);
    EXPECT_NE(Find(Usb(1, 2, "")), nullptr);
    EXPECT_EQ(Find(Usb(1, 2, "999")), nullptr);

    // The list is emptied between the rules, otherwise an earlier record could answer for the new
    // one.
    owned->LinkRemoveAll();
    OsUsbFind capped = Usb(1, 2, "");
    Put(capped.szMaximumSerialNumber, "999");
    ASSERT_TRUE(owned->LinkCreate(&capped));
    EXPECT_EQ(Find(Usb(1, 2, "1234")), nullptr);

    owned->LinkRemoveAll();
    // A record with a device file name needs the same name in the key; an empty one in the key is
    // no wildcard.
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "", "002")));
    EXPECT_EQ(Find(Usb(1, 2, "", "")), nullptr);
    EXPECT_NE(Find(Usb(1, 2, "", "002")), nullptr);
    OsUsbFind adhoc = Usb(1, 2, "", "002");
    // Everything else matches, so the ad hoc value, set in the key and empty in the record, is
    // what refuses it.
    Put(adhoc.szSsidAdhoc, "false");
    EXPECT_EQ(Find(adhoc), nullptr);
}

TEST_F(DeviceListLookup, CacheRulesFollowTheSerialSetting)
{
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "100")));
    EXPECT_EQ(Find(Usb(1, 2, "200"), true), nullptr);
    EXPECT_NE(Find(Usb(1, 2, "abc"), true), nullptr); // not numeric: any
    // With the last argument set only the ids are compared, so the different serial number no
    // longer matters.
    EXPECT_NE(Find(Usb(1, 2, "200"), true, true), nullptr);
    g_poscfg->Set(1, 191, "1", false);
    EXPECT_NE(Find(Usb(1, 2, "200"), true), nullptr);
}

TEST_F(DeviceListLookup, DnsLookUpNeedsANameAndTheSameAdapter)
{
    OsUsbFind a = Net(OS_USBWIRE_ETHER, 1, 2, "a");
    OsUsbFind b = Net(OS_USBWIRE_ETHER, 3, 4, "b");
    b.u32AdapterIndex = 2;
    Put(b.szHostName, "scanner-b");
    // The first record has no host name, so an empty key would equal it if empty names were
    // compared.
    ASSERT_TRUE(owned->LinkCreate(&a));
    ASSERT_TRUE(owned->LinkCreate(&b));
    OsUsbFind key{}; // no names at all: unrelated scanners must not merge
    EXPECT_EQ(owned->FindDnsAndLock(__func__, __FILE__, __LINE__, &key), nullptr);
    owned->LinkUnlock();
    Put(key.szHostName, "scanner-b");
    EXPECT_EQ(owned->FindDnsAndLock(__func__, __FILE__, __LINE__, &key), nullptr); // adapter 0 against 2
    owned->LinkUnlock();
    key.u32AdapterIndex = 2;
    OsUsbFind* found = owned->FindDnsAndLock(__func__, __FILE__, __LINE__, &key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lVid, 3);
    owned->LinkUnlock();
}

TEST_F(DeviceListLookup, RemoveTakesOnlyTheFirstMatch)
{
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "A")));
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "B")));
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "")));
    const OsUsbFind key = Usb(1, 2, "B");
    // All three records share their ids. Only the one with the key's serial number goes; the one
    // without a serial number stays.
    owned->LinkRemove(&key, true);
    std::vector<std::string> left;
    for (OsUsbFind* r = owned->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = owned->LinkGetNext(r))
        left.emplace_back(r->szSerialNumber);
    owned->LinkUnlock();
    EXPECT_EQ(left, (std::vector<std::string>{"A", ""}));
    // Removing a key that is gone, or a null key, must leave the other records alone.
    owned->LinkRemove(&key, true);
    owned->LinkRemove(nullptr, true);
    EXPECT_EQ(Find(Usb(1, 2, "A")) != nullptr, true);
}

// Stores a copy, so the test can read the record after the sweep has taken it out of the list.
void Collect(OsUsbFind* record, void* arg)
{
    static_cast<std::vector<OsUsbFind>*>(arg)->push_back(*record);
}

TEST_F(DeviceListLookup, SweepRemovesUnseenButNeverStaticAddresses)
{
    OsUsbFind seen = Net(OS_USBWIRE_ETHER, 1, 1, "seen");
    OsUsbFind unseen = Net(OS_USBWIRE_ETHER, 1, 2, "unseen");
    // Starts as incomplete to show that the sweep itself marks the record it reports as complete.
    unseen.bComplete = false;
    OsUsbFind fixed = Net(OS_USBWIRE_STATICIP, 1, 3, "fixed");
    for (const OsUsbFind* r : {&seen, &unseen, &fixed})
        ASSERT_TRUE(owned->LinkCreate(r));
    // Each round clears all the found marks, sets one again and sweeps. The unseen record goes in
    // round 0; later rounds report nothing, although the fixed address is never marked as found.
    for (int round = 0; round < 3; ++round) {
        owned->DeviceFoundClearAll();
        OsUsbFind* found = owned->FindAndLock(__func__, __FILE__, __LINE__, &seen, false, false);
        ASSERT_NE(found, nullptr);
        found->bFound = true;
        owned->LinkUnlock();
        std::vector<OsUsbFind> removed;
        owned->DeviceFoundRemoveIfNotFound(Collect, &removed);
        if (round == 0) {
            ASSERT_EQ(removed.size(), 1u);
            EXPECT_STREQ(removed[0].szSerialNumber, "unseen");
            EXPECT_TRUE(removed[0].bComplete);
            EXPECT_EQ(removed[0].eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);
        } else {
            EXPECT_TRUE(removed.empty());
        }
    }
    EXPECT_NE(Find(fixed), nullptr);
}

TEST_F(DeviceListLookup, SnapshotFiltersByWire)
{
    ASSERT_TRUE(owned->LinkCreate(&(const OsUsbFind&)Usb(1, 2, "A")));
    OsUsbFind filter{};
    filter.eosusbwire = OS_USBWIRE_ETHER;
    // When no record passes the filter the result is null, not an empty list; otherwise the caller
    // owns the snapshot and deletes it.
    EXPECT_EQ(COsDeviceList::GetSnapshot(owned, &filter), nullptr);
    COsDeviceList* all = COsDeviceList::GetSnapshot(owned, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(all->LinkIsEmpty());
    delete all;
}

} // namespace
