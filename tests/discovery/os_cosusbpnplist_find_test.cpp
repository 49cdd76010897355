// pnp.list look-ups of a process's own entry and of a scanner by its record.
#include <memory>
#include <string>

#include "os_cosdevicelist_fixture.h"
#include "os_cosusb.h"
#include "os_cosusbpnplist.h"

namespace {

using vtxlisttest::Net;
using vtxlisttest::Put;
using vtxlisttest::Usb;

// Publishes entries in the shared list through COsUsbPnpList objects and looks them up with Find
// in two ways: a null key with true for the object's own entry, and a key record with false for
// entries that other objects published. Entry builds the XML and Publish turns it into an owning
// object. An entry is listed only while its object lives, so a test holds the pointers until its
// look-ups are done.
std::string Entry(const std::string& wire, const std::string& names, const std::string& serial,
                  const std::string& extra = "")
{
    return "<device><model>Vantrel Alpha</model><devicetype>adf</devicetype>" + names + "<" + wire +
           "><vid>0x1209</vid><pid>0x1</pid><serialnumber>" + serial + "</serialnumber>" + extra + "</" + wire +
           "><tls>on</tls></device>";
}

class PnpListFind : public vtxlisttest::ServicesTest
{
protected:
    std::unique_ptr<COsUsbPnpList> Publish(const std::string& entry)
    {
        return std::unique_ptr<COsUsbPnpList>(COsUsbPnpList::Create(nullptr, entry.c_str()));
    }
};

TEST_F(PnpListFind, OwnEntry)
{
    auto own = Publish(Entry("ether", "<mdnsname>alpha.local</mdnsname>", "S7"));
    ASSERT_NE(own, nullptr);
    OsUsbInfo info{};
    // The entry does have a model element, but Find does not copy it here, so only a clear of the
    // record can remove this text.
    Put(info.osusbfind.szModelName, "stale");
    ASSERT_EQ(own->Find(&info, nullptr, true), OS_STS_SUCCESS);
    EXPECT_STREQ(info.osusbfind.szModelName, "") << "the record starts cleared";
    EXPECT_STREQ(info.osusbfind.szMdnsName, "alpha.local");
    EXPECT_EQ(info.osusbfind.lVid, 0x1209) << "an entry without every name also gives its ids";
    EXPECT_EQ(info.osusbfind.lPid, 0x1);
    EXPECT_STREQ(info.osusbfind.szSerialNumber, "S7");
    EXPECT_EQ(info.osusbfind.eossockettls, OS_SOCKETTLS_ON);

    std::unique_ptr<COsUsbPnpList> plain(COsUsbPnpList::Create(nullptr, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Find(&info, nullptr, true), OS_STS_FILE_NOTFOUND) << "no entry of its own";
}

TEST_F(PnpListFind, ByKey)
{
    // All three share vendor and product id and differ in wire and serial number, so a wrong match
    // shows up as a wrong status.
    auto usb = Publish(Entry("usb", "<devicefilename>001</devicefilename>", "S1"));
    auto ether = Publish(Entry("ether", "<mdnsname>alpha.local</mdnsname>", "S2"));
    auto adhoc = Publish(Entry("wifi", "<mdnsname>alpha-w.local</mdnsname>", "S3",
                               "<ssidadhoc>true</ssidadhoc><nicguid>ABC</nicguid><ssidnamehex>6869</ssidnamehex>"));
    // The reader has no entry of its own; whatever it finds was published by another object.
    std::unique_ptr<COsUsbPnpList> reader(COsUsbPnpList::Create(nullptr, nullptr));
    ASSERT_NE(reader, nullptr);

    OsUsbFind wifi = Net(OS_USBWIRE_WIFI, 0x1209, 0x1, "S3");
    // The entry lists the adapter as ABC, so this lower-case key also checks that letter case is
    // ignored.
    Put(wifi.szNicGuid, "abc");
    ASSERT_TRUE(COsUsb::SsidNameSetFromHex(&wifi.osusbssidname, "6869"));
    // Copied only after the adapter and network name are filled in, so the adapter is the one
    // difference.
    OsUsbFind wrongNic = wifi;
    Put(wrongNic.szNicGuid, "abd");
    struct Case
    {
        const char* name;
        OsUsbFind key;
        EOSSTS status;
    };
    // An empty serial number in the key matches S1, while a wrong one such as S9 does not.
    const Case cases[] = {
        {"usb", Usb(0x1209, 0x1, "S1"), OS_STS_SUCCESS},
        {"usb without serial", Usb(0x1209, 0x1, ""), OS_STS_SUCCESS},
        {"usb, other serial", Usb(0x1209, 0x1, "S9"), OS_STS_FILE_NOTFOUND},
        {"usb, other product", Usb(0x1209, 0x2, "S1"), OS_STS_FILE_NOTFOUND},
        {"ether", Net(OS_USBWIRE_ETHER, 0x1209, 0x1, "S2"), OS_STS_SUCCESS},
        {"static address: not listed", Net(OS_USBWIRE_STATICIP, 0x1209, 0x1, "S2"), OS_STS_FILE_NOTFOUND},
        {"ad hoc Wi-Fi", wifi, OS_STS_SUCCESS},
        {"ad hoc Wi-Fi, other adapter", wrongNic, OS_STS_FILE_NOTFOUND},
    };
    for (const Case& c : cases) {
        OsUsbInfo info{};
        EXPECT_EQ(reader->Find(&info, &c.key, false), c.status) << c.name;
        if (c.status != OS_STS_SUCCESS)
            continue;
        EXPECT_EQ(info.u32ProbeState, uint32_t(OS_USBPROBESTATE_ONLINE)) << c.name;
        EXPECT_EQ(info.osusbfind.eosusbconnection, OS_USBCONNECTION_CONNECTED) << c.name;
        // For the key without a serial number this expects an empty string, not the listed S1.
        EXPECT_STREQ(info.osusbfind.szSerialNumber, c.key.szSerialNumber) << "the key's own fields, " << c.name;
    }
}

} // namespace
