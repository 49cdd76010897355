// The REST side of the simulated network scanner: a real HTTP server (Python's http.server, the program
// os_test_netscanner_rest.py beside this file) on port 80 and, with TLS and a certificate made at start, on port 443
// of the scanner's loopback address. It answers the settings, status, registration, long-poll and DELETE calls,
// with answers, events and error statuses set by the test, and records every request before answering it.
//
// Built-in answers after Start: GET api/config/settings (SettingsJson of the defaults), GET api/scanner/status
// (StatusJson), POST api/scanner/event ({"Status":"OK"}), DELETE api/scanner/event (200, empty). A long poll,
// GET api/scanner/event with the bare query key LP, waits for a pushed event and answers it with 200, or answers
// 408 {"Status":"Timeout"} once its Timeout (or the hold set by SetPollHold) has passed; a poll the client cuts
// takes no event. Anything else answers 404. Answers set with SetAnswer or QueueAnswer come first, also for the
// long poll. Paths are written without the leading '/' and without the query.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vtxtest {

struct RestRequest
{
    int n = 0; // order of arrival from 0
    std::string method;
    std::string target; // as sent: "/api/scanner/event?PCID=...&LP"
    std::string path;   // "api/scanner/event"
    std::string query;  // "PCID=...&LP"
    std::vector<std::pair<std::string, std::string>> headers;
    int port = 0; // 80 or 443
    bool tls = false;
    std::string body;
    std::string bodyFile; // the body alone, for jq
    double time = 0;      // arrival, monotonic seconds

    // The value of a header (name without regard to case), or "" when absent.
    std::string Header(const std::string& name) const;
    // The value of a query key; "" when absent or bare. HasKey tells bare keys such as LP apart.
    std::string Query(const std::string& key) const;
    bool HasKey(const std::string& key) const;
};

struct RestAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;    // wait before answering
    bool close = false; // close the connection after answering
};

// What the built-in settings and status answers say.
struct RestIdentity
{
    uint32_t vid = 0x1209;
    uint32_t pid = 0x0002;
    std::string serial = "NS000001";
    std::string hostName = "scan01";
    std::string address; // the scanner's own address, as ETH0_IP_ADDRESS
    std::string model = "Vantrel Beta";
};

class NetScannerRest
{
public:
    NetScannerRest();
    ~NetScannerRest();
    NetScannerRest(const NetScannerRest&) = delete;
    NetScannerRest& operator=(const NetScannerRest&) = delete;

    // Ports other than 80 and 443 only for tests that run two servers on one address.
    bool Start(const std::string& address, const RestIdentity& identity = {}, int httpPort = 80, int httpsPort = 443);
    void Stop();
    bool Running() const;

    // Every later request of this method and path gets this answer; Forget removes it and the queued ones.
    bool SetAnswer(const std::string& method, const std::string& path, const RestAnswer& answer);
    // The next request of this method and path gets this answer, once, before any lasting one.
    bool QueueAnswer(const std::string& method, const std::string& path, const RestAnswer& answer);
    bool Forget(const std::string& method, const std::string& path);

    // A button press for the long poll: {"EventSeqNum":"<n>","Event":"<button>"} with n counting 1, 2, ...;
    // or an event body exactly as given.
    bool PushEvent(int button);
    bool PushEventBody(const std::string& body);
    // Long polls hold this many ms in place of their Timeout (-1: their Timeout again); on expiry they answer this.
    bool SetPollHold(int ms, int expiredStatus = 408, const std::string& expiredBody = "{\"Status\":\"Timeout\"}");

    // What arrived since the start or the last ClearRecords, oldest first.
    std::vector<RestRequest> Requests() const;
    std::vector<RestRequest> Requests(const std::string& method, const std::string& path) const;
    // Waits until so many requests of this method and path (an empty method: any) have arrived.
    bool WaitRequests(const std::string& method, const std::string& path, size_t count, int ms = 10000) const;
    bool ClearRecords();

    // {"SystemStatus":{...}} with every settings key, from the identity and then the overrides (key -> value).
    static std::string SettingsJson(const RestIdentity& identity,
                                    const std::map<std::string, std::string>& overrides = {});
    // {"Status":{...}} with the eight keys a status answer has.
    static std::string StatusJson(const RestIdentity& identity,
                                  const std::map<std::string, std::string>& overrides = {});

    const std::string& Address() const;
    // The folder of requests.jsonl and bodies/, and the server's certificate.
    const std::string& Folder() const;
    std::string CertFile() const;

private:
    struct State;
    std::unique_ptr<State> m_pstate;
};

} // namespace vtxtest
