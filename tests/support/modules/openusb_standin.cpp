// A stand-in for libopenusb: a bus of simulated scanners behind the openusb entry points the library resolves, so
// the openusb back end and the USB transfers can be tested without the real library, which Debian lacks. Tests load
// it as "libopenusb.so" from a model folder and steer it through the standin_* functions at the end.
//
// Each device has one configuration and one interface with the pipes of the built-in device configuration:
//   0x81 lock in, 0x01 lock out (only with lock pipes), 0x82 bulk in, 0x02 bulk out, 0x83 bulk in, 0x03 bulk out,
//   0x84 interrupt in.
// What a test queues for an in endpoint is read in messages: a read takes at most one message, so a message
// shorter than the read is a short piece. What arrives on an out endpoint is recorded; a lock request on 0x01 is
// answered on 0x81.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/os_openusb_api.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Device
{
    openusb_devid_t devid = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string serial;
    bool present = true;
    bool lockPipes = true;
    uint32_t lockId = 100;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> in; // by endpoint address
    std::map<uint8_t, std::vector<uint8_t>> out;
};

struct Bus
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Device> devices;
    std::map<openusb_dev_handle_t, openusb_devid_t> handles;
    std::set<std::pair<openusb_dev_handle_t, uint8_t>> claimed;
    std::set<openusb_request_handle*> aborted;
    std::map<std::string, int> counts;
    openusb_event_callback_t callbacks[2] = {};
    void* arguments[2] = {};
    // Writes that time out: the first accepts stallAfter bytes, later ones none, stallTimes in all.
    long long stallAfter = 0;
    int stallTimes = 0;
    bool answerLock = true;
    uint32_t bulkMax = 0;
    // Claims that fail before the next succeeds.
    int failClaims = 0;
    bool initialised = false;
    // Worker threads of the asynchronous requests: those done are joined by the next request, the rest when the
    // library ends.
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    std::string lastControl;
};

Bus& TheBus()
{
    static Bus bus;
    return bus;
}

Device* Find(Bus& bus, openusb_devid_t devid)
{
    for (Device& device : bus.devices)
        if (device.devid == devid)
            return &device;
    return nullptr;
}

Device* OfHandle(Bus& bus, openusb_dev_handle_t handle)
{
    auto it = bus.handles.find(handle);
    return it == bus.handles.end() ? nullptr : Find(bus, it->second);
}

std::vector<uint8_t> StringDescriptor(const std::string& text)
{
    std::vector<uint8_t> descriptor{uint8_t(2 + 2 * text.size()), 3};
    for (char c : text) {
        descriptor.push_back(uint8_t(c));
        descriptor.push_back(0);
    }
    return descriptor;
}

std::vector<usb_endpoint_desc> Endpoints(const Device& device)
{
    std::vector<usb_endpoint_desc> endpoints;
    auto add = [&](uint8_t address, uint8_t attributes, uint16_t packet) {
        usb_endpoint_desc e{};
        e.bLength = 7;
        e.bDescriptorType = 5;
        e.bEndpointAddress = address;
        e.bmAttributes = attributes;
        e.wMaxPacketSize = packet;
        endpoints.push_back(e);
    };
    if (device.lockPipes) {
        add(0x81, 2, 512);
        add(0x01, 2, 512);
    }
    add(0x82, 2, 512);
    add(0x02, 2, 512);
    add(0x83, 2, 512);
    add(0x03, 2, 512);
    add(0x84, 3, 8);
    return endpoints;
}

// The answer of the scanner's lock desk to one lock-out message.
void AnswerLock(Device& device, const std::vector<uint8_t>& message)
{
    const std::string text(message.begin(), message.end());
    std::string reply;
    if (text.find("<resourcelock>") != std::string::npos)
        reply = "<?xml version='1.0' encoding='UTF-8'?>\n<reply><resourcelock><status>success</status><lockid>" +
                std::to_string(++device.lockId) + "</lockid></resourcelock></reply>";
    else if (text.find("<resourceunlock>") != std::string::npos)
        reply = "<?xml version='1.0' encoding='UTF-8'?>\n<reply><resourceunlock><status>success</status>"
                "</resourceunlock></reply>";
    if (!reply.empty())
        device.in[0x81].emplace_back(reply.begin(), reply.end());
}

// One transfer on an endpoint, run on the caller's thread or a worker: data in or out, or a wait for data.
void Run(openusb_request_handle* request, uint8_t* payload, uint32_t length, uint32_t timeout,
         openusb_request_result& result)
{
    Bus& bus = TheBus();
    std::unique_lock guard(bus.mutex);
    result = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        if (bus.aborted.erase(request) != 0) {
            result.status = OPENUSB_IO_CANCELED;
            return;
        }
        Device* const device = OfHandle(bus, request->dev);
        if (device == nullptr || !device->present) {
            result.status = OPENUSB_UNKNOWN_DEVICE;
            return;
        }
        const uint8_t endpoint = request->endpoint;
        if ((endpoint & 0x80) == 0) {
            uint32_t accepted = length;
            if (bus.stallTimes > 0 && accepted > bus.stallAfter) {
                accepted = uint32_t(bus.stallAfter);
                bus.stallAfter = 0;
                --bus.stallTimes;
                result.status = OPENUSB_IO_TIMEOUT;
            } else if (bus.stallTimes > 0) {
                bus.stallAfter -= accepted;
            }
            std::vector<uint8_t>& sink = device->out[endpoint];
            sink.insert(sink.end(), payload, payload + accepted);
            result.transferred_bytes = accepted;
            if (endpoint == 0x01 && device->lockPipes && bus.answerLock)
                AnswerLock(*device, std::vector<uint8_t>(payload, payload + accepted));
            bus.changed.notify_all();
            return;
        }
        auto& queue = device->in[endpoint];
        if (!queue.empty()) {
            std::vector<uint8_t>& message = queue.front();
            const uint32_t take = std::min<uint32_t>(length, uint32_t(message.size()));
            std::memcpy(payload, message.data(), take);
            message.erase(message.begin(), message.begin() + take);
            if (message.empty())
                queue.pop_front();
            result.transferred_bytes = take;
            return;
        }
        if (timeout == 0)
            bus.changed.wait(guard);
        else if (bus.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
            result.status = OPENUSB_IO_TIMEOUT;
            return;
        }
    }
}

void RunRequest(openusb_request_handle* request)
{
    switch (request->type) {
    case USB_TYPE_BULK:
        Run(request, request->req.bulk->payload, request->req.bulk->length, request->req.bulk->timeout,
            request->req.bulk->result);
        break;
    case USB_TYPE_INTERRUPT:
        Run(request, request->req.intr->payload, request->req.intr->length, request->req.intr->timeout,
            request->req.intr->result);
        break;
    default:
        break;
    }
}

void Fire(int which, openusb_devid_t devid)
{
    Bus& bus = TheBus();
    openusb_event_callback_t callback = nullptr;
    void* argument = nullptr;
    {
        std::lock_guard guard(bus.mutex);
        callback = bus.callbacks[which];
        argument = bus.arguments[which];
    }
    // The real library calls back on a thread of its own.
    if (callback != nullptr)
        std::thread([=] { callback(1, devid, openusb_event_t(which), argument); }).join();
}

} // namespace

STANDIN_EXPORT int32_t openusb_init(uint32_t, openusb_handle_t* handle)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["init"];
    bus.initialised = true;
    *handle = 1;
    return OPENUSB_SUCCESS;
}

STANDIN_EXPORT void openusb_fini(openusb_handle_t)
{
    Bus& bus = TheBus();
    std::vector<Bus::Worker> workers;
    {
        std::lock_guard guard(bus.mutex);
        ++bus.counts["fini"];
        bus.initialised = false;
        workers.swap(bus.workers);
        bus.callbacks[0] = bus.callbacks[1] = nullptr;
    }
    for (Bus::Worker& worker : workers)
        worker.thread.join();
}

STANDIN_EXPORT int32_t openusb_set_event_callback(openusb_handle_t, openusb_event_t event,
                                                  openusb_event_callback_t callback, void* arg)
{
    if (event != USB_ATTACH && event != USB_REMOVE)
        return OPENUSB_BADARG;
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts[callback != nullptr ? "register" : "deregister"];
    bus.callbacks[event] = callback;
    bus.arguments[event] = arg;
    return OPENUSB_SUCCESS;
}

STANDIN_EXPORT void openusb_coldplug_callbacks_done(openusb_handle_t) {}
STANDIN_EXPORT void openusb_set_debug(openusb_handle_t, uint32_t level, uint32_t, openusb_debug_callback_t)
{
    std::lock_guard guard(TheBus().mutex);
    TheBus().counts["debug"] = int(level);
}
STANDIN_EXPORT int32_t openusb_set_default_timeout(openusb_handle_t, openusb_transfer_type_t, uint32_t)
{
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT const char* openusb_strerror(int32_t error)
{
    return error == OPENUSB_SUCCESS ? "standin: success" : "standin: failure";
}
STANDIN_EXPORT int32_t openusb_parse_data(char*, uint8_t*, uint32_t, void*, uint32_t, uint32_t*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_get_busid_list(openusb_handle_t, openusb_busid_t** busids, uint32_t* count)
{
    *busids = static_cast<openusb_busid_t*>(std::calloc(1, sizeof(openusb_busid_t)));
    (*busids)[0] = 1;
    *count = 1;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT void openusb_free_busid_list(openusb_busid_t* busids)
{
    std::free(busids);
}

STANDIN_EXPORT int32_t openusb_get_devids_by_bus(openusb_handle_t, openusb_busid_t, openusb_devid_t** devids,
                                                 uint32_t* count)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    *devids = static_cast<openusb_devid_t*>(std::calloc(bus.devices.size() + 1, sizeof(openusb_devid_t)));
    *count = 0;
    for (const Device& device : bus.devices)
        if (device.present)
            (*devids)[(*count)++] = device.devid;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_get_devids_by_vendor(openusb_handle_t h, int32_t, int32_t, openusb_devid_t** devids,
                                                    uint32_t* count)
{
    return openusb_get_devids_by_bus(h, 0, devids, count);
}
STANDIN_EXPORT int32_t openusb_get_devids_by_class(openusb_handle_t h, int16_t, int16_t, int16_t,
                                                   openusb_devid_t** devids, uint32_t* count)
{
    return openusb_get_devids_by_bus(h, 0, devids, count);
}
STANDIN_EXPORT void openusb_free_devid_list(openusb_devid_t* devids)
{
    std::free(devids);
}

STANDIN_EXPORT int32_t openusb_get_device_data(openusb_handle_t, openusb_devid_t devid, uint32_t,
                                               openusb_dev_data** data)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present)
        return OPENUSB_UNKNOWN_DEVICE;
    auto* const out = static_cast<openusb_dev_data*>(std::calloc(1, sizeof(openusb_dev_data)));
    auto copy = [](const std::vector<uint8_t>& bytes) {
        auto* const block = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        return block;
    };
    out->devid = devid;
    out->manufacturer = copy(StringDescriptor("Vantrel"));
    out->product = copy(StringDescriptor("Standin Scanner"));
    out->serialnumber = copy(StringDescriptor(device->serial));
    out->ctrl_max_xfer_size = 4096;
    out->intr_max_xfer_size = 8;
    out->bulk_max_xfer_size = bus.bulkMax;
    out->isoc_max_xfer_size = 0;
    *data = out;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT void openusb_free_device_data(openusb_dev_data* data)
{
    if (data == nullptr)
        return;
    std::free(data->manufacturer);
    std::free(data->product);
    std::free(data->serialnumber);
    std::free(data);
}
STANDIN_EXPORT int32_t openusb_get_raw_desc(openusb_handle_t, openusb_devid_t, uint8_t, uint8_t, uint16_t, uint8_t**,
                                            uint16_t*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT void openusb_free_raw_desc(uint8_t* buffer)
{
    std::free(buffer);
}

STANDIN_EXPORT int32_t openusb_parse_device_desc(openusb_handle_t, openusb_devid_t devid, uint8_t*, uint16_t,
                                                 usb_device_desc* desc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present)
        return OPENUSB_UNKNOWN_DEVICE;
    *desc = usb_device_desc{};
    desc->bLength = 18;
    desc->bDescriptorType = 1;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = device->vid;
    desc->idProduct = device->pid;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_parse_config_desc(openusb_handle_t, openusb_devid_t devid, uint8_t*, uint16_t,
                                                 uint8_t cfgidx, usb_config_desc* desc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present || cfgidx != 0)
        return OPENUSB_BADARG;
    *desc = usb_config_desc{};
    desc->bNumInterfaces = 1;
    desc->bConfigurationValue = 1;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_parse_interface_desc(openusb_handle_t, openusb_devid_t devid, uint8_t*, uint16_t,
                                                    uint8_t cfgidx, uint8_t ifcidx, uint8_t alt,
                                                    usb_interface_desc* desc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present || cfgidx != 0 || ifcidx != 0)
        return OPENUSB_BADARG;
    *desc = usb_interface_desc{};
    desc->bAlternateSetting = alt;
    desc->bNumEndpoints = uint8_t(Endpoints(*device).size());
    desc->bInterfaceClass = 0xFF;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_parse_endpoint_desc(openusb_handle_t, openusb_devid_t devid, uint8_t*, uint16_t,
                                                   uint8_t cfgidx, uint8_t ifcidx, uint8_t alt, uint8_t eptidx,
                                                   usb_endpoint_desc* desc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present || cfgidx != 0 || ifcidx != 0 || alt > 1)
        return OPENUSB_BADARG;
    const std::vector<usb_endpoint_desc> endpoints = Endpoints(*device);
    if (eptidx >= endpoints.size())
        return OPENUSB_BADARG;
    *desc = endpoints[eptidx];
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_get_max_xfer_size(openusb_handle_t, openusb_busid_t, openusb_transfer_type_t,
                                                 uint32_t* bytes)
{
    *bytes = 65536;
    return OPENUSB_SUCCESS;
}

STANDIN_EXPORT int32_t openusb_open_device(openusb_handle_t, openusb_devid_t devid, uint32_t, openusb_dev_handle_t* dev)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["open"];
    const Device* const device = Find(bus, devid);
    if (device == nullptr || !device->present)
        return OPENUSB_UNKNOWN_DEVICE;
    // Handles stay small: the library closes only handles up to 254.
    openusb_dev_handle_t handle = 10;
    while (bus.handles.count(handle) != 0)
        ++handle;
    bus.handles[handle] = devid;
    *dev = handle;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_close_device(openusb_dev_handle_t dev)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["close"];
    for (auto it = bus.claimed.begin(); it != bus.claimed.end();)
        it = it->first == dev ? bus.claimed.erase(it) : std::next(it);
    return bus.handles.erase(dev) != 0 ? OPENUSB_SUCCESS : OPENUSB_INVALID_HANDLE;
}
STANDIN_EXPORT int32_t openusb_get_devid(openusb_dev_handle_t dev, openusb_devid_t* devid)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    auto it = bus.handles.find(dev);
    if (it == bus.handles.end())
        return OPENUSB_INVALID_HANDLE;
    *devid = it->second;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT uint64_t openusb_get_lib_handle(openusb_dev_handle_t dev)
{
    return dev;
}
STANDIN_EXPORT int32_t openusb_get_configuration(openusb_dev_handle_t, uint8_t* cfg)
{
    *cfg = 1;
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_set_configuration(openusb_dev_handle_t, uint8_t)
{
    std::lock_guard guard(TheBus().mutex);
    ++TheBus().counts["setconfiguration"];
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_claim_interface(openusb_dev_handle_t dev, uint8_t ifc, int32_t)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    if (bus.handles.count(dev) == 0)
        return OPENUSB_INVALID_HANDLE;
    ++bus.counts["claim"];
    if (bus.failClaims > 0) {
        --bus.failClaims;
        return OPENUSB_BUSY;
    }
    bus.claimed.insert({dev, ifc});
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_release_interface(openusb_dev_handle_t dev, uint8_t ifc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["release"];
    return bus.claimed.erase({dev, ifc}) != 0 ? OPENUSB_SUCCESS : OPENUSB_BADARG;
}
STANDIN_EXPORT int32_t openusb_is_interface_claimed(openusb_dev_handle_t dev, uint8_t ifc)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    return bus.claimed.count({dev, ifc}) != 0 ? 1 : 0;
}
STANDIN_EXPORT int32_t openusb_get_altsetting(openusb_dev_handle_t, uint8_t, uint8_t* alt)
{
    *alt = 0;
    return OPENUSB_SUCCESS;
}
// Only alternate 0 exists: asking for another fails after the interface was claimed.
STANDIN_EXPORT int32_t openusb_set_altsetting(openusb_dev_handle_t, uint8_t, uint8_t alt)
{
    return alt == 0 ? OPENUSB_SUCCESS : OPENUSB_BADARG;
}
STANDIN_EXPORT int32_t openusb_reset(openusb_dev_handle_t)
{
    std::lock_guard guard(TheBus().mutex);
    ++TheBus().counts["reset"];
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_resetep(openusb_dev_handle_t, uint8_t)
{
    std::lock_guard guard(TheBus().mutex);
    ++TheBus().counts["resetep"];
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_clear_halt(openusb_dev_handle_t, uint8_t)
{
    std::lock_guard guard(TheBus().mutex);
    ++TheBus().counts["clearhalt"];
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT void* usbi_find_handle(uint64_t)
{
    return nullptr;
}
STANDIN_EXPORT int32_t usb_clear_halt(void*, uint32_t)
{
    return OPENUSB_NOT_SUPPORTED;
}

STANDIN_EXPORT int32_t openusb_xfer_wait(openusb_request_handle* request)
{
    if (request->type == USB_TYPE_CONTROL) {
        Bus& bus = TheBus();
        std::lock_guard guard(bus.mutex);
        ++bus.counts["control"];
        openusb_ctrl_request& ctrl = *request->req.ctrl;
        char line[64];
        std::snprintf(line, sizeof line, "%02x %02x %04x %04x %u", ctrl.setup.bmRequestType, ctrl.setup.bRequest,
                      ctrl.setup.wValue, ctrl.setup.wIndex, ctrl.length);
        bus.lastControl = line;
        if ((ctrl.setup.bmRequestType & 0x80) != 0)
            for (uint32_t i = 0; i < ctrl.length; ++i)
                ctrl.payload[i] = uint8_t(0xA0 + i);
        ctrl.result = {OPENUSB_SUCCESS, ctrl.length};
        return OPENUSB_SUCCESS;
    }
    {
        // An abort of a request that was not running is forgotten.
        std::lock_guard guard(TheBus().mutex);
        TheBus().aborted.erase(request);
        ++TheBus().counts[request->type == USB_TYPE_BULK ? "bulkwait" : "interruptwait"];
    }
    RunRequest(request);
    return OPENUSB_SUCCESS;
}

STANDIN_EXPORT int32_t openusb_xfer_aio(openusb_request_handle* request)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["aio"];
    Device* const device = OfHandle(bus, request->dev);
    if (device == nullptr || !device->present)
        return OPENUSB_UNKNOWN_DEVICE;
    bus.aborted.erase(request);
    for (auto it = bus.workers.begin(); it != bus.workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = bus.workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    bus.workers.push_back({std::thread([request, done] {
                               RunRequest(request);
                               if (request->cb != nullptr)
                                   request->cb(request);
                               done->store(true);
                           }),
                           done});
    return OPENUSB_SUCCESS;
}

STANDIN_EXPORT int32_t openusb_ctrl_xfer(openusb_dev_handle_t, uint8_t, uint8_t, openusb_ctrl_request*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_intr_xfer(openusb_dev_handle_t, uint8_t, uint8_t, openusb_intr_request*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_bulk_xfer(openusb_dev_handle_t, uint8_t, uint8_t, openusb_bulk_request*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_isoc_xfer(openusb_dev_handle_t, uint8_t, uint8_t, openusb_isoc_request*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_abort(openusb_request_handle* request)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    ++bus.counts["abort"];
    bus.aborted.insert(request);
    bus.changed.notify_all();
    return OPENUSB_SUCCESS;
}
STANDIN_EXPORT int32_t openusb_wait(uint32_t, openusb_request_handle**, openusb_request_handle**)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_poll(uint32_t, openusb_request_handle**, openusb_request_handle**)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_start(openusb_multi_request_handle*)
{
    return OPENUSB_NOT_SUPPORTED;
}
STANDIN_EXPORT int32_t openusb_stop(openusb_multi_request_handle*)
{
    return OPENUSB_NOT_SUPPORTED;
}

// --- the tests' side ---

// A new device on the bus; its device id.
STANDIN_EXPORT openusb_devid_t standin_add(uint16_t vid, uint16_t pid, const char* serial, int lockPipes)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    Device device;
    device.devid = 1000 + bus.devices.size();
    device.vid = vid;
    device.pid = pid;
    device.serial = serial != nullptr ? serial : "";
    device.lockPipes = lockPipes != 0;
    bus.devices.push_back(device);
    return device.devid;
}

STANDIN_EXPORT void standin_queue(openusb_devid_t devid, uint8_t endpoint, const void* data, size_t length)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    if (Device* const device = Find(bus, devid)) {
        const auto* const bytes = static_cast<const uint8_t*>(data);
        device->in[endpoint].emplace_back(bytes, bytes + length);
    }
    bus.changed.notify_all();
}

// What arrived on an out endpoint so far.
STANDIN_EXPORT size_t standin_received(openusb_devid_t devid, uint8_t endpoint, void* buffer, size_t size)
{
    Bus& bus = TheBus();
    std::lock_guard guard(bus.mutex);
    const Device* const device = Find(bus, devid);
    if (device == nullptr || device->out.count(endpoint) == 0)
        return 0;
    const std::vector<uint8_t>& bytes = device->out.at(endpoint);
    if (buffer != nullptr)
        std::memcpy(buffer, bytes.data(), std::min(size, bytes.size()));
    return bytes.size();
}

STANDIN_EXPORT void standin_stall(long long after, int times)
{
    std::lock_guard guard(TheBus().mutex);
    TheBus().stallAfter = after;
    TheBus().stallTimes = times;
}

STANDIN_EXPORT void standin_answer_lock(int answer)
{
    std::lock_guard guard(TheBus().mutex);
    TheBus().answerLock = answer != 0;
}

STANDIN_EXPORT void standin_fail_claims(int times)
{
    std::lock_guard guard(TheBus().mutex);
    TheBus().failClaims = times;
}

STANDIN_EXPORT void standin_bulk_max(uint32_t bytes)
{
    std::lock_guard guard(TheBus().mutex);
    TheBus().bulkMax = bytes;
}

STANDIN_EXPORT int standin_count(const char* what)
{
    std::lock_guard guard(TheBus().mutex);
    return TheBus().counts[what];
}

STANDIN_EXPORT int standin_claimed()
{
    std::lock_guard guard(TheBus().mutex);
    return int(TheBus().claimed.size());
}

STANDIN_EXPORT int standin_open_handles()
{
    std::lock_guard guard(TheBus().mutex);
    return int(TheBus().handles.size());
}

STANDIN_EXPORT void standin_last_control(char* buffer, size_t size)
{
    std::lock_guard guard(TheBus().mutex);
    std::snprintf(buffer, size, "%s", TheBus().lastControl.c_str());
}

// Unplugs or plugs a device: pending transfers on it end as lost, and the event callback is called.
STANDIN_EXPORT void standin_plug(openusb_devid_t devid, int present)
{
    Bus& bus = TheBus();
    {
        std::lock_guard guard(bus.mutex);
        if (Device* const device = Find(bus, devid)) {
            device->present = present != 0;
            if (!device->present) {
                device->in.clear();
                for (auto it = bus.claimed.begin(); it != bus.claimed.end();)
                    it = bus.handles.count(it->first) != 0 && bus.handles[it->first] == devid ? bus.claimed.erase(it)
                                                                                              : std::next(it);
            }
        }
        bus.changed.notify_all();
    }
    Fire(present != 0 ? USB_ATTACH : USB_REMOVE, devid);
}
