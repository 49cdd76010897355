// Row http-get: a small GET through COsSocket::HttpRequest against libcurl called directly, each with a new
// connection, to the same local Python server.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "os_bench.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_peer.h"

namespace {

// Fetches one small JSON body from a Python server in a process of its own, by HttpRequest on one
// side and by libcurl on the other. The server takes its port from the first argument and speaks
// the handler's default HTTP/1.0, closing the connection after each reply. Both sides compare the
// whole body with kExpected, so a round with a wrong or cut reply fails.
const char* const kServer = R"(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        body = b'{"SystemStatus":{"HostName":"scanner"}}'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)";

// Must match the body in the script byte for byte, or both sides fail.
constexpr const char* kExpected = "{\"SystemStatus\":{\"HostName\":\"scanner\"}}";

// libcurl's entry points, looked up at run time. decltype takes their signatures from the header,
// so the program needs no link to the library.
struct Curl
{
    decltype(&curl_easy_init) init;
    decltype(&curl_easy_setopt) setopt;
    decltype(&curl_easy_perform) perform;
    decltype(&curl_easy_cleanup) cleanup;
};

// libcurl may deliver one body in several pieces, so each is appended. Returning less than it was
// given would make the transfer fail with a write error.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    const int port = vtxtest::FreePort();
    vtxtest::Peer server;
    // Waiting until the port accepts keeps the first round from being refused while Python is
    // still starting.
    if (!server.Start(vtxtest::PythonArgs("bench_http", kServer, {std::to_string(port)})) ||
        !server.WaitTcp("127.0.0.1", port)) {
        std::fprintf(stderr, "http-get: no server\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/status";

    void* const library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "http-get: no libcurl\n");
        return 1;
    }
    const Curl curl{reinterpret_cast<decltype(&curl_easy_init)>(dlsym(library, "curl_easy_init")),
                    reinterpret_cast<decltype(&curl_easy_setopt)>(dlsym(library, "curl_easy_setopt")),
                    reinterpret_cast<decltype(&curl_easy_perform)>(dlsym(library, "curl_easy_perform")),
                    reinterpret_cast<decltype(&curl_easy_cleanup)>(dlsym(library, "curl_easy_cleanup"))};

    COsSocket socket;
    const vtxbench::Side ours{[&] {
        void* reply = nullptr;
        unsigned long length = 0;
        int status = 0;
        const EOSSTS result =
            socket.HttpRequest(url.c_str(), "GET", nullptr, 0, &reply, &length, 5000, nullptr, nullptr, &status);
        // The null test comes before the string is built from the reply, and the length bounds it,
        // so no terminator is needed.
        const bool good = result == OS_STS_SUCCESS && status == 200 && reply != nullptr &&
                          std::string(static_cast<char*>(reply), length) == kExpected;
        // Released after the comparison and on a failed round too, so that replies don't pile up
        // over the rounds.
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        return good;
    }};
    const vtxbench::Side peer{[&] {
        std::string body;
        // A new handle per round has no kept connection to reuse, so connecting is part of each
        // time. The options are variadic and read as long, hence 1L and 5L.
        CURL* const handle = curl.init();
        curl.setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl.setopt(handle, CURLOPT_TIMEOUT, 5L);
        curl.setopt(handle, CURLOPT_URL, url.c_str());
        curl.setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
        curl.setopt(handle, CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl.perform(handle);
        curl.cleanup(handle);
        // CURLE_OK alone also covers an HTTP error reply, whose body would then fail the
        // comparison.
        return code == CURLE_OK && body == kExpected;
    }};
    const int exit = vtxbench::Row("http-get", 300, ours, peer);
    server.Stop();
    OsServicesStop();
    return exit;
}
