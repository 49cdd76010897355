// Starting, driving and reading the REST side of the simulated network scanner.
#include "os_test_netscanner_rest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "os_test_sandbox.h"
#include "os_test_peer.h"
#include "os_test_process.h"

namespace vtxtest {

namespace {

using Json = nlohmann::json;

// Only the low 16 bits are printed, zero-padded to four uppercase digits: 0x1209 gives "0x1209", 2
// gives "0x0002" and 0x12345 gives "0x2345".
std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFU);
    return text;
}

// Works on its own copy of the text. The cast to unsigned char matters because tolower is
// undefined for the negative values a plain char can hold.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The settings keys in the order a scanner sends them.
const char* const kSettingsKeys[] = {"USB_HOST_CONNECTED",
                                     "ETH0_CARRIER_DETECTED",
                                     "ETH0_IP_ADDRESS",
                                     "WIFI_IP_ADDRESS",
                                     "ETH0_NETMASK",
                                     "WIFI_NETMASK",
                                     "ETH0_MAC_ADDRESS",
                                     "WIFI_MAC_ADDRESS",
                                     "WIFI_SIGNAL_STRENGTH",
                                     "WIFI_LINK_QUALITY",
                                     "WIFI_BITRATE",
                                     "WIFI_ESSID",
                                     "LOW_POWER_MODE",
                                     "FLATBED_CONNECTED",
                                     "SW_UPDATE_STATUS",
                                     "WIFI_MODE",
                                     "ETH0_IP_MODE",
                                     "WIFI_STA_IP_MODE",
                                     "Vid",
                                     "Pid",
                                     "Mfg",
                                     "Mdl",
                                     "DisplayName",
                                     "HostName",
                                     "SerialNum",
                                     "PlatformVersion",
                                     "OCPGraphicFormat",
                                     "OCPGraphicWidth",
                                     "OCPGraphicHeight",
                                     "UserMode",
                                     "HCC_ENABLE_SSL",
                                     "LockPortOut",
                                     "LockPortIn"};
// Every key here also has an entry in IdentityValues, so a status answer holds an empty value only
// when the identity or an override supplies one.
const char* const kStatusKeys[] = {"Vid",         "Pid",      "Mfg",       "Mdl",
                                   "DisplayName", "HostName", "SerialNum", "PlatformVersion"};

// Gives values to only part of kSettingsKeys. Keys left out, such as WIFI_ESSID or LockPortOut,
// are still sent, as empty strings, because ObjectJson looks them up with operator[].
std::map<std::string, std::string> IdentityValues(const RestIdentity& identity)
{
    return {{"USB_HOST_CONNECTED", "0"},
            {"ETH0_CARRIER_DETECTED", "1"},
            {"ETH0_IP_ADDRESS", identity.address},
            {"ETH0_NETMASK", "255.0.0.0"},
            {"ETH0_MAC_ADDRESS", "02:00:00:00:00:02"},
            {"WIFI_SIGNAL_STRENGTH", "0"},
            {"WIFI_LINK_QUALITY", "0"},
            {"LOW_POWER_MODE", "0"},
            {"FLATBED_CONNECTED", "0"},
            {"SW_UPDATE_STATUS", "idle"},
            {"ETH0_IP_MODE", "DHCP"},
            {"Vid", Hex4(identity.vid)},
            {"Pid", Hex4(identity.pid)},
            {"Mfg", "Vantrel"},
            {"Mdl", identity.model},
            {"DisplayName", identity.model},
            {"HostName", identity.hostName},
            {"SerialNum", identity.serial},
            {"PlatformVersion", "1.0.0"},
            {"OCPGraphicFormat", "png"},
            {"OCPGraphicWidth", "240"},
            {"OCPGraphicHeight", "120"},
            {"UserMode", "SINGLE"},
            {"HCC_ENABLE_SSL", "off"}};
}

// The key array decides which members appear and in what order; the map only supplies their
// values. An override therefore replaces the value of a listed key, while one for an unlisted key
// changes nothing in the text. N is deduced from the array, so a key added to a list needs no
// count changed.
template <size_t N>
std::string ObjectJson(const char* root, const char* const (&keys)[N], const RestIdentity& identity,
                       const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> values = IdentityValues(identity);
    for (const auto& [key, value] : overrides)
        values[key] = value;
    // Written by hand so that the members keep the scanner's order.
    std::string text = std::string("{\"") + root + "\":{";
    bool first = true;
    for (const char* key : keys) {
        text += first ? "" : ",";
        first = false;
        // Each value goes out as a JSON string, numbers too ("240"), and dump() adds the quotes
        // and escapes. For a key without a value, values[key] inserts an empty string, so the
        // member reads "".
        text += Json(key).dump() + ":" + Json(values[key]).dump();
    }
    return text + "}}";
}

} // namespace

// Both names are lowercased before comparing. When a header was sent more than once, the first one
// in the recorded order wins.
std::string RestRequest::Header(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted)
            return value;
    }
    return "";
}

// For a bare key find returns npos, so substr keeps the whole part: "PCID=7&LP" splits into
// "PCID=7" and "LP", and both keys are found. Nothing is percent-decoded, so the key must be given
// as it was sent.
bool RestRequest::HasKey(const std::string& key) const
{
    std::istringstream in(query);
    std::string part;
    while (std::getline(in, part, '&')) {
        if (part.substr(0, part.find('=')) == key)
            return true;
    }
    return false;
}

// Cuts at the first '=' only, so "a=b=c" gives "b=c" for the key "a". Bare parts are skipped, and
// the value comes back as sent, without percent-decoding.
std::string RestRequest::Query(const std::string& key) const
{
    std::istringstream in(query);
    std::string part;
    while (std::getline(in, part, '&')) {
        const size_t equals = part.find('=');
        if (equals != std::string::npos && part.substr(0, equals) == key)
            return part.substr(equals + 1);
    }
    return "";
}

struct NetScannerRest::State
{
    std::string address;
    std::string folder;
    // A value of -1 here and in the two descriptors means there is none; Command, Stop and Running
    // rely on that.
    pid_t pid = -1;
    int commands = -1; // the server's standard input
    int answers = -1;  // its standard output
    // Bytes read from the server but not yet returned as a line. One read may bring a part of a
    // line or more than one line, so the rest waits here for the next ReadLine.
    std::string pending;
    std::mutex mutex; // one command and its answer at a time

    // One line from the server, within the time given.
    bool ReadLine(std::string& line, int ms)
    {
        // The deadline is fixed once, so lines that arrive in small pieces cannot stretch the
        // total wait beyond ms.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t newline = pending.find('\n');
            if (newline != std::string::npos) {
                line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd wait{answers, POLLIN, 0};
            // Zero is a timeout and a negative result may be a signal; either way the loop works
            // out the time left again and ends there when it is used up.
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(answers, chunk, sizeof chunk);
            // A read of zero bytes means the server's output is closed, as when it has exited, so
            // the wait ends at once instead of running to the deadline.
            if (got <= 0)
                return false;
            pending.append(chunk, static_cast<size_t>(got));
        }
    }

    // Sends one order as one line of JSON and blocks up to 10 seconds for the one-line reply.
    // dump() without indentation escapes newlines inside strings, so a body with line breaks still
    // travels as a single line. A reply other than "ok" is printed to stderr and counts as
    // failure. Without a started server it returns false at once.
    bool Command(const Json& order)
    {
        std::lock_guard guard(mutex);
        if (commands < 0)
            return false;
        const std::string text = order.dump() + "\n";
        // A pipe may take only part of a long order, such as one with a large body, so writing
        // goes on from where the last write stopped.
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t put = ::write(commands, text.data() + sent, text.size() - sent);
            if (put <= 0)
                return false;
            sent += static_cast<size_t>(put);
        }
        std::string line;
        if (!ReadLine(line, 10000))
            return false;
        if (line != "ok")
            std::fprintf(stderr, "rest scanner: %s\n", line.c_str());
        return line == "ok";
    }
};

NetScannerRest::NetScannerRest() : m_pstate(std::make_unique<State>()) {}

NetScannerRest::~NetScannerRest()
{
    Stop();
}

// Ends a previous server first, then makes a fresh folder and certificate, forks the Python
// server, waits for its "ready" line and only then installs the default answers through the same
// command channel the tests use. Each start gets its own folder, so records of an earlier run do
// not mix with the new ones.
bool NetScannerRest::Start(const std::string& address, const RestIdentity& identity, int httpPort, int httpsPort)
{
    Stop();
    State& state = *m_pstate;
    state.address = address;
    // mkdtemp overwrites the six X in place, so this has to be a writable array and not a string
    // literal.
    char folder[] = "/tmp/restscanner-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return false;
    state.folder = folder;
    const std::string key = state.folder + "/key.pem";
    // CertFile builds its path from state.folder, which therefore has to be set before this call.
    const std::string cert = CertFile();
    // The certificate is self-signed. "-nodes" leaves the key unencrypted, so no passphrase is
    // needed to load it, and the address is also given as an IP subjectAltName, where TLS clients
    // look when they connect by address.
    if (!RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", key, "-out", cert, "-subj", "/CN=" + address, "-addext", "subjectAltName=IP:" + address,
                   "-days", "2"}))
        return false;
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the server. If it inherited the write end
    // of its own input, it would not see end of file when Stop closes ours. The copies that dup2
    // makes on 0 and 1 do not carry the flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const std::string script = SourceDir() + "/tests/support/os_test_netscanner_rest.py";
    // "-u" turns off Python's output buffering, so reply lines reach the pipe when they are
    // printed instead of sitting in a buffer while ReadLine waits.
    const std::vector<std::string> argv = {"python3",
                                           "-u",
                                           script,
                                           "--address",
                                           address,
                                           "--folder",
                                           state.folder,
                                           "--cert",
                                           cert,
                                           "--key",
                                           key,
                                           "--http",
                                           std::to_string(httpPort),
                                           "--https",
                                           std::to_string(httpsPort)};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Standard error goes to a file because standard output carries the replies; Start prints
        // this log when the server does not come up.
        const int log = open((state.folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0)
            dup2(log, 2);
        // Its own process group keeps signals meant for the test's group, such as Ctrl-C in a
        // terminal, away from the server.
        setpgid(0, 0);
        // execvp wants a null-terminated array of char pointers. They point into argv, which stays
        // alive until the exec replaces the process.
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // copied from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent gives up the child's ends. While it held out[1] open, a server that died would
    // not show as end of file on out[0], and ReadLine would wait out its full time.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    state.pid = pid;
    state.commands = in[1];
    state.answers = out[0];
    std::string line;
    // A server that exits early closes its output, so this fails well before the 20 seconds. Stop
    // then reaps the process but leaves the folder and its log in place.
    if (!state.ReadLine(line, 20000) || line != "ready") {
        std::fprintf(stderr, "rest scanner did not start: %s\n", ReadText(state.folder + "/server.log").c_str());
        Stop();
        return false;
    }
    // The caller's identity stays untouched; an empty address in the copy becomes the one listened
    // on, so ETH0_IP_ADDRESS matches the server unless the caller chose another.
    RestIdentity own = identity;
    if (own.address.empty())
        own.address = address;
    return SetAnswer("GET", "api/config/settings", {200, SettingsJson(own)}) &&
           SetAnswer("GET", "api/scanner/status", {200, StatusJson(own)}) &&
           SetAnswer("POST", "api/scanner/event", {200, "{\"Status\":\"OK\"}"}) &&
           SetAnswer("DELETE", "api/scanner/event", {200, ""});
}

// May be called repeatedly or before any Start, since each step checks its field and resets it.
// The folder stays on disk and in the state, so Requests can still be read afterwards.
void NetScannerRest::Stop()
{
    State& state = *m_pstate;
    if (state.commands >= 0) {
        close(state.commands);
        state.commands = -1;
    }
    if (state.pid > 0) {
        // Closing its input ends the server; it is ended by its id only when it does not.
        int status = 0;
        bool ended = false;
        // Up to 500 checks 10 ms apart, about 5 seconds. A waitpid that returns the id has also
        // reaped the process, so no zombie remains.
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = waitpid(state.pid, &status, WNOHANG) == state.pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(state.pid, SIGKILL);
            waitpid(state.pid, &status, 0);
        }
        state.pid = -1;
    }
    // Closed only after the process has ended, so a reply it was still writing does not hit a pipe
    // without a reader.
    if (state.answers >= 0) {
        close(state.answers);
        state.answers = -1;
    }
    // Bytes left over from this server would otherwise be taken for the "ready" line or first
    // reply of the next one.
    state.pending.clear();
}

// Tells whether a started server has yet to be reaped by Stop; it does not probe the process
// itself.
bool NetScannerRest::Running() const
{
    return m_pstate->pid > 0;
}

// Builds the order shared by SetAnswer and QueueAnswer, which differ only in the "once" member
// that the latter adds.
static Json AnswerOrder(const char* op, const std::string& method, const std::string& path, const RestAnswer& answer)
{
    return Json{{"op", op},
                {"method", method},
                {"path", path},
                {"status", answer.status},
                {"body", answer.body},
                {"contentType", answer.contentType},
                {"delayMs", answer.delayMs},
                {"close", answer.close}};
}

bool NetScannerRest::SetAnswer(const std::string& method, const std::string& path, const RestAnswer& answer)
{
    return m_pstate->Command(AnswerOrder("answer", method, path, answer));
}

bool NetScannerRest::QueueAnswer(const std::string& method, const std::string& path, const RestAnswer& answer)
{
    Json order = AnswerOrder("answer", method, path, answer);
    order["once"] = true;
    return m_pstate->Command(order);
}

bool NetScannerRest::Forget(const std::string& method, const std::string& path)
{
    return m_pstate->Command(Json{{"op", "forget"}, {"method", method}, {"path", path}});
}

// PushEvent and PushEventBody send the same "event" order; the member present, "button" or "body",
// tells the two forms apart.
bool NetScannerRest::PushEvent(int button)
{
    return m_pstate->Command(Json{{"op", "event"}, {"button", button}});
}

bool NetScannerRest::PushEventBody(const std::string& body)
{
    return m_pstate->Command(Json{{"op", "event"}, {"body", body}});
}

bool NetScannerRest::SetPollHold(int ms, int expiredStatus, const std::string& expiredBody)
{
    Json order{{"op", "poll"}, {"expiredStatus", expiredStatus}, {"expiredBody", expiredBody}};
    // A negative hold is sent as JSON null and anything else as a number, so 0 is a real hold of
    // no time and not the same as -1.
    order["holdMs"] = ms < 0 ? Json(nullptr) : Json(ms);
    return m_pstate->Command(order);
}

// Reads the server's record file anew on each call and sends no command, so it neither takes the
// mutex nor needs a running server. If the file cannot be opened, the result is empty.
std::vector<RestRequest> NetScannerRest::Requests() const
{
    std::vector<RestRequest> requests;
    std::ifstream in(m_pstate->folder + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // The false argument turns parse errors into a discarded value instead of an exception.
        const Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded())
            continue; // a line still being written
        RestRequest request;
        request.n = record.value("n", 0);
        request.method = record.value("method", "");
        request.target = record.value("target", "");
        request.path = record.value("path", "");
        request.query = record.value("query", "");
        // Each complete record must have "headers": the record is const, so operator[] cannot add
        // a missing key as it would on a mutable one. Pairs keep their order and duplicates.
        for (const auto& pair : record["headers"])
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        request.port = record.value("port", 0);
        request.tls = record.value("tls", false);
        request.time = record.value("time", 0.0);
        // Bodies are kept outside the JSON line, one file per request, named by its number:
        // request 3 is in bodies/3.
        request.bodyFile = m_pstate->folder + "/bodies/" + std::to_string(request.n);
        request.body = ReadText(request.bodyFile);
        requests.push_back(std::move(request));
    }
    return requests;
}

// The path must match exactly, without leading '/' or query; an empty method matches every method.
std::vector<RestRequest> NetScannerRest::Requests(const std::string& method, const std::string& path) const
{
    std::vector<RestRequest> matching;
    for (RestRequest& request : Requests()) {
        if ((method.empty() || request.method == method) && request.path == path)
            matching.push_back(std::move(request));
    }
    return matching;
}

// Counts all matching requests on record, not just those arriving after the call, so waiting for a
// second one needs count 2 or a ClearRecords before. The records are checked before the clock, so
// ms = 0 still makes one check.
bool NetScannerRest::WaitRequests(const std::string& method, const std::string& path, size_t count, int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (Requests(method, path).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool NetScannerRest::ClearRecords()
{
    return m_pstate->Command(Json{{"op", "clear"}});
}

std::string NetScannerRest::SettingsJson(const RestIdentity& identity,
                                         const std::map<std::string, std::string>& overrides)
{
    return ObjectJson("SystemStatus", kSettingsKeys, identity, overrides);
}

std::string NetScannerRest::StatusJson(const RestIdentity& identity,
                                       const std::map<std::string, std::string>& overrides)
{
    return ObjectJson("Status", kStatusKeys, identity, overrides);
}

// Refers to the string in the state: empty before the first Start, kept through Stop and changed
// by the next Start.
const std::string& NetScannerRest::Address() const
{
    return m_pstate->address;
}

const std::string& NetScannerRest::Folder() const
{
    return m_pstate->folder;
}

// Only builds the path; the file exists once Start has run openssl, and the path changes with each
// Start because the folder does.
std::string NetScannerRest::CertFile() const
{
    return m_pstate->folder + "/cert.pem";
}

} // namespace vtxtest
