// A scripted device manager and a caller for the image manager tests. The device manager answers getoutput from a
// queue per camera side and can hold each side back until the test lets a reply go.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevimagemanager_impl.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "os_services.h"

namespace devimagetest {

// Builds a device manager's answer. The image part appears if a file or a window is given, so a
// window alone yields an empty imagefilename element. The extra text goes into reportstatus as it
// is and must bring its own tags and line breaks.
inline std::string Reply(const std::string& status, const std::string& file = "", const std::string& window = "",
                         const std::string& extra = "")
{
    std::string text = "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000000'>\n"
                       "\t<reportstatus>\n\t\t<status>" +
                       status + "</status>\n" + extra + "\t</reportstatus>\n";
    if (!file.empty() || !window.empty()) {
        text += "\t<reportimage>\n\t\t<imagefilename>" + file + "</imagefilename>\n";
        if (!window.empty())
            text += "\t\t<windowid>" + window + "</windowid>\n";
        text += "\t</reportimage>\n";
    }
    return text + "</task>\n";
}

// A plain text search for the first element of that name. A tag with attributes is not found.
// "<absent>" keeps a missing element apart from an empty one, which gives an empty string.
inline std::string Content(const std::string& text, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return "<absent>";
    const size_t end = text.find("</" + name + ">", start);
    return end == std::string::npos ? "<absent>" : text.substr(start + open.size(), end - start - open.size());
}

// "status" or "status:file" of a getoutput reply.
inline std::string Summary(const std::string& reply)
{
    const std::string file = Content(reply, "imagefilename");
    const std::string status = Content(reply, "status");
    // An empty file name is treated like a missing one, so a reply that carries just a window
    // gives its status alone.
    return file == "<absent>" || file.empty() ? status : status + ":" + file;
}

// Tests load replies and set the gate from their own thread while the producers ask through Entry.
// One mutex guards all the state, and one condition variable serves both the gated requests and
// the tests that wait for a request count.
class FakeDeviceManager
{
public:
    // Returns a reference so that the fixture can set and clear the pointer. Entry has to find the
    // object this way because a plain function pointer carries no object.
    static FakeDeviceManager*& Current()
    {
        static FakeDeviceManager* current = nullptr;
        return current;
    }

    // Side "" is the single endpoint's request without camera type.
    void Push(const std::string& side, const std::string& reply)
    {
        // Replies go out in the order they were pushed, for each side separately. A side whose
        // queue is empty gets "endofoutput".
        std::lock_guard lock(m_mutex);
        m_queues[side].push_back(reply);
    }
    void Gate(bool gated)
    {
        std::lock_guard lock(m_mutex);
        // This affects requests that arrive later. One already held at the gate is not released by
        // switching it off; it needs Allow or Shutdown.
        m_gated = gated;
    }
    void Allow(const std::string& side, int count = 1)
    {
        {
            std::lock_guard lock(m_mutex);
            // Permits add up and may be given before the request comes. After Allow("", 2), two
            // gated requests of the single endpoint pass and a third waits.
            m_allowed[side] += count;
        }
        m_cv.notify_all();
    }
    // Each answer comes after a random delay of up to so many microseconds.
    void Jitter(int maxMicroseconds)
    {
        std::lock_guard lock(m_mutex);
        m_jitter = maxMicroseconds;
    }
    void ThrowNext()
    {
        std::lock_guard lock(m_mutex);
        // The next request takes the fault, whichever side it comes from.
        m_throw = true;
    }
    void Shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            // There is no way back: from now on each request gets "endofoutput", even if replies
            // are still queued, and those held at the gate are let go.
            m_shutdown = true;
        }
        m_cv.notify_all();
    }
    int Requests(const std::string& side)
    {
        std::lock_guard lock(m_mutex);
        return m_requests[side];
    }
    // Waits until a side has asked `count` times in all.
    bool WaitRequests(const std::string& side, int count)
    {
        std::unique_lock lock(m_mutex);
        // The count runs from the creation of this object, so a test waiting for one more request
        // must add those already made. After 20 seconds the result is false and the test does not
        // hang.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_requests[side] >= count; });
    }
    std::string LastRequest()
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

    static const char* Entry(const char* task)
    {
        // The caller gets a bare pointer, so the text must live on after the return. With one
        // string for each thread, the pointer holds until that thread asks again, and two
        // producers cannot overwrite each other's reply.
        thread_local std::string reply;
        reply = Current()->Answer(task);
        return reply.c_str();
    }

private:
    std::string Answer(const char* task)
    {
        const std::string text = task;
        std::string side = Content(text, "cameratype");
        if (side == "<absent>")
            side.clear();
        std::unique_lock lock(m_mutex);
        m_last = text;
        // The request is counted before the fault, the gate and the delay. WaitRequests can
        // therefore tell that a producer is being held at the gate.
        ++m_requests[side];
        m_cv.notify_all();
        if (m_throw) {
            m_throw = false;
            lock.unlock();
            throw std::runtime_error("device manager fault");
        }
        if (m_gated) {
            // Each side waits for its own permits, so a test can let the rear image through before
            // the front one. Shutdown ends the wait without using up a permit.
            m_cv.wait(lock, [&] { return m_shutdown || m_allowed[side] > 0; });
            if (!m_shutdown)
                --m_allowed[side];
        }
        if (m_jitter > 0) {
            // The delay runs from 0 to one less than the limit. The number is drawn under the lock
            // because the sides share the generator; the lock is then released for the sleep so
            // that the other side can go on.
            const int delay = static_cast<int>(m_random() % static_cast<unsigned>(m_jitter));
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            lock.lock();
        }
        // The lock was given up during the gate and the sleep, so the shutdown flag and the queue
        // are looked at only now.
        if (m_shutdown || m_queues[side].empty())
            return Reply("endofoutput");
        std::string next = m_queues[side].front();
        m_queues[side].pop_front();
        return next;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::deque<std::string>> m_queues;
    std::map<std::string, int> m_requests;
    std::map<std::string, int> m_allowed;
    std::string m_last;
    std::minstd_rand m_random{12345};
    int m_jitter = 0;
    bool m_gated = false;
    bool m_throw = false;
    bool m_shutdown = false;
};

// Counts the "imageavailable" callbacks so that the caller waits for them instead of polling blindly.
class Notifications
{
public:
    // The callback is registered as a bare function address, so it needs one instance that it can
    // reach without an object.
    static Notifications& Instance()
    {
        static Notifications instance;
        return instance;
    }
    static int Callback(const char* text, void* record)
    {
        Notifications& self = Instance();
        {
            std::lock_guard lock(self.m_mutex);
            ++self.m_count;
            self.m_text = text;
            self.m_record = record;
        }
        self.m_cv.notify_all();
        return 0;
    }
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_count = 0;
        m_text.clear();
        // The address 1 marks that no callback has come yet. A null here could not be told from a
        // callback that was given a null record.
        m_record = reinterpret_cast<void*>(1);
    }
    int Count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    bool WaitBeyond(int seen, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        // The caller passes the count it read before looking for a reply. A callback that came in
        // between has already raised the count, so the wait ends at once and no notification is
        // missed.
        return m_cv.wait_for(lock, limit, [&] { return m_count > seen; });
    }
    std::string Text()
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    void* Record()
    {
        std::lock_guard lock(m_mutex);
        return m_record;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
    std::string m_text;
    void* m_record = reinterpret_cast<void*>(1);
};

struct Window
{
    const char* id;
    EDEVCAMERATYPE camera;
};

inline constexpr Window kFront{"front", DEV_CAMERATYPE_FRONT};
inline constexpr Window kRear{"rear", DEV_CAMERATYPE_REAR};

// One manager over a device data block without a loaded library; the scripted device manager stands in.
template <class Manager> class ImageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        Notifications::Instance().Reset();
        FakeDeviceManager::Current() = &m_fake;
        m_builder = std::make_unique<COsXmlTask>();
        m_data = std::make_unique<CDevData>(m_builder.get());
        m_data->SetTaskId(41);
        m_data->SetReplyId(7);
        m_manager = std::make_unique<Manager>(nullptr);
        ASSERT_EQ(m_manager->Init(m_data.get()), OS_STS_SUCCESS);
        // The scripted entry takes the place of a library's after Init and before a test starts a
        // scan, so the producers' requests reach the fake.
        m_manager->GetImpl()->m_pfnDeviceManagerEntry = &FakeDeviceManager::Entry;
        char function[32];
        // RegisterCallback takes the function's address as text, so it is printed here as a
        // pointer.
        std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&Notifications::Callback));
        m_manager->RegisterCallback("imageavailable", function, "0xfeed");
    }
    void TearDown() override
    {
        // The order matters. Shutdown first frees producers held at the gate, which could
        // otherwise keep Cleanup waiting. The pointer to the fake is cleared after the manager is
        // gone, because Entry uses it without a check.
        m_fake.Shutdown();
        m_manager->Cleanup(false);
        m_manager.reset();
        m_data.reset();
        m_builder.reset();
        FakeDeviceManager::Current() = nullptr;
        OsServicesStop();
    }

    void Windows(std::initializer_list<Window> windows, uint32_t buffers)
    {
        DevWindow* order = m_data->GetWindowOrder();
        // Clearing the whole table removes windows left by an earlier call. The list must hold no
        // more than kDevWindows entries, since the loop does not check.
        std::memset(order, 0, sizeof(DevWindow) * kDevWindows);
        size_t k = 0;
        for (const Window& window : windows) {
            std::snprintf(order[k].szWindowId, sizeof order[k].szWindowId, "%s", window.id);
            order[k].u32CameraType = window.camera;
            ++k;
        }
        m_data->SetImageBufferCount(buffers);
    }

    unsigned int Slots() { return m_manager->GetImpl()->m_uSlotCount; }

    // The next reply that is not "noimageready", waiting for the producer's notifications.
    std::string Next()
    {
        // Without a registered callback nothing is notified: the short wait then only paces the polling.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The count is read before the manager is asked. Read afterwards, it could already
            // include the callback for the image just missed, and the wait would run to its limit.
            const int seen = Notifications::Instance().Count();
            const std::string reply = m_manager->GetImageTaskBuffer();
            if (Content(reply, "status") != "noimageready")
                return reply;
            (void)Notifications::Instance().WaitBeyond(seen, std::chrono::milliseconds(50));
        }
        // This text has no status element, so a timeout shows up in Take as "<absent>".
        return "<timeout>";
    }

    // Takes the next reply and frees its image at once, as a caller does.
    std::string Take()
    {
        const std::string reply = Next();
        const std::string file = Content(reply, "imagefilename");
        // A reply without an image, such as a failure or the end of output, has nothing to free.
        if (file != "<absent>" && !file.empty())
            m_manager->ImageEnd(file.c_str());
        return Summary(reply);
    }

    // Asks once without waiting, so "noimageready" can come back. An image it gets is not freed,
    // which lets a test keep it in use.
    std::string Poll() { return Summary(m_manager->GetImageTaskBuffer()); }

    FakeDeviceManager m_fake;
    std::unique_ptr<COsXmlTask> m_builder;
    std::unique_ptr<CDevData> m_data;
    std::unique_ptr<Manager> m_manager;
};

} // namespace devimagetest
