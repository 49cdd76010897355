// The raw HTTP side of the simulated USB scanner (see the header).
#include "os_test_usbscanner_http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "os_test_usbscanner.h"

namespace vtxtest {

// Plays the HTTP server behind the scanner's interrupt pipes. A worker thread cuts the received
// bytes into frames, records each request and answers it at once, except for long polls, which
// wait until an answer has been pushed for them. Test threads change the settings, status rules
// and poll answers while the worker runs, so these, the request list and the count of held polls
// share one mutex. Answers are sent with that mutex released.
struct UsbHttpScanner::State
{
    UsbScanner* scanner = nullptr;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<UsbHttpRequest> requests;
    std::string settings = "{\"SystemStatus\":{\"USB_HOST_CONNECTED\":\"0\",\"Vid\":\"0x1209\",\"Pid\":\"0x0001\","
                           "\"SerialNum\":\"US000001\",\"HostName\":\"\",\"UserMode\":\"SINGLE\"}}";
    struct PollAnswer
    {
        int status;
        std::string reason;
        std::string body;
    };
    // Poll answers in push order, kept here while no poll is held. After a drain by
    // AnswerHeldPolls, either this queue is empty or pollsHeld is 0.
    std::deque<PollAnswer> events;
    struct StatusRule
    {
        std::string method;
        std::string target;
        int status;
    };
    std::vector<StatusRule> statuses; // answers other than 200, by method and a part of the target
    size_t pollsHeld = 0;             // long polls not answered yet
    std::atomic<bool> stop{false};
    std::thread worker;

    void Run();
    void Handle(const std::vector<uint8_t>& frame);
    void Answer(uint8_t tag, int status, const std::string& body, const std::string& reason = "OK");
    void AnswerHeldPolls(std::unique_lock<std::mutex>& guard);
};

namespace {

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened before its shift, as a plain uint8_t would become a signed int. The
    // bytes 2c 01 00 00 give 300. The caller must make sure that four bytes exist at the offset.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

UsbHttpRequest Parse(const std::vector<uint8_t>& frame)
{
    UsbHttpRequest request;
    request.tag = frame[4];
    // Needs a frame of at least 8 bytes, which Run ensures before it calls Handle.
    const std::string text(frame.begin() + 8, frame.end());
    request.text = text;
    request.length = ReadU32(frame, 0);
    const size_t space = text.find(' ');
    const size_t second = space == std::string::npos ? std::string::npos : text.find(' ', space + 1);
    if (second != std::string::npos) {
        request.method = text.substr(0, space);
        request.target = text.substr(space + 1, second - space - 1);
    }
    if (const size_t end = text.find("\r\n\r\n"); end != std::string::npos)
        request.body = text.substr(end + 4);
    return request;
}

} // namespace

void UsbHttpScanner::State::Run()
{
    // An offset into everything the pipe has received, so the scanner's records must not be
    // cleared while this thread runs.
    size_t consumed = 0;
    while (!stop) {
        // The 100 ms limit lets the loop look at stop again while the host is silent.
        if (!scanner->WaitReceived(kUsbBulkOutInterrupt, consumed + 8, 100))
            continue;
        const std::vector<uint8_t> all = scanner->Received(kUsbBulkOutInterrupt);
        // Whole frames only: a frame may arrive in more than one transfer.
        while (all.size() >= consumed + 8) {
            const uint32_t length = ReadU32(all, consumed);
            // An unfinished frame stays unconsumed for a later pass. With frames of 100 and 60
            // bytes and 130 received, the first is handled and consumed becomes 100; the second
            // waits until 160 bytes are there.
            if (length < 8 || all.size() < consumed + length)
                break;
            Handle(std::vector<uint8_t>(all.begin() + long(consumed), all.begin() + long(consumed + length)));
            consumed += length;
        }
    }
}

void UsbHttpScanner::State::Handle(const std::vector<uint8_t>& frame)
{
    const UsbHttpRequest request = Parse(frame);
    std::unique_lock guard(mutex);
    requests.push_back(request);
    changed.notify_all();
    if (request.tag == 'E') {
        ++pollsHeld;
        AnswerHeldPolls(guard);
        return;
    }
    std::string body = "{}";
    int status = 200;
    if (request.method == "GET" && request.target.find("/api/config/settings") != std::string::npos)
        body = settings;
    // There is no break, so the last matching rule decides when several match.
    for (const StatusRule& rule : statuses)
        if (rule.method == request.method && request.target.find(rule.target) != std::string::npos) {
            status = rule.status;
            body = "<html>" + std::to_string(status) + "</html>";
        }
    guard.unlock();
    Answer(request.tag, status, body, status == 200 ? "OK" : "Error");
}

void UsbHttpScanner::State::AnswerHeldPolls(std::unique_lock<std::mutex>& guard)
{
    while (pollsHeld > 0 && !events.empty()) {
        // The answer is taken and the poll counted off before the mutex is released, so that the
        // worker and a pushing test thread can't use the same one twice. The guard is locked again
        // on return.
        const PollAnswer answer = events.front();
        events.pop_front();
        --pollsHeld;
        guard.unlock();
        Answer('E', answer.status, answer.body, answer.reason);
        guard.lock();
    }
}

void UsbHttpScanner::State::Answer(uint8_t tag, int status, const std::string& body, const std::string& reason)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nStatus: " + std::to_string(status) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body;
    // A transfer that fills whole packets would not end: one more byte ends it.
    if ((text.size() + 8) % 64 == 0)
        text += "\n";
    const auto length = static_cast<uint32_t>(text.size() + 8);
    std::vector<uint8_t> frame = {
        uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24), tag, 0, 0, 0};
    frame.insert(frame.end(), text.begin(), text.end());
    scanner->Send(kUsbBulkInterrupt, std::move(frame));
}

UsbHttpScanner::UsbHttpScanner(UsbScanner& scanner) : m_pstate(std::make_unique<State>())
{
    // Set before the thread starts, because Run uses the pointer at once.
    m_pstate->scanner = &scanner;
    m_pstate->worker = std::thread([state = m_pstate.get()] { state->Run(); });
}

UsbHttpScanner::~UsbHttpScanner()
{
    m_pstate->stop = true;
    // The worker uses the state through a raw pointer, so it must have ended before the members
    // are destroyed.
    m_pstate->worker.join();
}

void UsbHttpScanner::SetSettings(std::string json)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->settings = std::move(json);
}

void UsbHttpScanner::SetStatus(std::string method, std::string target, int status)
{
    std::lock_guard guard(m_pstate->mutex);
    // Dropping the old rule first keeps one per method and target, and makes a status of 200
    // simply remove it. A rule set again moves to the end and so wins over the others in Handle.
    std::erase_if(m_pstate->statuses,
                  [&](const State::StatusRule& rule) { return rule.method == method && rule.target == target; });
    if (status != 200)
        m_pstate->statuses.push_back({std::move(method), std::move(target), status});
}

void UsbHttpScanner::PushEvent(std::string json)
{
    PushPollAnswer(200, "OK", std::move(json));
}

void UsbHttpScanner::PushPollAnswer(int status, std::string reason, std::string body)
{
    std::unique_lock guard(m_pstate->mutex);
    m_pstate->events.push_back({status, std::move(reason), std::move(body)});
    // Answers a poll already held from the calling thread; otherwise the answer stays queued until
    // Handle sees the next poll.
    m_pstate->AnswerHeldPolls(guard);
}

std::vector<UsbHttpRequest> UsbHttpScanner::Requests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->requests;
}

size_t UsbHttpScanner::Count(const std::string& method, const std::string& target) const
{
    std::lock_guard guard(m_pstate->mutex);
    size_t count = 0;
    for (const auto& request : m_pstate->requests)
        count += request.method == method && request.target.find(target) != std::string::npos ? 1 : 0;
    return count;
}

bool UsbHttpScanner::WaitRequests(const std::string& method, const std::string& target, size_t count, int ms) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Count locks the mutex itself, so it must be called before the guard below is taken. A count
    // of 0 succeeds at once.
    while (Count(method, target) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::unique_lock guard(m_pstate->mutex);
        // A request may arrive between Count and this wait, and its notification is then missed.
        // The 50 ms limit makes the loop count again anyway, so the whole wait can overrun its
        // deadline by about that much.
        m_pstate->changed.wait_for(guard, std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace vtxtest
