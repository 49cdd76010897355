// The lock reply read into values, the texts kept from it, and the lock file's name.
#include <gtest/gtest.h>

#include <string>

#include "transport/os_cosusb_resourcelock.h"

namespace {

TEST(UsbLockReply, GrantWithInquiryGivesPortsFloorModeAndOrder)
{
    // The ids come in both notations, 0x1209 in hexadecimal and 2 in decimal. Image-front has port
    // 0 and the bulk-out interrupt an empty element, two cases that the order below treats
    // differently.
    const std::string reply = "<reply><vid>0x1209</vid><pid>2</pid><status>success</status><lockid>4660</lockid>"
                              "<reportinquiry><mgrin>7010</mgrin><control>7003</control><bulkin>7001</bulkin>"
                              "<bulkoutinterrupt></bulkoutinterrupt><imagefront>0</imagefront>"
                              "<readtimeout>30</readtimeout><lockmode>exclusivemodelong</lockmode>"
                              "</reportinquiry></reply>";
    const OsUsbLockReply parsed = OsUsbParseLockReply(reply);
    EXPECT_TRUE(parsed.blHasVid);
    EXPECT_EQ(parsed.u32Vid, 0x1209u);
    EXPECT_EQ(parsed.u32Pid, 2u);
    EXPECT_EQ(parsed.strStatus, "success");
    EXPECT_EQ(parsed.u32LockId, 4660u);
    ASSERT_TRUE(parsed.blInquiry);
    EXPECT_EQ(parsed.au32Ports[OS_USBPIPE_MGRIN], 7010u);
    EXPECT_EQ(parsed.au32Ports[OS_USBPIPE_CONTROL], 7003u);
    EXPECT_EQ(parsed.au32Ports[OS_USBPIPE_BULKIN], 7001u);
    EXPECT_EQ(parsed.au32Ports[OS_USBPIPE_IMAGEFRONT], 0u);
    // The reply gives seconds and the field holds milliseconds: 30 becomes 30000.
    EXPECT_EQ(parsed.u32ReadTimeoutFloorMs, 30000u);
    EXPECT_EQ(parsed.strLockMode, "exclusivemodelo"); // at most 15 characters
    // In the order of the reply; a port of 0 is no pipe, and the bulk-out interrupt keeps its place without one.
    const EOSUSBPIPE expected[] = {OS_USBPIPE_MGRIN, OS_USBPIPE_CONTROL, OS_USBPIPE_BULKIN, OS_USBPIPE_BULKOUTINTERRUPT,
                                   OS_USBPIPE_UNDEFINED};
    // The undefined entry at the end shows that the list stops after four pipes, so image-front is
    // not in it.
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(parsed.aeosusbpipeOrder[i], expected[i]) << i;
}

// A port outside 1 to 65535 is no port: taken modulo 65536 it would connect somewhere the scanner never named.
TEST(UsbLockReply, APortOutsideTheRangeIsRefusedLikeAMissingOne)
{
    // A port of 0 means refused. 72537 is 65536 + 7001 and would wrap to 7001 in 16 bits;
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. Digits count up to the first other
    // character, so "7001x" gives 7001, and leading zeros do no harm.
    const struct
    {
        const char* text;
        uint32_t port;
    } cases[] = {{"65535", 65535},       {"1", 1}, {"7001x", 7001}, {"65536", 0}, {"72537", 0}, {"4294967297", 0},
                 {"000000007001", 7001}, {"", 0},  {"-5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OsUsbPortNumber(c.text), c.port);
        // The same text goes through the whole parser, to show that it applies the same range as
        // the function for a single port.
        const OsUsbLockReply parsed =
            OsUsbParseLockReply(std::string("<reportinquiry><bulkin>") + c.text + "</bulkin></reportinquiry>");
        EXPECT_EQ(parsed.au32Ports[OS_USBPIPE_BULKIN], c.port);
        // A refused port leaves no gap: the first place in the order stays undefined.
        EXPECT_EQ(parsed.aeosusbpipeOrder[0], c.port != 0 ? OS_USBPIPE_BULKIN : OS_USBPIPE_UNDEFINED);
    }
}

TEST(UsbLockReply, BothInterruptNamesAndOtherStatuses)
{
    // The two names are separate pipes, each with its own port and place in the order; one does
    // not overwrite the other. Without a vid element the reply is marked as having none.
    const OsUsbLockReply both = OsUsbParseLockReply(
        "<status>success</status><reportinquiry><interrupt>7006</interrupt><bulkinterrupt>7007</bulkinterrupt>"
        "</reportinquiry>");
    EXPECT_FALSE(both.blHasVid);
    EXPECT_EQ(both.au32Ports[OS_USBPIPE_INTERRUPT], 7006u);
    EXPECT_EQ(both.au32Ports[OS_USBPIPE_BULKINTERRUPT], 7007u);
    EXPECT_EQ(both.aeosusbpipeOrder[0], OS_USBPIPE_INTERRUPT);
    EXPECT_EQ(both.aeosusbpipeOrder[1], OS_USBPIPE_BULKINTERRUPT);

    // A status without an inquiry: the counts stay text, and a missing lock id reads as 0.
    const OsUsbLockReply waking =
        OsUsbParseLockReply("<status>waking</status><wakingcount>4</wakingcount><wakingmax>5</wakingmax>");
    EXPECT_EQ(waking.strStatus, "waking");
    EXPECT_EQ(waking.strWakingCount, "4");
    EXPECT_EQ(waking.strWakingMax, "5");
    EXPECT_FALSE(waking.blInquiry);
    EXPECT_EQ(waking.u32LockId, 0u);
    // An element without its end tag is absent.
    EXPECT_EQ(OsUsbParseLockReply("<status>busy").strStatus, "");
}

TEST(UsbLockReply, SavedReplyAndRequestWithoutInquiry)
{
    // The inquiry goes with its tags and all it contains, and the rest stays byte for byte. A text
    // without one comes back unchanged.
    EXPECT_EQ(OsUsbLockSavedReply("<a><status>success</status><reportinquiry><bulkin>1</bulkin></reportinquiry></a>"),
              "<a><status>success</status></a>");
    EXPECT_EQ(OsUsbLockSavedReply("<a>plain</a>"), "<a>plain</a>");
    const std::string request = "<task>\n\t<resourcelock>\n\t\t<userid><![CDATA[u]]></userid>\n"
                                "\t\t<getinquiry>true</getinquiry>\n\t\t<pcid>p</pcid>\n\t</resourcelock>\n</task>\n";
    // The whole line goes, with its tabs and its line end, so no blank line is left between userid
    // and pcid.
    EXPECT_EQ(OsUsbLockWithoutInquiry(request), "<task>\n\t<resourcelock>\n\t\t<userid><![CDATA[u]]></userid>\n"
                                                "\t\t<pcid>p</pcid>\n\t</resourcelock>\n</task>\n");
}

TEST(UsbLockFile, NameOfIdsAndSerialNumberStaysInItsFolder)
{
    struct Case
    {
        int32_t vid;
        int32_t pid;
        const char* serial;
        const char* name;
    };
    // Ids are padded to four hexadecimal digits, so 0x29 and 0x1a give "0029001a". Slashes and
    // backslashes in the serial number become underscores; the dots may stay, since without a
    // separator ".." is only part of a file name.
    for (const Case& c :
         {Case{0x1209, 0x2, "NS000001", "usb12090002NS000001.lock"}, Case{0x29, 0x1a, "", "usb0029001a.lock"},
          Case{0x1209, 0x1, "../../etc/x", "usb12090001.._.._etc_x.lock"},
          Case{0x1209, 0x1, "a\\b", "usb12090001a_b.lock"}})
        EXPECT_EQ(OsUsbLockFileName(c.vid, c.pid, c.serial), c.name) << c.serial;
}

} // namespace
