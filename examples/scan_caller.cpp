// A scanning application's side of the library: load the installed device.so, send it the tasks of one scan, and
// collect the images it reports. Copy it as a start for your own caller.
//
//   scan_caller /opt/<brand>/<model>/lib/device.so <output folder>
//
// Every task is one XML text in and one XML reply out through ScannerEntry; the reply's <status> says how it went.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using ScannerEntryFunction = const char* (*)(const char*);
ScannerEntryFunction g_entry = nullptr;
int g_taskId = 0;

std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// Sends one task and prints its status word (unless quiet); the whole reply is returned.
std::string Send(const std::string& body, bool quiet = false)
{
    char head[128];
    std::snprintf(head, sizeof head, "<task bytes='00000000000000000000' id='%020d' reply='00000000000000000000'>\n",
                  ++g_taskId);
    const char* reply = g_entry((head + body + "\n</task>\n").c_str());
    const std::string text = reply != nullptr ? reply : "";
    const std::string command = body.substr(1, body.find_first_of(" />") - 1);
    if (!quiet)
        std::printf("%-16s %s\n", command.c_str(), Between(text, "<status>", "</status>").c_str());
    return text;
}

bool Succeeds(const std::string& body)
{
    return Between(Send(body), "<status>", "</status>") == "success";
}

// The library says "imageavailable" from its own thread: the callback only wakes the scanning thread.
std::mutex g_mutex;
std::condition_variable g_wake;
unsigned g_announced = 0;

int ImageAvailable(const char* /*callback*/, void* /*unused*/)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        ++g_announced;
    }
    g_wake.notify_one();
    return 0;
}

std::string RegisterImageAvailable()
{
    char body[256];
    std::snprintf(body, sizeof body,
                  "<registercallback><callbackname>imageavailable</callbackname><functionptr>%p</functionptr>"
                  "<userargumentptr>0</userargumentptr></registercallback>",
                  reinterpret_cast<void*>(&ImageAvailable));
    return body;
}

// Until an image is announced, or a short while: the end of the job is only seen by asking again.
void AwaitImage(unsigned& seen)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return g_announced != seen; });
    seen = g_announced;
}

bool CopyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

// getoutput until the scanner has nothing more; each image is copied out, then handed back with imageend.
int CollectImages(const std::string& folder)
{
    // A scanner that stops feeding without ending the job must not hold the caller for ever.
    constexpr auto kPatience = std::chrono::seconds(60);
    int images = 0;
    bool waiting = false;
    unsigned seen = 0;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // While the scanner is still feeding paper the answer is "noimageready": wait for the next image.
        const std::string reply = Send("<getoutput></getoutput>", true);
        const std::string status = Between(reply, "<status>", "</status>");
        if (!waiting || status != "noimageready")
            std::printf("%-16s %s\n", "getoutput", status.c_str());
        waiting = status == "noimageready";
        if (waiting) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::printf("no image for %lld s\n", static_cast<long long>(kPatience.count()));
                return -1;
            }
            AwaitImage(seen);
            continue;
        }
        // A scanner with a camera for each side ends every sheet with "endofsheet".
        if (status == "endofsheet")
            continue;
        if (status != "success")
            return status == "endofoutput" ? images : -1;
        const std::string file = Between(reply, "<imagefilename>", "</imagefilename>");
        // A reply without an image needs no imageend, and is no progress either.
        if (file.empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            continue;
        }
        deadline = std::chrono::steady_clock::now() + kPatience;
        const std::string name = file.substr(file.find_last_of('/') + 1);
        const bool copied = !name.empty() && name != "." && name != ".." && CopyFile(file, folder + "/" + name);
        // Handed back in any case, so that the library can reuse the slot.
        Send("<imageend><imagefilename>" + file + "</imagefilename></imageend>");
        if (!copied)
            return -1;
        std::printf("                 image %s\n", name.c_str());
        ++images;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device.so> <output folder>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    g_entry = reinterpret_cast<ScannerEntryFunction>(dlsym(library, "ScannerEntry"));
    if (g_entry == nullptr) {
        std::fprintf(stderr, "no ScannerEntry in %s\n", argv[1]);
        return 2;
    }
    const std::string folder = argv[2];

    // Find the scanner, open and lock it, and describe the images wanted: both sides of each sheet.
    bool good = Succeeds("<interfaceopen></interfaceopen>") && Succeeds("<sessionbegin></sessionbegin>") &&
                Succeeds("<resourcelock></resourcelock>") && Succeeds(RegisterImageAvailable()) &&
                Succeeds("<setupbegin></setupbegin>") &&
                Succeeds("<createcamera><cameratype>front</cameratype><cameraid>0</cameraid></createcamera>") &&
                Succeeds("<createcamera><cameratype>rear</cameratype><cameraid>1</cameraid></createcamera>") &&
                Succeeds("<windowadd><cameraid>0</cameraid><windowid>1</windowid></windowadd>") &&
                Succeeds("<windowadd><cameraid>1</cameraid><windowid>2</windowid></windowadd>") &&
                Succeeds("<setwindoworder><windowid>1</windowid><windowid>2</windowid></setwindoworder>") &&
                Succeeds("<setconfig></setconfig>") && Succeeds("<setupend></setupend>");
    int images = -1;
    if (good) {
        // The library keeps up to four images ready ahead of us. Once scanbegin went out, scanend follows
        // whatever happened in between: it ends the scan in the library and in the device manager.
        if (Succeeds("<scanbegin><imagebuffercount>4</imagebuffercount></scanbegin>"))
            images = CollectImages(folder);
        const bool ended = Succeeds("<scanend></scanend>");
        good = images >= 0 && ended;
    }
    // Give everything back, whatever happened before.
    Send("<resourceunlock></resourceunlock>");
    Send("<sessionend></sessionend>");
    Send("<interfaceclose></interfaceclose>");
    dlclose(library);
    std::printf("%d images\n", images < 0 ? 0 : images);
    return good ? 0 : 1;
}
