// A model's driver library for button monitoring: DeviceEventHttp and DeviceEventLegacy answer from a script
// file next to the library ("<element> <answer>" lines, the last match wins; answers success, busy, fail, NULL,
// THROW) and append every task to a record file there, which also gets "unloaded" when the copy unloads.
// StandinFire calls a callback that a registercallback task registered. DeviceEvent, the scanner service's entry,
// answers every task with success.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::mutex s_mutex;
std::map<std::string, std::pair<void*, std::string>> s_callbacks; // name: function, user argument text

std::string Folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Folder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Element(const std::string& text, const std::string& tag)
{
    const size_t open = text.find("<" + tag + ">");
    if (open == std::string::npos)
        return {};
    const size_t body = open + tag.size() + 2;
    const size_t close = text.find("</" + tag + ">", body);
    return close == std::string::npos ? std::string() : text.substr(body, close - body);
}

std::string Reply(const char* status)
{
    return std::string("<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n"
                       "\t<reportstatus>\n\t\t<status>") +
           status + "</status>\n\t</reportstatus>\n</task>\n";
}

void Record(const std::string& text)
{
    std::ofstream(Folder() + "/deviceevent.requests", std::ios::app) << text << "\n----\n";
}

std::string Answer(const std::string& task)
{
    std::ifstream script(Folder() + "/deviceevent.script");
    std::string answer = "success";
    for (std::string line; std::getline(script, line);) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string element = line.substr(0, blank);
        if (element == "*" || task.find("<" + element + ">") != std::string::npos)
            answer = line.substr(blank + 1);
    }
    return answer;
}

const char* Entry(const char* name, const char* task)
{
    // Trivially destructible: a thread_local with a destructor would keep the copy from unloading.
    thread_local char reply[256];
    const std::string request = task != nullptr ? task : "";
    {
        const std::lock_guard guard(s_mutex);
        Record(std::string(name) + "\n" + request);
        if (request.find("<registercallback>") != std::string::npos) {
            void* const function =
                reinterpret_cast<void*>(std::strtoull(Element(request, "functionptr").c_str(), nullptr, 16));
            s_callbacks[Element(request, "callbackname")] = {function, Element(request, "userargumentptr")};
        }
    }
    const std::string answer = Answer(request);
    if (answer == "THROW")
        throw std::runtime_error("stand-in failure");
    if (answer == "NULL")
        return nullptr;
    const std::string text = Reply(answer.c_str());
    std::snprintf(reply, sizeof reply, "%s", text.c_str());
    return reply;
}

__attribute__((destructor)) void Unloaded()
{
    Record("unloaded");
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* DeviceEventHttp(const char* task)
{
    return Entry("DeviceEventHttp", task);
}

__attribute__((visibility("default"))) const char* DeviceEventLegacy(const char* task)
{
    return Entry("DeviceEventLegacy", task);
}

// Calls the callback registered under that name with the text's content added; false when none was registered.
__attribute__((visibility("default"))) bool StandinFire(const char* name, const char* content, void* record)
{
    std::pair<void*, std::string> callback;
    {
        const std::lock_guard guard(s_mutex);
        const auto it = s_callbacks.find(name != nullptr ? name : "");
        if (it == s_callbacks.end())
            return false;
        callback = it->second;
    }
    const std::string xml = std::string("<callback>\n\t<callbackname>") + name +
                            "</callbackname>\n\t<userargumentptr>" + callback.second + "</userargumentptr>\n" +
                            (content != nullptr ? content : "") + "</callback>";
    reinterpret_cast<void (*)(void*, void*)>(callback.first)(const_cast<char*>(xml.c_str()), record);
    return true;
}

__attribute__((visibility("default"))) const char* DeviceEvent(const char* task)
{
    static const char reply[] = "<reportstatus><status>success</status></reportstatus>";
    return task != nullptr ? reply : nullptr;
}
} // extern "C"
