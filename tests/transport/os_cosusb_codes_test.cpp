// The code, pipe and wire tables, and the traffic log written for each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../runtime/os_coslog_fixture.h"
#include "network/os_cosusb_tables.h"
#include "os_services.h"
#include "transport/os_cosusb_trafficlog.h"

namespace {

// Checks the tables that turn a transfer code into its pipe, name and log prefix and a wire number
// into its names, then the traffic log that prints such prefixes. The table tests are plain
// lookups that share nothing. The log tests open a LogFile, call OsUsbTrafficLog and read the file
// back, either as raw text or through Traffic, which cuts the line headers off, with Count to
// number the bytes shown. The debug level has to be set before the call under test, since it
// decides whether and how much is written.
TEST(UsbCodes, EveryCodeHasItsPipeNameAndPrefix)
{
    const struct
    {
        int32_t code;
        EOSUSBPIPE pipe;
        const char* name;
        const char* prefix;
    } cases[] = {
        {OS_USBIOCTL_BULKIN, OS_USBPIPE_BULKIN, "bulkin", "USBBIN:"},
        {OS_USBIOCTL_CONTROL, OS_USBPIPE_CONTROL, "control", "USBCTL:"},
        {OS_USBIOCTL_CANCELIOINTERRUPT, OS_USBPIPE_INTERRUPT, "canceliointerrupt", "USBCIT:"},
        {OS_USBIOCTL_TIMEOUTIMAGEREAR, OS_USBPIPE_IMAGEREAR, "timeoutimagerear", "USBTCR:"},
        {OS_USBIOCTL_SCANBEGIN, OS_USBPIPE_CONTROL, "scanbegin", "USBSBN:"},
        {OS_USBIOCTL_37, OS_USBPIPE_CONTROL, "???", "USB???:"},
        {OS_USBIOCTL_SETMINIMUMDATAXFER, OS_USBPIPE_BULKIN, "setminimumdataxfer", "USBMDX:"},
        {OS_USBIOCTL_BULKINVARIABLE, OS_USBPIPE_BULKIN, "bulkinvariable", "USBXIN:"},
        {OS_USBIOCTL_IMAGEFRONTVARIABLE, OS_USBPIPE_IMAGEFRONT, "imagefrontvariable", "USBXMF:"},
        {OS_USBIOCTL_IMAGEREARVARIABLE, OS_USBPIPE_IMAGEREAR, "imagerearvariable", "USBXMR:"},
        // The manager cancels touch the manager pipes, never a lock pipe.
        {OS_USBIOCTL_CANCELIOMGRIN, OS_USBPIPE_MGRIN, "canceliomgrin", "USBCMI:"},
        {OS_USBIOCTL_CANCELIOMGROUT, OS_USBPIPE_MGROUT, "canceliomgrout", "USBCMO:"},
        {OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT, OS_USBPIPE_BULKOUTINTERRUPT, "canceliobulkoutinterrupt", "USBCKI:"},
    };
    // Each row is looked up with the second argument false, the case without lock pipes. The code
    // is added to every message because the rows share these three lines and a failure would not
    // show which row it was.
    for (const auto& c : cases) {
        EXPECT_EQ(OsUsbPipeOfIoctl(c.code, false), c.pipe) << c.code;
        EXPECT_STREQ(OsUsbIoctlName(c.code), c.name) << c.code;
        EXPECT_STREQ(OsUsbIoctlPrefix(c.code), c.prefix) << c.code;
    }
    EXPECT_EQ(OS_USBIOCTL_SCANBEGIN, 34);
    // The table entry at the index of the last code has to be the end marker. A code added without
    // its table row, or a row without its code, shifts the marker and shows here.
    EXPECT_EQ(s_aosusblookupusbpipe[OS_USBIOCTL_LAST], OS_USBPIPE_LAST);
    EXPECT_EQ(OsUsbPipeOfIoctl(OS_USBIOCTL_UNDEFINED, false), OS_USBPIPE_UNDEFINED);
    // The end marker is in the table but is not handed out as a pipe: the last code gives the
    // undefined pipe, just like the undefined code and a negative one.
    EXPECT_EQ(OsUsbPipeOfIoctl(OS_USBIOCTL_LAST, false), OS_USBPIPE_UNDEFINED);
    EXPECT_EQ(OsUsbPipeOfIoctl(-1, false), OS_USBPIPE_UNDEFINED);
    EXPECT_STREQ(OsUsbIoctlName(99), "???");
    // Lock pipes move the interrupt codes onto the bulk-interrupt pipe, nothing else.
    EXPECT_EQ(OsUsbPipeOfIoctl(OS_USBIOCTL_INTERRUPT, true), OS_USBPIPE_BULKINTERRUPT);
    EXPECT_EQ(OsUsbPipeOfIoctl(OS_USBIOCTL_TIMEOUTINTERRUPT, true), OS_USBPIPE_BULKINTERRUPT);
    EXPECT_EQ(OsUsbPipeOfIoctl(OS_USBIOCTL_BULKIN, true), OS_USBPIPE_BULKIN);
}

TEST(UsbCodes, WireNamesAndSets)
{
    EXPECT_STREQ(OsUsbWireName(OS_USBWIRE_USB), "OS_USBWIRE_USB");
    // A wire number without a name of its own, but inside the table, gives the prefix and the
    // number. 32 lies past the end and gives question marks instead.
    EXPECT_STREQ(OsUsbWireName(3), "OS_USBWIRE_3");
    EXPECT_STREQ(OsUsbWireName(OS_USBWIRE_1394), "OS_USBPIPE_1394");
    EXPECT_STREQ(OsUsbWireName(OS_USBWIRE_STATICIP), "OS_USBPIPE_STATICIP");
    EXPECT_STREQ(OsUsbWireName(OS_USBWIRE_LAST), "OS_USBPIPE_LAST");
    EXPECT_STREQ(OsUsbWireName(32), "???");
    EXPECT_STREQ(OsUsbWireFriendlyName(OS_USBWIRE_WIFI), "wifi");
    EXPECT_STREQ(OsUsbWireFriendlyName(12), "12");
    // The loop goes one past bit 31 on purpose: wire 32 must be neither a network nor a USB-like
    // wire. The comparison with 32 stands before the shift because shifting a 32-bit mask by 32 is
    // undefined in C++.
    for (int32_t wire = 0; wire <= 32; ++wire) {
        EXPECT_EQ(OsUsbWireIsNetwork(wire), wire < 32 && ((OS_USBWIRE_MASK_NETWORK >> wire) & 1) != 0) << wire;
        EXPECT_EQ(OsUsbWireIsUsbLike(wire), wire < 32 && ((OS_USBWIRE_MASK_USBLIKE >> wire) & 1) != 0) << wire;
    }
    EXPECT_STREQ(s_aosusblookuppipe[OS_USBPIPE_BULKOUTINTERRUPT], "OS_USBPIPE_BULKOUTINTERRUPT");
    EXPECT_STREQ(s_aosusblookuppipeflags[10].szName, "OS_USBPIPEFLAGS_LAST");
    EXPECT_EQ(s_aosusblookuppipeflags[10].u32Value, 0x101u);
}

// Returns the log lines without their headers, so that a test can compare a whole line. The cut is
// made four characters from the first " V" on: a line ending in " V1 USBGET: de" gives "USBGET:
// de". Lines without that mark, or with nothing behind the cut, are left out.
std::vector<std::string> Traffic(const vtxtest::LogFile& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find(" V");
        if (at != std::string::npos && line.size() > at + 4)
            lines.push_back(line.substr(at + 4));
    }
    return lines;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". The text " 5a 5a" holds " 5a" twice, one hit for each dumped byte.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(UsbTrafficLog, ArgumentsCommandAndDataLines)
{
    vtxtest::LogFile log(1);
    log.Log().SetDebugLevel(1);
    const uint8_t command[] = {0x1b, 0xa8, 0x00};
    const uint8_t data[] = {0xde, 0xad, 0xbe, 0xef};
    OsUsbTrafficLog(OS_USBSTYLE_ARGSDATA, OS_USBIOCTL_BULKOUT, command, sizeof command, data, sizeof data, nullptr,
                    3000, 500);
    // The returned length wins over the buffer length: 2 of the 4 bytes count, so the line
    // expected below is "USBGET: de ad". With a null pointer, as in the control calls, the full 4
    // bytes are shown.
    size_t returned = 2;
    OsUsbTrafficLog(OS_USBSTYLE_RESULT, OS_USBIOCTL_BULKIN, nullptr, 0, data, sizeof data, &returned, 100, 200);
    // A control transfer's direction comes from its setup packet; an out one shows no data afterwards.
    const uint8_t setupIn[8] = {0xc0, 1, 0, 0, 0, 0, 4, 0};
    // The top bit of a setup packet's first byte is the direction. 0xc0 has it set, which means
    // device to host, and 0x40 has it clear, which means host to device.
    const uint8_t setupOut[8] = {0x40, 1, 0, 0, 0, 0, 4, 0};
    OsUsbTrafficLog(OS_USBSTYLE_RESULT, OS_USBIOCTL_CONTROL, setupIn, 8, data, sizeof data, nullptr, 0, 0);
    OsUsbTrafficLog(OS_USBSTYLE_RESULT, OS_USBIOCTL_CONTROL, setupOut, 8, data, sizeof data, nullptr, 0, 0);
    // A control call without a setup packet has no direction to read. It must still log its
    // arguments, with a note about the null pointer.
    OsUsbTrafficLog(OS_USBSTYLE_ARGSDATA, OS_USBIOCTL_CONTROL, nullptr, 0, data, sizeof data, nullptr, 0, 0);
    const std::vector<std::string> lines = Traffic(log);
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    const std::string text = log.Text();
    // The argument line prints the buffers' addresses, which differ from run to run, so the pieces
    // around them are looked for one by one.
    EXPECT_NE(text.find("USBARG: ioctl:bulkout cmd:"), std::string::npos);
    EXPECT_NE(text.find("/3 data:"), std::string::npos);
    EXPECT_NE(text.find("/4 timeout:3000/500"), std::string::npos);
    // In style 3 the data line continues the command line.
    EXPECT_TRUE(has("USBBOU: 1b a8 00")) << text;
    EXPECT_TRUE(has("USBBOU: 1b a8 00USBPUT: de ad be ef")) << text;
    EXPECT_TRUE(has("USBGET: de ad")) << text;
    EXPECT_TRUE(has("USBCIN: de ad be ef")) << text;
    EXPECT_EQ(Count(text, "USBCOU:"), 0u);
    EXPECT_NE(text.find("usb>>> posusbcontrol is null..."), std::string::npos);
    // Only the plain transfer codes show their pipe's time-out.
    EXPECT_NE(text.find("ioctl:control cmd:(nil)/0 data:"), std::string::npos) << text;
    EXPECT_NE(text.find("/4 timeout:-1/0"), std::string::npos);
}

TEST(UsbTrafficLog, NothingWithoutLengthsOrDebugLevel)
{
    {
        vtxtest::LogFile log(1);
        log.Log().SetDebugLevel(1);
        // A new log may already hold lines of its own, so the test compares the count before and
        // after the call instead of expecting zero.
        const size_t before = log.Lines().size();
        OsUsbTrafficLog(OS_USBSTYLE_ARGS, OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, nullptr, 0, 0);
        EXPECT_EQ(log.Lines().size(), before);
    }
    {
        // Here the level stays at 0. The call has a command byte to show, so a missing line can
        // come from the level alone.
        vtxtest::LogFile log(0);
        const uint8_t command[] = {1};
        OsUsbTrafficLog(OS_USBSTYLE_ARGS, OS_USBIOCTL_BULKIN, command, 1, nullptr, 0, nullptr, 0, 0);
        EXPECT_FALSE(log.Contains("USBARG"));
    }
}

TEST(UsbTrafficLog, LineLengthFollowsLevelAndDisplayLength)
{
    // Far more bytes than the display length, and each prints as " 5a", which makes the shown
    // bytes easy to count.
    std::vector<uint8_t> data(20000, 0x5a);
    // The display length is a setting.
    OsServicesStart(nullptr, false, nullptr);
    {
        // The default display length is 512 bytes: a large read shows that many, past 4096 characters' worth
        // only when the display length asks for it.
        vtxtest::LogFile log(1);
        log.Log().SetDebugLevel(1);
        OsUsbTrafficLog(OS_USBSTYLE_RESULT, OS_USBIOCTL_BULKIN, nullptr, 0, data.data(), data.size(), nullptr, 0, 0);
        // Only the data lines count: the new file's header may hold the same characters by chance.
        size_t shown = 0;
        for (const std::string& line : Traffic(log)) {
            if (line.starts_with("USBGET:"))
                shown += Count(line, " 5a");
        }
        const int32_t display = log.Log().DisplayLength();
        // With a display length of 0 the comparison below would pass on an empty log.
        ASSERT_GT(display, 0);
        EXPECT_EQ(shown, size_t(display));
    }
    {
        vtxtest::LogFile log(2048);
        log.Log().SetDebugLevel(2048);
        // At this level a dump is cut to one short line, however long the buffer is. The two calls
        // therefore give exactly two dump lines.
        OsUsbTrafficLog(OS_USBSTYLE_RESULT, OS_USBIOCTL_BULKIN, nullptr, 0, data.data(), data.size(), nullptr, 0, 0);
        const uint8_t command[64] = {};
        OsUsbTrafficLog(OS_USBSTYLE_ARGS, OS_USBIOCTL_BULKIN, command, sizeof command, nullptr, 0, nullptr, 0, 0);
        size_t dumps = 0;
        for (const std::string& line : Traffic(log)) {
            if (line.starts_with("USBGET:") || line.starts_with("USBBIN:")) {
                ++dumps;
                EXPECT_LE(line.size(), 128u) << line;
            }
            // A command shows 38 of its bytes in a short line.
            if (line.starts_with("USBBIN:")) {
                // The prefix takes 7 characters and each byte 3, so 38 bytes make 7 + 114 = 121
                // characters, within the 128 checked above. The other 26 of the 64 bytes are not
                // shown.
                EXPECT_EQ(Count(line, " 00"), 38u) << line;
            }
        }
        EXPECT_EQ(dumps, 2u);
    }
    OsServicesStop();
}

} // namespace
