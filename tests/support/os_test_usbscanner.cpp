// The simulated USB scanner: configfs makes the gadget, FunctionFS carries its endpoints, and one thread serves
// endpoint 0 and each endpoint file. Blocking endpoint I/O is ended by a signal with an empty handler.
#include "os_test_usbscanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace vtxtest {

namespace {

// Builds a USB gadget on a dummy controller of the same machine and plays the device side of its
// endpoints. Start makes the gadget, opens its endpoint files, starts the workers and only then
// binds it to the controller, because the bind waits for an event that a worker has to read. From
// then on the public methods and the workers meet in State: Send fills queues that ServeIn
// empties, ServeOut fills the records that the Received and Wait methods look at, and one mutex
// and one condition variable cover them. Stop undoes it all in reverse.
constexpr const char* kConfigfs = "/sys/kernel/config/usb_gadget";
constexpr size_t kEndpoints = 8;
constexpr size_t kMaxWrite = 65536;
// A budget of this value means no limit and is not counted down.
constexpr size_t kUnlimited = SIZE_MAX;
constexpr int kEnumerateMs = 30000;

// Endpoints in descriptor order. The dummy controller numbers each endpoint by the hardware endpoint it is given,
// in its list order (in: 1, 6, 11, 2; out: 2, 7, 12, 1), so this order yields the addresses below; two unused
// endpoints take up 11 in and 12 out. No hardware endpoint can give a bulk pair 3, so the bulk-interrupt pair of
// the built-in configuration's endpoint 3 sits at 6 in and 7 out.
struct Endpoint
{
    uint8_t address;
    // Zero marks an endpoint that only takes up a place: its file is not opened and no worker
    // serves it.
    int pipe;
};
// The index in this table is the slot used throughout, and slot n belongs to the FunctionFS file
// ep(n + 1): kUsbBulkIn is slot 6, so its file is ep7, although its address is 2 in.
constexpr Endpoint kLayout[kEndpoints] = {{USB_DIR_IN | 1, kUsbLockIn},
                                          {USB_DIR_OUT | 2, kUsbBulkOut},
                                          {USB_DIR_IN | 6, kUsbBulkInterrupt},
                                          {USB_DIR_OUT | 7, kUsbBulkOutInterrupt},
                                          {USB_DIR_IN | 11, 0},
                                          {USB_DIR_OUT | 12, 0},
                                          {USB_DIR_IN | 2, kUsbBulkIn},
                                          {USB_DIR_OUT | 1, kUsbLockOut}};

int SlotOfPipe(int pipe)
{
    // Without this test, pipe 0 would match the first unused endpoint of the table.
    if (pipe == 0)
        return -1;
    for (size_t slot = 0; slot < kEndpoints; ++slot) {
        if (kLayout[slot].pipe == pipe)
            return int(slot);
    }
    return -1;
}

// Packed because the bytes go to the kernel just as they lie in memory. The endpoint type without
// the audio fields is 7 bytes long, so a block is 9 + 8 * 7 = 65 bytes.
struct [[gnu::packed]] Interface
{
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio endpoints[kEndpoints];
};

struct [[gnu::packed]] Descriptors
{
    usb_functionfs_descs_head_v2 head;
    // Counts descriptors, not endpoints: the interface and its eight endpoints make 9 for each
    // speed.
    __le32 fullSpeedCount;
    __le32 highSpeedCount;
    Interface fullSpeed;
    Interface highSpeed;
};

// One block for one speed: bulk packets are 64 bytes at full speed and 512 at high speed. Each
// endpoint is declared as bulk, also those that serve the interrupt pipes.
Interface WithPacketSize(uint16_t size)
{
    Interface block{};
    block.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, kEndpoints, USB_CLASS_VENDOR_SPEC, 0, 0, 0};
    for (size_t slot = 0; slot < kEndpoints; ++slot)
        block.endpoints[slot] = {
            USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, kLayout[slot].address, USB_ENDPOINT_XFER_BULK, size, 0};
    return block;
}

// The first step that failed, for the message of a failed start.
thread_local std::string t_failed;

// Passes ok through, so that it can stand inside a chain of conditions. Only the first failure is
// kept, since later ones tend to follow from it; errno has to be still that of the failed call.
bool Step(bool ok, const std::string& what)
{
    if (!ok && t_failed.empty())
        t_failed = what + ": " + std::strerror(errno);
    return ok;
}

bool WriteText(const std::string& path, const std::string& text)
{
    // Opened without O_CREAT: configfs makes the attribute files itself, so a missing one is a
    // failure and not a file to create. The value goes out in a single write, which the kernel
    // takes as the whole value.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Step(false, path);
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return Step(ok, path);
}

// The first line without its newline, or empty if the file cannot be read. A device that vanishes
// during a look at sysfs therefore just fails to match.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// Four digits, as sysfs prints ids: 0x12 becomes "0x0012", and FindHostDevice cuts off the "0x" to
// compare.
std::string Hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xffff);
    return text;
}

// The condition is tested before the clock, so it is tried at least once even with a time of 0.
// Conditions here may take the state's mutex, so the caller must not hold it.
bool WaitFor(int ms, const auto& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The signal that ends blocking endpoint I/O; its handler does nothing, and it is installed without SA_RESTART.
int WakeSignal()
{
    // A static initializer runs once, even when several threads call this at the same time.
    static const int signal = [] {
        const int chosen = SIGRTMIN + 7;
        struct sigaction action
        {
        };
        // An empty handler rather than SIG_IGN: an ignored signal would not interrupt a blocking
        // read or write with EINTR.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(chosen, &action, nullptr);
        return chosen;
    }();
    return signal;
}

} // namespace

// All that the public class stands for. The mutex guards the fields declared after it while
// workers run. The descriptors in ep0 and fds need no lock, because they are set before the
// workers start and closed after they are joined.
struct UsbScanner::State
{
    UsbScannerOptions options;
    std::string name;       // gadget folder and FunctionFS instance
    std::string gadget;     // configfs folder
    std::string mountPoint; // FunctionFS
    bool mounted = false;
    int ep0 = -1;
    int fds[kEndpoints] = {-1, -1, -1, -1, -1, -1, -1, -1};

    struct Worker
    {
        std::thread thread;
        // Set by the thread as its last act; until then StopWorkers keeps sending it signals.
        std::atomic<bool> done{false};
    };
    // One per slot, and the last one for endpoint 0. Those of unused endpoints stay without a
    // thread.
    Worker workers[kEndpoints + 1];
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool plugged = false;
    bool enabled = false;
    uint64_t generation = 0; // raised by every unplug
    std::deque<std::vector<uint8_t>> queues[kEndpoints];
    // How much of the front message is already written; 0 whenever the queue is empty.
    size_t sentOfFront[kEndpoints] = {};
    std::vector<uint8_t> received[kEndpoints];
    // Bytes that ServeOut may still read from the host. At 0 it stops reading, and the host's
    // transfer stays unfinished.
    size_t budget[kEndpoints] = {kUnlimited, kUnlimited, kUnlimited, kUnlimited,
                                 kUnlimited, kUnlimited, kUnlimited, kUnlimited};
    // The largest single write to an in endpoint, except for lock replies; 0 leaves only the
    // kMaxWrite limit.
    size_t piece = 0;
    std::vector<uint8_t> controlReply;
    std::vector<UsbControlRequest> controlRequests;
    LockDesk desk;
    std::string lockText;
    std::vector<std::string> lockMessages;
    // Carries the wish to unplug out of TakeLockText, which runs under the mutex, to ServeOut,
    // which acts on it once the mutex is free.
    bool unplugOnLock = false;

    bool MakeGadget();
    bool OpenFunction();
    void RemoveGadget();
    bool Bind(bool plug);
    std::string FindHostDevice() const;

    void ServeControl();
    void HandleSetup(const usb_ctrlrequest& setup);
    void ServeIn(size_t slot);
    void ServeOut(size_t slot);
    void TakeLockText(const uint8_t* data, size_t size, bool ended);
    void StopWorkers();
};

// Making a folder in configfs makes the kernel object and its attribute files, so each folder
// comes before the writes into it. The chain stops at the first failure and leaves what is there
// to RemoveGadget.
bool UsbScanner::State::MakeGadget()
{
    const UsbScannerOptions& o = options;
    ::mkdir(gadget.c_str(), 0755);
    bool ok = WriteText(gadget + "/idVendor", Hex4(o.vid)) && WriteText(gadget + "/idProduct", Hex4(o.pid)) &&
              WriteText(gadget + "/bcdDevice", Hex4(o.bcdDevice)) && WriteText(gadget + "/bcdUSB", "0x0200");
    ok = ok && Step(::mkdir((gadget + "/strings/0x409").c_str(), 0755) == 0, "strings") &&
         WriteText(gadget + "/strings/0x409/manufacturer", o.manufacturer) &&
         WriteText(gadget + "/strings/0x409/product", o.product) &&
         WriteText(gadget + "/strings/0x409/serialnumber", o.serial);
    // The function folder also creates the FunctionFS instance that OpenFunction mounts by name,
    // and the link puts the function into the configuration. Both must exist before the gadget can
    // be bound.
    ok =
        ok && Step(::mkdir((gadget + "/configs/c.1").c_str(), 0755) == 0, "configuration") &&
        Step(::mkdir((gadget + "/functions/ffs." + name).c_str(), 0755) == 0, "function") &&
        Step(::symlink((gadget + "/functions/ffs." + name).c_str(), (gadget + "/configs/c.1/ffs." + name).c_str()) == 0,
             "link");
    return ok;
}

// Needs the function folder of MakeGadget. What was opened before a failure stays recorded in
// mounted, ep0 and fds, from which RemoveGadget cleans up.
bool UsbScanner::State::OpenFunction()
{
    ::mkdir("/run/vtxusb", 0755);
    ::mkdir(mountPoint.c_str(), 0755);
    if (!Step(::mount(name.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) == 0, "mount"))
        return false;
    mounted = true;
    ep0 = ::open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (!Step(ep0 >= 0, "ep0"))
        return false;
    // The kernel expects the descriptors first and the strings second. The last flag sends control
    // requests for any recipient to endpoint 0, not only those for this interface.
    const Descriptors descriptors{{FUNCTIONFS_DESCRIPTORS_MAGIC_V2, sizeof descriptors,
                                   FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP},
                                  kEndpoints + 1,
                                  kEndpoints + 1,
                                  WithPacketSize(64),
                                  WithPacketSize(512)};
    // No strings and no languages, but the block has to be written all the same: the endpoint
    // files appear only after it.
    const usb_functionfs_strings_head strings{FUNCTIONFS_STRINGS_MAGIC, sizeof strings, 0, 0};
    if (!Step(::write(ep0, &descriptors, sizeof descriptors) == ssize_t(sizeof descriptors), "descriptors") ||
        !Step(::write(ep0, &strings, sizeof strings) == ssize_t(sizeof strings), "strings"))
        return false;
    for (size_t slot = 0; slot < kEndpoints; ++slot) {
        if (kLayout[slot].pipe == 0)
            continue;
        fds[slot] = ::open((mountPoint + "/ep" + std::to_string(slot + 1)).c_str(), O_RDWR | O_CLOEXEC);
        if (!Step(fds[slot] >= 0, "endpoint file"))
            return false;
    }
    return true;
}

// Works on a gadget that is complete, half made or absent, so results are not checked. The order
// matters: unbind, end the workers, close their files, unmount, and then remove links and folders
// from the inside out, since configfs refuses to remove what is still in use.
void UsbScanner::State::RemoveGadget()
{
    // Asked first so that an absent gadget leaves no failure in t_failed.
    if (access((gadget + "/UDC").c_str(), F_OK) == 0)
        WriteText(gadget + "/UDC", "\n");
    StopWorkers();
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (ep0 >= 0)
        ::close(ep0);
    ep0 = -1;
    // Detached, so the mount point goes away even if something still holds the file system open.
    if (mounted)
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    mounted = false;
    ::rmdir(mountPoint.c_str());
    ::unlink((gadget + "/configs/c.1/ffs." + name).c_str());
    ::rmdir((gadget + "/configs/c.1").c_str());
    ::rmdir((gadget + "/functions/ffs." + name).c_str());
    ::rmdir((gadget + "/strings/0x409").c_str());
    ::rmdir(gadget.c_str());
}

// The host's device of this gadget: below the dummy controller paired with our udc, with our ids and serial.
std::string UsbScanner::State::FindHostDevice() const
{
    // "dummy_udc.1" gives "/dummy_hcd.1/"; the closing slash keeps controller 1 from matching
    // controller 10.
    const std::string controller = "/dummy_hcd." + options.udc.substr(options.udc.rfind('.') + 1) + "/";
    DIR* folder = ::opendir("/sys/bus/usb/devices");
    if (folder == nullptr)
        return {};
    std::string found;
    while (dirent* entry = ::readdir(folder)) {
        const std::string path = std::string("/sys/bus/usb/devices/") + entry->d_name;
        char real[PATH_MAX];
        // The entries are links; only the resolved path names the controller. Interfaces and the
        // root hub below the same controller drop out at the comparison of ids and serial.
        if (entry->d_name[0] == '.' || ::realpath(path.c_str(), real) == nullptr ||
            std::string(real).find(controller) == std::string::npos)
            continue;
        if (ReadText(path + "/idVendor") == Hex4(options.vid).substr(2) &&
            ReadText(path + "/idProduct") == Hex4(options.pid).substr(2) &&
            ReadText(path + "/serial") == options.serial)
            found = path;
    }
    ::closedir(folder);
    return found;
}

// The udev database entry of a host device, which udevd writes once it has handled the device's arrival (libusb
// lists only such devices) and removes when it has handled its removal; empty without udevd.
std::string UdevEntry(const std::string& device)
{
    if (device.empty() || access("/run/udev/control", F_OK) != 0)
        return {};
    // The kernel gives each bus 128 minors, with buses and devices counted from 1: bus 3, device 5
    // gives 2 * 128 + 4 = 260, hence the entry c189:260.
    const int minor = (std::atoi(ReadText(device + "/busnum").c_str()) - 1) * 128 +
                      std::atoi(ReadText(device + "/devnum").c_str()) - 1;
    return "/run/udev/data/c189:" + std::to_string(minor);
}

// Plugs or unplugs by writing the controller's name or an empty line to UDC, then waits until the
// host has followed. The caller must not hold the mutex, which is taken here. No worker is joined,
// so a worker may call this itself.
bool UsbScanner::State::Bind(bool plug)
{
    // Worked out before the unbind, because the bus and device numbers it is made from vanish with
    // the device.
    const std::string entry = plug ? std::string() : UdevEntry(FindHostDevice());
    if (!WriteText(gadget + "/UDC", plug ? options.udc : "\n"))
        return false;
    if (!plug) {
        const bool gone = WaitFor(kEnumerateMs, [&] {
            return FindHostDevice().empty() && (entry.empty() || access(entry.c_str(), F_OK) != 0);
        });
        // Done even when the wait ran out: what was queued for the old connection must not reach
        // the next one. The received bytes and the budgets stay as they are.
        std::lock_guard guard(mutex);
        plugged = false;
        // Tells a ServeIn whose write is still under way that the message it was sending is gone.
        ++generation;
        for (size_t slot = 0; slot < kEndpoints; ++slot) {
            queues[slot].clear();
            sentOfFront[slot] = 0;
        }
        desk.Forget();
        lockText.clear();
        changed.notify_all();
        return gone;
    }
    // Enumerated: the host has chosen the configuration, the endpoints are enabled, the device node exists and
    // udevd, where it runs, has handled the arrival.
    const bool ready = WaitFor(kEnumerateMs, [&] {
        const std::string device = FindHostDevice();
        // The gadget's only configuration is c.1, so "1" means that the host has selected it.
        if (device.empty() || ReadText(device + "/bConfigurationValue") != "1")
            return false;
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(ReadText(device + "/busnum").c_str()),
                      std::atoi(ReadText(device + "/devnum").c_str()));
        const std::string udev = UdevEntry(device);
        if (access(node, F_OK) != 0 || (!udev.empty() && access(udev.c_str(), F_OK) != 0))
            return false;
        // ServeControl sets this flag, so its thread must already be running when the gadget is
        // bound.
        std::lock_guard guard(mutex);
        return enabled;
    });
    std::lock_guard guard(mutex);
    // A time-out leaves the gadget bound but not counted as plugged; a failed Start then takes it
    // down through Stop.
    plugged = ready;
    changed.notify_all();
    if (!ready)
        std::fprintf(stderr, "usbscanner: %s on %s not ready: host device <%s> configuration <%s>, endpoints %s\n",
                     name.c_str(), options.udc.c_str(), FindHostDevice().c_str(),
                     ReadText(FindHostDevice() + "/bConfigurationValue").c_str(), enabled ? "enabled" : "not enabled");
    return ready;
}

void UsbScanner::State::ServeControl()
{
    while (!stopping) {
        // A single read may deliver several events, so the loop below goes through as many as
        // came.
        usb_functionfs_event events[4];
        const ssize_t got = ::read(ep0, events, sizeof events);
        if (got < 0) {
            // EINTR is the wake signal, and the loop looks at stopping at once. The pause after
            // other errors keeps the thread from spinning.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        for (size_t at = 0; at < size_t(got) / sizeof events[0]; ++at) {
            const usb_functionfs_event& event = events[at];
            if (event.type == FUNCTIONFS_SETUP) {
                // Called without the mutex, because HandleSetup takes it itself and also waits for
                // the host.
                HandleSetup(event.u.setup);
                continue;
            }
            std::lock_guard guard(mutex);
            // Enable arrives when the host selects the configuration; Bind waits for it.
            if (event.type == FUNCTIONFS_ENABLE)
                enabled = true;
            else if (event.type == FUNCTIONFS_DISABLE || event.type == FUNCTIONFS_UNBIND)
                enabled = false;
            changed.notify_all();
        }
    }
}

// Completes the data stage on endpoint 0 first and records the request after it, so a test woken
// by WaitControlRequests finds the data in place. For a read by the host the recorded data stays
// empty.
void UsbScanner::State::HandleSetup(const usb_ctrlrequest& setup)
{
    UsbControlRequest request;
    request.requestType = setup.bRequestType;
    request.request = setup.bRequest;
    request.value = setup.wValue;
    request.index = setup.wIndex;
    request.length = setup.wLength;
    if ((setup.bRequestType & USB_DIR_IN) != 0) {
        std::vector<uint8_t> reply;
        {
            // Copied, so that the write to the host does not hold up the other threads.
            std::lock_guard guard(mutex);
            reply = controlReply;
        }
        // The host must not get more than it asked for: a reply of 10 bytes to a request for 4 is
        // cut to 4.
        reply.resize(std::min<size_t>(reply.size(), setup.wLength));
        (void)!::write(ep0, reply.data(), reply.size());
    } else {
        request.data.resize(setup.wLength);
        // Needed also when the length is 0: this read is what acknowledges a request without data.
        const ssize_t got = ::read(ep0, request.data.data(), request.data.size());
        request.data.resize(got > 0 ? size_t(got) : 0);
    }
    std::lock_guard guard(mutex);
    controlRequests.push_back(std::move(request));
    changed.notify_all();
}

// Copies a chunk under the mutex, writes it without, and then books it. The message stays at the
// front of its queue until its last byte is written, so Pending and WaitSent still see it. An
// empty message is a write of no bytes and then leaves the queue.
void UsbScanner::State::ServeIn(size_t slot)
{
    while (!stopping) {
        std::vector<uint8_t> chunk;
        uint64_t taken = 0;
        {
            std::unique_lock guard(mutex);
            changed.wait(guard, [&] { return stopping || !queues[slot].empty(); });
            if (stopping)
                break;
            const std::vector<uint8_t>& front = queues[slot].front();
            size_t size = front.size() - sentOfFront[slot];
            // With a piece of 1000, a message of 2500 bytes goes out as 1000, 1000 and 500. Lock
            // replies are not split this way.
            const size_t most = kLayout[slot].pipe == kUsbLockIn || piece == 0 ? kMaxWrite : piece;
            size = std::min(size, most);
            chunk.assign(front.begin() + ptrdiff_t(sentOfFront[slot]),
                         front.begin() + ptrdiff_t(sentOfFront[slot] + size));
            taken = generation;
        }
        const ssize_t sent = ::write(fds[slot], chunk.data(), chunk.size());
        if (sent < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Nothing was booked, so the next round sends the same bytes again.
            continue;
        }
        std::lock_guard guard(mutex);
        // The queue was emptied by an unplug during the write. Its front may now be a newer
        // message, whose count must not move.
        if (taken != generation || queues[slot].empty())
            continue;
        sentOfFront[slot] += size_t(sent);
        if (sentOfFront[slot] >= queues[slot].front().size()) {
            queues[slot].pop_front();
            sentOfFront[slot] = 0;
        }
        changed.notify_all();
    }
}

// Gathers a message that may arrive in several reads and answers it once it is whole. The caller
// holds the mutex.
void UsbScanner::State::TakeLockText(const uint8_t* data, size_t size, bool ended)
{
    lockText.append(reinterpret_cast<const char*>(data), size);
    // Either closing tag completes a message; a short read completes it too, so text without a
    // closing tag still reaches the desk.
    const bool whole = lockText.find("</resourcelock>") != std::string::npos ||
                       lockText.find("</resourceunlock>") != std::string::npos;
    if (!whole && !ended)
        return;
    lockMessages.push_back(lockText);
    const LockAnswer answer = desk.Answer(lockText, false);
    lockText.clear();
    if (answer.kind == LockAnswer::kReset) {
        unplugOnLock = true;
    } else if (answer.kind == LockAnswer::kReply) {
        std::vector<uint8_t> reply(answer.text.begin(), answer.text.end());
        // A reply of 128 bytes would fill two full-speed packets and leave the host waiting for
        // more; with the extra byte it is 129 and ends in a short packet. Multiples of 512, the
        // high-speed size, are covered as well.
        if (reply.size() % 64 == 0)
            reply.push_back(0); // a short packet ends the host's read
        queues[SlotOfPipe(kUsbLockIn)].push_back(std::move(reply));
    }
    changed.notify_all();
}

// Reads what the host writes, records it, and passes it on as an echo or as lock text where the
// options ask for it. The read blocks, so it runs without the mutex.
void UsbScanner::State::ServeOut(size_t slot)
{
    const int pipe = kLayout[slot].pipe;
    // One high-speed packet.
    std::vector<uint8_t> buffer(512);
    while (!stopping) {
        size_t want = buffer.size();
        {
            std::unique_lock guard(mutex);
            changed.wait(guard, [&] { return stopping || budget[slot] != 0; });
            if (stopping)
                break;
            // The budget is looked at before the read only. A read already waiting when AcceptOnly
            // is called still takes up to the size it was started with.
            want = std::min(want, budget[slot]);
        }
        const ssize_t got = ::read(fds[slot], buffer.data(), want);
        if (got < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        bool unplug = false;
        {
            std::lock_guard guard(mutex);
            if (budget[slot] != kUnlimited)
                budget[slot] -= std::min(budget[slot], size_t(got));
            received[slot].insert(received[slot].end(), buffer.begin(), buffer.begin() + got);
            if (pipe == kUsbBulkOut && options.echo && got > 0)
                queues[SlotOfPipe(kUsbBulkIn)].emplace_back(buffer.begin(), buffer.begin() + got);
            // A read shorter than asked for marks the end of the host's transfer: a message of 700
            // bytes comes as 512 and 188.
            if (pipe == kUsbLockOut && options.answerLock)
                TakeLockText(buffer.data(), size_t(got), size_t(got) < want);
            unplug = std::exchange(unplugOnLock, false);
            changed.notify_all();
        }
        // After the block above has released the mutex, since Bind locks it and it is not
        // recursive.
        if (unplug)
            Bind(false);
    }
}

// Threads wait in two ways, on the condition variable and in endpoint I/O, and each needs its own
// wake-up. Must not run on a worker, which would wait for itself. A second call finds nothing to
// join.
void UsbScanner::State::StopWorkers()
{
    stopping = true;
    {
        // Notifying under the mutex closes a gap: a thread that has just seen stopping as false
        // holds the mutex until it really sleeps, so it cannot miss this.
        std::lock_guard guard(mutex);
        changed.notify_all();
    }
    for (Worker& worker : workers) {
        if (!worker.thread.joinable())
            continue;
        // Repeated, because a signal that arrives just before the blocking call interrupts
        // nothing. The thread id stays valid until the join.
        while (!worker.done) {
            ::pthread_kill(worker.thread.native_handle(), WakeSignal());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.thread.join();
    }
}

UsbScanner::UsbScanner() : m_pstate(std::make_unique<State>()) {}

UsbScanner::~UsbScanner()
{
    Stop();
}

bool UsbScanner::Available()
{
    struct stat info
    {
    };
    return ::stat(kConfigfs, &info) == 0 && ::stat("/sys/class/udc/dummy_udc.0", &info) == 0;
}

bool UsbScanner::Start(const UsbScannerOptions& options)
{
    Stop();
    State& state = *m_pstate;
    state.options = options;
    // A lock desk without ids of its own answers with those of the device.
    if (state.options.lock.vid == 0)
        state.options.lock.vid = options.vid;
    if (state.options.lock.pid == 0)
        state.options.lock.pid = options.pid;
    state.desk = LockDesk();
    state.desk.Configure(state.options.lock);
    // "dummy_udc.1" gives "vtx1": the name depends on the controller alone, which is how leftovers
    // are found again, and two scanners cannot share a controller.
    state.name = "vtx" + options.udc.substr(options.udc.rfind('.') + 1);
    state.gadget = std::string(kConfigfs) + "/" + state.name;
    state.mountPoint = "/run/vtxusb/" + state.name;
    state.stopping = false;
    // Installs the handler before any worker exists; by default a real-time signal ends the
    // process.
    WakeSignal();
    state.RemoveGadget(); // left over by a process that ended without stopping it
    // Set again because RemoveGadget went through StopWorkers, which raised it; the new workers
    // would end at once.
    state.stopping = false;
    t_failed.clear();
    if (!state.MakeGadget() || !state.OpenFunction()) {
        std::fprintf(stderr, "usbscanner: gadget %s not made: %s\n", state.name.c_str(), t_failed.c_str());
        state.RemoveGadget();
        return false;
    }
    // The body is copied into the thread, while the worker is held by reference and lives in
    // State, which outlasts the thread. The flag is cleared before the thread starts, so that it
    // cannot overwrite the thread's own true.
    auto run = [&state](State::Worker& worker, auto body) {
        worker.done = false;
        worker.thread = std::thread([&worker, body] {
            body();
            worker.done = true;
        });
    };
    run(state.workers[kEndpoints], [&state] { state.ServeControl(); });
    for (size_t slot = 0; slot < kEndpoints; ++slot) {
        if (kLayout[slot].pipe == 0)
            continue;
        const bool in = (kLayout[slot].address & USB_DIR_IN) != 0;
        run(state.workers[slot], [&state, slot, in] { in ? state.ServeIn(slot) : state.ServeOut(slot); });
    }
    if (!state.Bind(true)) {
        std::fprintf(stderr, "usbscanner: %s not enumerated on %s\n", state.name.c_str(), options.udc.c_str());
        Stop();
        return false;
    }
    return true;
}

// Does nothing unless started, so it may be called again, and the destructor and Start both do so.
void UsbScanner::Stop()
{
    State& state = *m_pstate;
    if (state.gadget.empty())
        return;
    // The host and udev let go of the device first, so that the next one on this port is not mistaken for it.
    if (Plugged())
        state.Bind(false);
    state.RemoveGadget();
    std::lock_guard guard(state.mutex);
    state.plugged = false;
    state.enabled = false;
    // The settings of SetPiece and SetControlReply are not among these and hold for the next
    // start.
    for (size_t slot = 0; slot < kEndpoints; ++slot) {
        state.queues[slot].clear();
        state.sentOfFront[slot] = 0;
        state.received[slot].clear();
        state.budget[slot] = kUnlimited;
    }
    state.controlRequests.clear();
    state.lockMessages.clear();
    state.lockText.clear();
    // An empty path is the mark of a stopped scanner, tested at the top.
    state.gadget.clear();
}

const UsbScannerOptions& UsbScanner::Options() const
{
    return m_pstate->options;
}

bool UsbScanner::Unplug()
{
    return m_pstate->Bind(false);
}

// The endpoint files and workers have stayed since Start, so binding the gadget again is enough.
bool UsbScanner::Plug()
{
    return m_pstate->Bind(true);
}

bool UsbScanner::Plugged() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->plugged;
}

int UsbScanner::BusNumber() const
{
    const std::string device = m_pstate->FindHostDevice();
    return device.empty() ? 0 : std::atoi(ReadText(device + "/busnum").c_str());
}

// Looked up on each call, as the host may give the device another number at each plug; 0 while it
// is not found.
int UsbScanner::Address() const
{
    const std::string device = m_pstate->FindHostDevice();
    return device.empty() ? 0 : std::atoi(ReadText(device + "/devnum").c_str());
}

std::string UsbScanner::SysfsPath() const
{
    return m_pstate->FindHostDevice();
}

void UsbScanner::Send(int pipe, std::vector<uint8_t> bytes)
{
    const int slot = SlotOfPipe(pipe);
    // An unknown pipe or one the host writes to is passed over without a word.
    if (slot < 0 || (kLayout[slot].address & USB_DIR_IN) == 0)
        return;
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->queues[slot].push_back(std::move(bytes));
    m_pstate->changed.notify_all();
}

void UsbScanner::SetPiece(size_t bytes)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->piece = bytes;
}

size_t UsbScanner::Pending(int pipe) const
{
    const int slot = SlotOfPipe(pipe);
    if (slot < 0)
        return 0;
    std::lock_guard guard(m_pstate->mutex);
    size_t total = 0;
    for (const auto& bytes : m_pstate->queues[slot])
        total += bytes.size();
    // Messages of 300 and 200 bytes with 100 already written leave 400. An empty queue has a count
    // of 0 to subtract, so this cannot wrap.
    return total - m_pstate->sentOfFront[slot];
}

bool UsbScanner::WaitSent(int pipe, int ms) const
{
    const int slot = SlotOfPipe(pipe);
    if (slot < 0)
        return false;
    std::unique_lock guard(m_pstate->mutex);
    // An unplug empties the queue too, so true alone does not prove that the host got the bytes.
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->queues[slot].empty(); });
}

std::vector<uint8_t> UsbScanner::Received(int pipe) const
{
    const int slot = SlotOfPipe(pipe);
    if (slot < 0)
        return {};
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->received[slot];
}

// Counts all bytes recorded since the last ClearRecords or Stop, not those that arrive during the
// wait.
bool UsbScanner::WaitReceived(int pipe, size_t bytes, int ms) const
{
    const int slot = SlotOfPipe(pipe);
    if (slot < 0)
        return false;
    std::unique_lock guard(m_pstate->mutex);
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->received[slot].size() >= bytes; });
}

// Replaces what is left of an earlier budget and counts from now on; 0 stops the reading until
// Resume.
void UsbScanner::AcceptOnly(int pipe, size_t bytes)
{
    const int slot = SlotOfPipe(pipe);
    if (slot < 0)
        return;
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->budget[slot] = bytes;
    m_pstate->changed.notify_all();
}

void UsbScanner::Resume(int pipe)
{
    AcceptOnly(pipe, kUnlimited);
}

// Queues, budgets and the lock desk's own counts are left alone, so waits for lock requests go on
// from their old totals.
void UsbScanner::ClearRecords()
{
    std::lock_guard guard(m_pstate->mutex);
    for (auto& bytes : m_pstate->received)
        bytes.clear();
    m_pstate->controlRequests.clear();
    m_pstate->lockMessages.clear();
}

void UsbScanner::SetControlReply(std::vector<uint8_t> reply)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->controlReply = std::move(reply);
}

std::vector<UsbControlRequest> UsbScanner::ControlRequests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->controlRequests;
}

bool UsbScanner::WaitControlRequests(size_t count, int ms) const
{
    std::unique_lock guard(m_pstate->mutex);
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->controlRequests.size() >= count; });
}

// Start replaces the desk, so a script has to be given after it.
void UsbScanner::ScriptLock(const std::vector<std::string>& script)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->desk.Script(script);
}

void UsbScanner::ResetOnLockMessage(bool reset)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->desk.ResetOnNextMessage(reset);
}

bool UsbScanner::LockHeld() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.Held();
}

uint32_t UsbScanner::LockId() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.LockId();
}

int UsbScanner::LockRequests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.LockRequests();
}

int UsbScanner::UnlockRequests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.UnlockRequests();
}

bool UsbScanner::WaitLockRequests(int count, int ms) const
{
    std::unique_lock guard(m_pstate->mutex);
    // The desk counts inside TakeLockText, which notifies under the same mutex, so the new total
    // is seen here.
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->desk.LockRequests() >= count; });
}

bool UsbScanner::WaitUnlockRequests(int count, int ms) const
{
    std::unique_lock guard(m_pstate->mutex);
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->desk.UnlockRequests() >= count; });
}

// Messages as TakeLockText put them together; one that is still arriving is not among them, and
// without answerLock the list stays empty.
std::vector<std::string> UsbScanner::LockMessages() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->lockMessages;
}

} // namespace vtxtest
