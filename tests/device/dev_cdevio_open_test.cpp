// Opening, control and closing against the simulated network scanner: the image pipes' time-outs, transfers
// through Control, the device lock by code, and a close while a transfer is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "device/dev_cdevio.h"
#include <fstream>
#include <sstream>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevio_impl.h"
#include "os_cosxml.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "os_test_sandbox.h"
#include "os_test_devscanner.h"
#include "os_test_netscanner.h"

namespace {

class DevIOOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        m_io = std::make_unique<CDevIO>();
        COsUsb* const usb = m_io->GetUsbDevicePtr();
        ASSERT_NE(usb, nullptr);
        ASSERT_TRUE(vtxtest::PrepareNetScanner(m_scanner, *usb, m_setup));
    }
    void TearDown() override
    {
        m_io.reset();
        m_scanner.Stop();
        OsServicesStop();
    }

    // The device lock that the caller's resourcelock takes; a network scanner connects its data pipes with it.
    EOSSTS Lock()
    {
        uint32_t timeout = 5000;
        unsigned char out[4];
        std::memcpy(out, &timeout, sizeof out);
        return m_io->Control(OS_USBIOCTL_35, nullptr, 0, out, sizeof out, nullptr, 0);
    }

    unsigned int Users()
    {
        CDevIOBlock* const block = m_io->GetImpl();
        std::lock_guard lock(block->mtxUsers);
        return block->uUsers;
    }

    vtxtest::NetScanner m_scanner;
    vtxtest::DevScannerSetup m_setup;
    std::unique_ptr<CDevIO> m_io;
};

TEST_F(DevIOOpen, AnOpenScannerTakesLongImageTimeoutsAndPassesTransfers)
{
    ASSERT_EQ(m_io->OpenAndLock(&m_setup.open), OS_STS_SUCCESS);
    COsUsb* const usb = m_io->GetUsbDevicePtr();
    EXPECT_EQ(usb->SetTimeout(OS_USBPIPE_IMAGEFRONT, 360000), 360000u);
    EXPECT_EQ(usb->SetTimeout(OS_USBPIPE_IMAGEREAR, 360000), 360000u);

    ASSERT_EQ(Lock(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_scanner.WaitOpen(vtxtest::kNetImageFront, 1));
    std::vector<uint8_t> image(4096);
    for (size_t at = 0; at < image.size(); ++at)
        image[at] = uint8_t(at * 13);
    m_scanner.Send(vtxtest::kNetImageFront, image);
    std::vector<uint8_t> got(8192);
    unsigned int returned = 0;
    ASSERT_EQ(m_io->Control(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, got.data(), static_cast<unsigned int>(got.size()),
                            &returned, 10000),
              OS_STS_SUCCESS);
    ASSERT_EQ(returned, image.size());
    got.resize(returned);
    EXPECT_EQ(got, image);
}

TEST_F(DevIOOpen, TheLockCodesTakeAndReleaseTheDeviceLock)
{
    ASSERT_EQ(m_io->OpenAndLock(&m_setup.open), OS_STS_SUCCESS);
    EXPECT_FALSE(m_io->IsDeviceLocked());
    ASSERT_EQ(Lock(), OS_STS_SUCCESS);
    EXPECT_TRUE(m_io->IsDeviceLocked());
    EXPECT_TRUE(m_scanner.LockHeld());
    EXPECT_EQ(m_io->Control(OS_USBIOCTL_36, nullptr, 0, nullptr, 0, nullptr, 0), OS_STS_SUCCESS);
    EXPECT_FALSE(m_io->IsDeviceLocked());
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
}

TEST_F(DevIOOpen, ACloseWaitsForARunningControlCallBeforeDeletingTheConnection)
{
    ASSERT_EQ(m_io->OpenAndLock(&m_setup.open), OS_STS_SUCCESS);
    ASSERT_EQ(Lock(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_scanner.WaitOpen(vtxtest::kNetImageFront, 1));
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(1024);
        unsigned int returned = 0;
        // Nothing is sent: the read waits until the close cancels it.
        status = m_io->Control(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, buffer.data(), 1024, &returned, 60000);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Users() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Users(), 1u);
    const auto begun = std::chrono::steady_clock::now();
    m_io->CloseAndUnlockDevice();
    EXPECT_TRUE(done.load()); // the close returned only after the read did
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    reader.join();
    EXPECT_NE(status.load(), OS_STS_SUCCESS);
    EXPECT_EQ(m_io->GetImpl()->posusb, nullptr);
    // A later call finds no connection rather than a deleted one.
    unsigned int returned = 0;
    unsigned char buffer[16];
    EXPECT_EQ(m_io->Control(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, buffer, sizeof buffer, &returned, 100), OS_STS_FAIL);
}

TEST_F(DevIOOpen, GetoutputAnswersDisconnectOnceTheScannerIsGone)
{
    ASSERT_EQ(m_io->OpenAndLock(&m_setup.open), OS_STS_SUCCESS);
    CDevImageManagerOneImageEndpoint manager(m_io.get());
    char status[64] = {};
    COsXml::GetContent(manager.GetImageTaskBuffer(), "<status>", "</status>", status, sizeof status);
    EXPECT_STREQ(status, "fail"); // connected, but no scan
    m_setup.info->osusbfind.eosusbconnection = OS_USBCONNECTION_DISCONNECTED;
    COsXml::GetContent(manager.GetImageTaskBuffer(), "<status>", "</status>", status, sizeof status);
    EXPECT_STREQ(status, "disconnect");
}

TEST_F(DevIOOpen, ASessionOpensWithTheModelsPipesAndTheNextSearchesAgain)
{
    // The model's device configuration as the build makes it.
    std::ifstream in(vtxtest::BuildDir() + "/resources/DEVICECONFIG");
    std::stringstream text;
    text << in.rdbuf();
    const std::string config = text.str();
    CDeviceConfig table;
    ASSERT_EQ(table.Load(DC_LOADTYPE_TEXT, config.c_str(), "common"), OS_STS_SUCCESS);
    COsXmlTask builder;
    CDevData data(&builder);
    data.SetResourceModel("Vantrel Beta");
    data.SetResourceDeviceFilename("net0");

    // As the search leaves it: the found scanner and open settings without pipes.
    CDevIOBlock* const block = m_io->GetImpl();
    block->pdeviceconfig = &table;
    block->pdevdata = &data;
    block->osusbopen = m_setup.open;
    for (OsUsbOpenPipe& pipe : block->osusbopen.aosusbopenpipe)
        pipe = {};
    block->osusbfindDevice = m_setup.open.osusbfind;
    block->blFound = true;

    ASSERT_EQ(m_io->OpenAndLockDevice(), OS_STS_SUCCESS);
    EXPECT_EQ(m_io->OpenAndLockDevice(), OS_STS_FAIL); // already open
    EXPECT_STREQ(data.GetModelName(), "Vantrel Beta");
    EXPECT_EQ(block->osusbopen.u8Session, 1);
    EXPECT_STREQ(block->osusbopen.szSessionModel, "Vantrel Beta");
    EXPECT_STREQ(block->osusbopen.szSessionDeviceFileShort, "net0");
    EXPECT_EQ(block->osusbopen.aosusbopenpipe[0].eosusbpipe, OS_USBPIPE_LOCKIN);

    ASSERT_EQ(Lock(), OS_STS_SUCCESS);
    ASSERT_TRUE(m_scanner.WaitOpen(vtxtest::kNetBulkIn, 1));
    const std::vector<uint8_t> message = {1, 2, 3, 4, 5};
    m_scanner.Send(vtxtest::kNetBulkIn, message);
    std::vector<uint8_t> got(64);
    unsigned int returned = 0;
    ASSERT_EQ(m_io->Control(OS_USBIOCTL_BULKIN, nullptr, 0, got.data(), 64, &returned, 10000), OS_STS_SUCCESS);
    got.resize(returned);
    EXPECT_EQ(got, message);

    m_io->CloseAndUnlockDevice();
    EXPECT_EQ(block->posusb, nullptr);
    EXPECT_FALSE(block->blFound);
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
    block->pdeviceconfig = nullptr;
    block->pdevdata = nullptr;
}

} // namespace
