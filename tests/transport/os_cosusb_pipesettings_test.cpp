// The pipe settings that the network and the USB path answer alike: the retry setting kept and handed back, the
// sizes they refuse, and the refusals logged under the path's own file, which log filters match.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_netconnection.h"
#include "os_test_netscanner.h"
#include "os_test_openusb.h"
#include "os_test_sandbox.h"
#include "transport/os_cosusb_impl.h"

namespace {

// The log line that carries the text, or "" when there is none.
std::string LogLineWith(const std::string& text)
{
    char path[512] = {};
    // The log file is read through a stream of its own, so lines the logger still holds have to
    // reach the file first.
    g_poslog->Flush();
    if (g_poslog->GetLogFile(path, sizeof path) != OS_STS_SUCCESS)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        // The loop does not stop at a match, so the latest line with the text wins over older
        // ones.
        if (line.find(text) != std::string::npos)
            found = line;
    }
    return found;
}

// One Ioctl call that must fail and the log text it must leave. A size of 0 makes ExpectRefusals
// pass a null pointer for that side.
struct Refusal
{
    EOSUSBIOCTL code;
    uint64_t command; // bytes of the command value, 0 for none
    uint64_t data;    // bytes of room for the answer, 0 for none
    const char* message;
};

// Each entry gives a size on one side only, and its message ends in that size: 3 command bytes end
// in "...3". Four bytes suit a time-out but are refused for a retry setting, which takes two
// 32-bit values.
const Refusal kRefusals[] = {
    {OS_USBIOCTL_TIMEOUTBULKIN, 3, 0, "usb>>> timeout command value must be exactly four bytes in size...3"},
    {OS_USBIOCTL_TIMEOUTBULKOUT, 0, 8, "usb>>> timeout data return must be exactly four bytes in size...8"},
    {OS_USBIOCTL_RETRYBULKIN, 4, 0, "usb>>> retry command value must be exactly eight bytes in size...4"},
    {OS_USBIOCTL_RETRYBULKOUT, 0, 5, "usb>>> retry data return must be exactly eight bytes in size...5"},
    {OS_USBIOCTL_GETCHUNKSIZEBULKIN, 0, 2, "usb>>> getchunksize data return must be 4 or 8 bytes in size...2"},
};

// Each refusal fails and is logged under the given module, the base name of its file.
void ExpectRefusals(COsUsb& usb, const char* module)
{
    for (const Refusal& r : kRefusals) {
        // Both buffers are larger than the largest size in the table, 8, so a call that went ahead
        // instead of refusing would stay inside them.
        uint8_t command[16] = {};
        uint8_t data[16] = {};
        uint64_t got = 0;
        EXPECT_EQ(usb.Ioctl(r.code, r.command != 0 ? command : nullptr, r.command, r.data != 0 ? data : nullptr, r.data,
                            &got, 0),
                  OS_STS_FAIL)
            << r.message;
        const std::string line = LogLineWith(r.message);
        // A missing line ends this helper, since the module check below needs the line; the
        // entries after it are then not tried.
        ASSERT_FALSE(line.empty()) << r.message;
        // The spaces on both sides make the module match as a whole word: a longer module name
        // that merely begins with it does not count.
        EXPECT_NE(line.find(std::string(" ") + module + " "), std::string::npos) << line;
    }
}

// The retry setting is kept per pipe and handed back; no command value clears it.
void ExpectRetryKept(COsUsb& usb)
{
    int32_t setting[2] = {3, 700};
    // Neither expected value is -1, so the checks below show that the answer was really written.
    int32_t back[2] = {-1, -1};
    uint64_t got = 0;
    // Set and read back in one call: the answer is the new pair {3, 700}. The time-out codes
    // differ here, as their answer is the value before the call.
    ASSERT_EQ(usb.Ioctl(OS_USBIOCTL_RETRYBULKIN, setting, sizeof setting, back, sizeof back, &got, 0), OS_STS_SUCCESS);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[1], 700);
    EXPECT_EQ(got, sizeof back);
    // The array still holds {3, 700} from the call above, so the zeros must come from this answer.
    ASSERT_EQ(usb.Ioctl(OS_USBIOCTL_RETRYBULKIN, nullptr, 0, back, sizeof back, &got, 0), OS_STS_SUCCESS);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 0);
}

// The time-out a code gives its pipe when it has no command value, read back by the next setting.
uint32_t DefaultTimeoutOf(COsUsb& usb, EOSUSBIOCTL code)
{
    uint64_t got = 0;
    // With neither value nor answer, this call only puts the default in force.
    EXPECT_EQ(usb.Ioctl(code, nullptr, 0, nullptr, 0, &got, 0), OS_STS_SUCCESS) << code;
    uint32_t next = 1234;
    uint32_t previous = 0;
    // The answer is the time-out that was in force until this call, which is the default set
    // above. The pipe is left at 1234, so a later default cannot pass by being a leftover.
    EXPECT_EQ(usb.Ioctl(code, &next, sizeof next, &previous, sizeof previous, &got, 0), OS_STS_SUCCESS) << code;
    return previous;
}

class PipeSettingsNetwork : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override
    {
        // The connection goes first, while the scanner it talks to and the services are still
        // running.
        m_connection = {};
        m_scanner.Stop();
        OsServicesStop();
    }

    COsUsb& Open()
    {
        vtxtest::NetScannerOptions options;
        options.inquiry = {"bulkin", "bulkout", "control", "interrupt"};
        // Fatal assertions need a function that returns void. Failures here are therefore only
        // recorded, and each test checks the connection itself before it goes on.
        EXPECT_TRUE(m_scanner.Start(options));
        // Starts as a failure, so an open that never sets the status is noticed.
        EOSSTS status = OS_STS_FAIL;
        m_connection = vtxtest::OpenNetConnection(m_scanner, true, &status);
        EXPECT_EQ(status, OS_STS_SUCCESS);
        return *m_connection.usb;
    }

    // Declared before the connection and so destroyed after it, in the same order as in TearDown.
    vtxtest::NetScanner m_scanner;
    vtxtest::NetConnection m_connection;
};

TEST_F(PipeSettingsNetwork, RetryIsKeptAndItsTimeIsTheLockTimeout)
{
    COsUsb& usb = Open();
    ASSERT_NE(m_connection.usb, nullptr);
    ExpectRetryKept(usb);
    int32_t setting[2] = {2, 1500};
    uint64_t got = 0;
    ASSERT_EQ(usb.Ioctl(OS_USBIOCTL_RETRYBULKOUT, setting, sizeof setting, nullptr, 0, &got, 0), OS_STS_SUCCESS);
    // SetTimeout answers the time-out it replaces. Asked on the control pipe, it gives the 1500
    // that came with the bulk-out retry setting, so that time reaches beyond the pipe it was set
    // for.
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_CONTROL, 9000), 1500u);
}

TEST_F(PipeSettingsNetwork, WithoutAValueEachPipeGetsItsConfiguredTimeout)
{
    COsUsb& usb = Open();
    ASSERT_NE(m_connection.usb, nullptr);
    // The three values differ, so a pipe that takes its time-out from the wrong setting shows up.
    // They are set after the open, which means the settings must be looked up when the Ioctl runs,
    // not when the connection is made.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTBULKOUTWRITE, "7001", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD, "7002", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD, "7003", false);
    const struct
    {
        EOSUSBIOCTL code;
        uint32_t expected;
    } cases[] = {
        {OS_USBIOCTL_TIMEOUTBULKOUT, 7001u},    {OS_USBIOCTL_TIMEOUTCONTROL, 7002u},
        {OS_USBIOCTL_TIMEOUTINTERRUPT, 7002u},  {OS_USBIOCTL_TIMEOUTBULKIN, 7003u},
        {OS_USBIOCTL_TIMEOUTIMAGEFRONT, 7003u}, {OS_USBIOCTL_TIMEOUTIMAGEREAR, 7003u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultTimeoutOf(usb, c.code), c.expected) << c.code;
    // A cleared retry setting gives its pipe the lock-read time-out.
    uint64_t got = 0;
    ASSERT_EQ(usb.Ioctl(OS_USBIOCTL_RETRYBULKIN, nullptr, 0, nullptr, 0, &got, 0), OS_STS_SUCCESS);
    // The loop left bulk-in at 1234 and its own default is 7003, so 7002 can only come from the
    // cleared retry setting.
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_BULKIN, 9000), 7002u);
}

TEST_F(PipeSettingsNetwork, RefusalsAreLoggedUnderTheSocketPath)
{
    COsUsb& usb = Open();
    ASSERT_NE(m_connection.usb, nullptr);
    ExpectRefusals(usb, "os_cosusb_socket");
}

class PipeSettingsUsb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "0", false);
        ASSERT_TRUE(m_bus.Install());
        const uint64_t scanner = m_bus.Add(0x1209, 0x0001, "S0001", false);
        m_usb = std::make_unique<COsUsb>();
        ASSERT_EQ(m_usb->Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
        OsUsbFind& found = m_record.osusbfind;
        found.eosusbwire = OS_USBWIRE_USB;
        std::strcpy(found.szGroup, "models");
        found.lVid = 0x1209;
        found.lPid = 0x0001;
        found.eosusbversion = OS_USBVERSION_20;
        // The id that the bus gave the added device ties this record to it; the vendor and product
        // ids match those passed to Add.
        m_record.u64OpenusbDevId = scanner;
        // The state keeps a plain pointer to the fixture's record, so the record must outlive the
        // connection.
        m_usb->GetImpl()->State()->posusbinfo = &m_record;
        OsUsbOpen open{};
        open.pvHandle = &m_record;
        open.osusbfind = m_record.osusbfind;
        open.u8Configuration = 1;
        open.aosusbopenpipe[0].eosusbpipe = OS_USBPIPE_BULKIN;
        open.aosusbopenpipe[0].u8Endpoint = 2;
        open.aosusbopenpipe[1].eosusbpipe = OS_USBPIPE_BULKOUT;
        // Both pipes use endpoint number 2: USB tells endpoints of the same number apart by their
        // direction.
        open.aosusbopenpipe[1].u8Endpoint = 2;
        ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    }
    void TearDown() override
    {
        // Dropped here because the members are destroyed in reverse order: m_record would go
        // before m_usb, whose state points to it. The services must also still be running.
        m_usb.reset();
        OsServicesStop();
    }

    vtxtest::OpenusbStandin m_bus;
    std::unique_ptr<COsUsb> m_usb;
    OsUsbInfo m_record{};
};

TEST_F(PipeSettingsUsb, DefaultTimeoutAndControlChunkAreTheUsbPathsOwn)
{
    // No time-out is configured in this test, and all three pipes answer the same 120000, unlike
    // the network path with its setting per kind of pipe.
    for (const EOSUSBIOCTL code : {OS_USBIOCTL_TIMEOUTBULKIN, OS_USBIOCTL_TIMEOUTBULKOUT, OS_USBIOCTL_TIMEOUTCONTROL})
        EXPECT_EQ(DefaultTimeoutOf(*m_usb, code), 120000u) << code;
    // The control chunk is what the device's own control endpoint takes, not the network's fixed size.
    m_usb->GetImpl()->Info()->u32MaxCtrlXfer = 777;
    uint32_t answer = 0;
    uint64_t got = 0;
    // Four bytes is one of the two answer sizes this family of codes takes; the refusal table
    // tries 2.
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZECONTROL, nullptr, 0, &answer, sizeof answer, &got, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(answer, 777u);
    EXPECT_EQ(got, sizeof answer);
}

TEST_F(PipeSettingsUsb, RetryIsKeptAndRefusalsAreLoggedUnderTheUsbPath)
{
    ExpectRetryKept(*m_usb);
    // The same table of calls as on the network path; only the module in the log line differs.
    ExpectRefusals(*m_usb, "os_cosusb_usb_ioctl");
}

} // namespace
