// The raw HTTP side of the simulated USB scanner: requests arrive as frames on the bulk-out-interrupt pipe and
// answers go back, framed the same way, on the bulk-interrupt pipe. A frame is an 8-byte header (u32 little-endian
// length of the whole frame, a tag byte, three zero bytes) and HTTP/1.1 text; an answer carries the tag of its
// request and a "Status: " header. The long poll (tag 'E') is held until a test pushes an event. Written from the
// frame layout alone; it shares no code with the library.
//
//   vtxtest::UsbScanner scanner;   scanner.Start({...});
//   vtxtest::UsbHttpScanner http(scanner);
//   http.WaitRequests("GET", "/api/scanner/event", 1);
//   http.PushEvent("{\"EventSeqNum\":\"1\",\"Event\":\"1\"}");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtxtest {

class UsbScanner;

struct UsbHttpRequest
{
    uint8_t tag = 0;
    std::string method; // "GET", "POST", "DELETE"
    std::string target; // as sent: "http://usb/api/..."
    std::string body;
    std::string text;    // the whole HTTP text of the frame
    uint32_t length = 0; // the frame header's length word
};

class UsbHttpScanner
{
public:
    // Starts answering at once; the scanner must be started and stay alive until this object ends.
    explicit UsbHttpScanner(UsbScanner& scanner);
    ~UsbHttpScanner();
    UsbHttpScanner(const UsbHttpScanner&) = delete;
    UsbHttpScanner& operator=(const UsbHttpScanner&) = delete;

    // The body of the settings answer (GET api/config/settings).
    void SetSettings(std::string json);
    // The status of the answers to requests of this method whose target contains the text, 200 at first; others
    // answer with a short HTML body. The long poll keeps its own answers.
    void SetStatus(std::string method, std::string target, int status);
    // Answers the outstanding long poll, or the next one, with this event text.
    void PushEvent(std::string json);
    // Answers it with another status line and status, such as 429 "Too Many Requests" or 420 "Method Failure".
    void PushPollAnswer(int status, std::string reason, std::string body);

    std::vector<UsbHttpRequest> Requests() const;
    // Requests of this method whose target contains the text.
    size_t Count(const std::string& method, const std::string& target) const;
    bool WaitRequests(const std::string& method, const std::string& target, size_t count, int ms = 20000) const;

    struct State;

private:
    std::unique_ptr<State> m_pstate;
};

} // namespace vtxtest
