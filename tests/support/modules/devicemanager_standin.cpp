// A model's device manager as the device layer's tests need it: every command is answered from a script the
// test sets, "success" by default, and every request is recorded. Built as a shared library by the fixture.
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::mutex s_mutex;
std::vector<std::pair<std::string, std::string>> s_answers; // element name, answer
std::vector<std::string> s_requests;

const char kSuccess[] = "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n"
                        "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n</task>\n";

bool Names(const std::string& request, const std::string& name)
{
    for (size_t at = request.find("<" + name); at != std::string::npos; at = request.find("<" + name, at + 1)) {
        const char after = request.size() > at + name.size() + 1 ? request[at + name.size() + 1] : '\0';
        if (after == '>' || after == '/' || after == ' ' || after == '\n' || after == '\t')
            return true;
    }
    return false;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void StandinSetAnswer(const char* name, const char* answer)
{
    const std::lock_guard guard(s_mutex);
    s_answers.emplace_back(name, answer);
}

__attribute__((visibility("default"))) void StandinReset()
{
    const std::lock_guard guard(s_mutex);
    s_answers.clear();
    s_requests.clear();
}

__attribute__((visibility("default"))) int StandinRequestCount()
{
    const std::lock_guard guard(s_mutex);
    return int(s_requests.size());
}

// The request of that number (0 first), copied into the caller's buffer.
__attribute__((visibility("default"))) int StandinRequest(int index, char* out, int size)
{
    const std::lock_guard guard(s_mutex);
    if (index < 0 || index >= int(s_requests.size()) || size <= 0)
        return -1;
    const std::string& request = s_requests[size_t(index)];
    const size_t length = std::min(request.size(), size_t(size - 1));
    std::memcpy(out, request.data(), length);
    out[length] = '\0';
    return int(request.size());
}

// "THROW" throws, "NULL" answers nothing; the last answer set for an element wins.
__attribute__((visibility("default"))) const char* DeviceManagerEntry(const char* task)
{
    thread_local std::string reply;
    std::string answer = kSuccess;
    {
        const std::lock_guard guard(s_mutex);
        s_requests.emplace_back(task != nullptr ? task : "");
        for (auto it = s_answers.rbegin(); it != s_answers.rend(); ++it) {
            if (it->first == "*" || Names(s_requests.back(), it->first)) {
                answer = it->second;
                break;
            }
        }
    }
    if (answer == "THROW")
        throw std::runtime_error("scripted failure");
    if (answer == "NULL")
        return nullptr;
    reply = answer;
    return reply.c_str();
}

__attribute__((visibility("default"))) int DeviceManagerProcess(unsigned int, const unsigned char*, unsigned long,
                                                                unsigned int* event, char* text, unsigned int size,
                                                                unsigned int* length)
{
    if (event != nullptr)
        *event = 0;
    if (text != nullptr && size > 0)
        text[0] = '\0';
    if (length != nullptr)
        *length = 0;
    return 0;
}
}
