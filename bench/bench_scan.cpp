// Row "scan": 1,000 images of 1 MiB from the simulated network scanner. Ours: the single-endpoint image manager,
// whose device manager reads each image through the device layer's control call into a file, and the caller's
// getoutput and imageend. Peer: a bare loop that reads the same images from the connection into files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "device/dev_cdevio.h"
#include "os_bench.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "os_test_devscanner.h"
#include "os_test_netscanner.h"

namespace {

// Times 1,000 images taken through the image manager against the same images read straight from
// the connection. main opens and locks one simulated scanner, sets g_scanner and g_devio, and
// hands OursRound and PeerRound to the row, so those globals must be set before either runs. Both
// sides go through ReceiveImage and WriteFile, which leaves the manager's task handling as the
// difference. In OursRound the manager calls DeviceManagerEntry to fetch and store an image,
// ImageAvailable wakes the caller, and the caller then collects the file and ends it.
constexpr int kImages = 1000;
constexpr size_t kImageSize = 1024 * 1024;
const std::string kFolder = "/tmp/bench_scan";

vtxtest::NetScanner* g_scanner = nullptr;
CDevIO* g_devio = nullptr;
std::vector<uint8_t> g_image;
std::vector<uint8_t> g_buffer(kImageSize);
// Images delivered in the current round. OursRound resets it, and DeviceManagerEntry uses it both
// to name files and to know when to stop.
int g_served = 0;

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from the offset reached. A zero
    // or negative result leaves done short of size, which the return value reports as failure.
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0)
            break;
        done += size_t(written);
    }
    ::close(fd);
    return done == size;
}

// Reads one whole image through a transfer function (ours: the device layer's control call; the peer: the
// connection itself).
template <class Read> bool ReceiveImage(Read read)
{
    // The image is sent before the first read, so each call has its own image to wait for.
    g_scanner->Send(vtxtest::kNetImageFront, g_image);
    size_t got = 0;
    // A read may return part of the image; the next one then asks for the rest. Zero bytes means
    // failure, which also keeps the loop from spinning.
    while (got < kImageSize) {
        const size_t chunk = read(g_buffer.data() + got, kImageSize - got);
        if (chunk == 0)
            return false;
        got += chunk;
    }
    // The loop has already proved the length, so comparing the first 64 bytes is a cheap check
    // that the image starts where it should.
    return std::memcmp(g_buffer.data(), g_image.data(), 64) == 0;
}

const char* DeviceManagerEntry(const char* task)
{
    // The caller gets a bare pointer into this string. It outlives the call and stays valid until
    // the same thread calls again.
    thread_local std::string reply;
    const auto answer = [](const char* status, const std::string& file) {
        std::string text = "<task bytes='00000000000000000000' id='00000000000000000001' "
                           "reply='00000000000000000000'>\n\t<reportstatus>\n\t\t<status>";
        text += status;
        text += "</status>\n\t</reportstatus>\n";
        if (!file.empty())
            text += "\t<reportimage>\n\t\t<imagefilename>" + file + "</imagefilename>\n\t</reportimage>\n";
        return text + "</task>\n";
    };
    // A task without getoutput also gets endofoutput, as does each request after the thousandth
    // image.
    if (std::strstr(task, "<getoutput>") == nullptr || g_served >= kImages) {
        reply = answer("endofoutput", "");
        return reply.c_str();
    }
    // A failed control call is turned into zero bytes, the value ReceiveImage takes as failure.
    const bool good = ReceiveImage([](uint8_t* into, size_t size) -> size_t {
        unsigned int returned = 0;
        const EOSSTS status = g_devio->Control(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, into,
                                               static_cast<unsigned int>(size), &returned, 20000);
        return status == OS_STS_SUCCESS ? returned : 0;
    });
    // Eight names are used in turn: image 8 gives 8 % 8 = 0 and writes ours_0.raw again, so the
    // disk holds at most eight of these files.
    const std::string file = kFolder + "/ours_" + std::to_string(g_served % 8) + ".raw";
    if (!good || !WriteFile(file, g_buffer.data(), kImageSize)) {
        reply = answer("fail", "");
        return reply.c_str();
    }
    // Counted once the file is complete, so a failed image does not use up a place among the
    // 1,000.
    ++g_served;
    reply = answer("success", file);
    return reply.c_str();
}

std::mutex g_mutex;
std::condition_variable g_cv;
// Guarded by g_mutex and not reset between rounds; the waiter compares it with an earlier reading,
// so its absolute value does not matter.
int g_available = 0;

int ImageAvailable(const char*, void*)
{
    {
        std::lock_guard lock(g_mutex);
        ++g_available;
    }
    g_cv.notify_all();
    return 0;
}

bool OursRound()
{
    g_served = 0;
    COsXmlTask builder;
    CDevData data(&builder);
    DevWindow* const order = data.GetWindowOrder();
    std::memset(order, 0, sizeof(DevWindow) * kDevWindows);
    std::snprintf(order[0].szWindowId, sizeof order[0].szWindowId, "%s", "front");
    order[0].u32CameraType = DEV_CAMERATYPE_FRONT;
    data.SetImageBufferCount(4);
    CDevImageManagerOneImageEndpoint manager(g_devio);
    manager.Init(&data);
    // Sends the manager's tasks to the function above. It has to be in place before Start.
    manager.GetImpl()->m_pfnDeviceManagerEntry = &DeviceManagerEntry;
    char function[32];
    // RegisterCallback takes the function as text, so the address is printed first.
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&ImageAvailable));
    manager.RegisterCallback("imageavailable", function, "0x0");
    if (manager.Start() != OS_STS_SUCCESS)
        return false;

    int images = 0;
    for (;;) {
        // The count is read before the manager is asked. If seen is 5 and an image is announced
        // between the noimageready reply and the wait, the count is 6 and the wait returns at once
        // instead of missing the signal.
        int seen = 0;
        {
            std::lock_guard lock(g_mutex);
            seen = g_available;
        }
        const std::string reply = manager.GetImageTaskBuffer();
        char status[64] = {};
        COsXml::GetContent(reply.c_str(), "<status>", "</status>", status, sizeof status);
        if (std::strcmp(status, "noimageready") == 0) {
            std::unique_lock lock(g_mutex);
            g_cv.wait_for(lock, std::chrono::seconds(20), [&] { return g_available > seen; });
            // Nothing new within 20 seconds ends the round; the final count then decides whether
            // it failed.
            if (g_available == seen)
                break;
            continue;
        }
        // endofoutput leaves the loop here in the normal case, and so does a fail reply.
        if (std::strcmp(status, "success") != 0)
            break;
        char file[512] = {};
        COsXml::GetContent(reply.c_str(), "<imagefilename>", "</imagefilename>", file, sizeof file);
        struct stat info
        {
        };
        if (::stat(file, &info) != 0 || size_t(info.st_size) != kImageSize)
            break;
        // The file is ended after its size has been checked, because its name will be used again.
        manager.ImageEnd(file);
        ++images;
    }
    manager.Cleanup(false);
    return images == kImages;
}

bool PeerRound(COsUsb* usb)
{
    for (int k = 0; k < kImages; ++k) {
        const bool good = ReceiveImage([usb](uint8_t* into, size_t size) -> size_t {
            uint64_t returned = 0;
            const EOSSTS status = usb->Ioctl(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, into, size, &returned, 20000);
            return status == OS_STS_SUCCESS ? size_t(returned) : 0;
        });
        if (!good || !WriteFile(kFolder + "/peer_" + std::to_string(k % 8) + ".raw", g_buffer.data(), kImageSize))
            return false;
    }
    return true;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    ::mkdir(kFolder.c_str(), 0777);
    g_image.resize(kImageSize);
    // The shifted term changes the pattern from one KiB to the next: offset 0 gives 0 and offset
    // 1024 gives 1. Without it the bytes would repeat every 256.
    for (size_t at = 0; at < kImageSize; ++at)
        g_image[at] = uint8_t(at * 31 + (at >> 10));

    vtxtest::NetScanner scanner;
    vtxtest::NetScannerOptions options;
    options.record = false;
    vtxtest::DevScannerSetup setup;
    int status = 1;
    {
        CDevIO devio;
        COsUsb* const usb = devio.GetUsbDevicePtr();
        // The order matters: the scanner is prepared with setup before setup.open is used, the
        // lock needs the open device, and the row starts once the image connection is up.
        if (usb != nullptr && vtxtest::PrepareNetScanner(scanner, *usb, setup, options) &&
            devio.OpenAndLock(&setup.open) == OS_STS_SUCCESS && devio.LockDevice(5000) == OS_STS_SUCCESS &&
            scanner.WaitOpen(vtxtest::kNetImageFront, 1)) {
            g_scanner = &scanner;
            g_devio = &devio;
            status = vtxbench::Row("scan", 3, {[] { return OursRound(); }}, {[usb] { return PeerRound(usb); }});
        } else {
            std::fprintf(stderr, "scan: the simulated scanner could not be opened\n");
        }
        // Also reached when the open failed. The device is closed before the scanner it talks to
        // is stopped.
        devio.CloseAndUnlockDevice();
    }
    scanner.Stop();
    OsServicesStop();
    return status;
}
