// A model's device manager: the library that device.so loads from the model's folder and hands every task it
// does not answer itself. This one speaks the simplest scanner protocol there is: "PAGE" on bulk out asks for the
// next page, which arrives on bulk in as a 16-byte header (magic "VPG1", width, height and side as little-endian
// 32-bit words) and its grey pixels; a page of width 0 ends the job. Copy it as a start for your own.
//
// device.so calls DeviceManagerEntry from up to three threads at once, so every thread keeps its own reply, and
// the scanner's one page stream is read by one thread at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "deviceentry.h"

namespace {

const char kHead[] = "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n";

std::string Reply(const char* status, const std::string& image = "")
{
    std::string text =
        std::string(kHead) + "\t<reportstatus>\n\t\t<status>" + status + "</status>\n\t</reportstatus>\n";
    if (!image.empty())
        text += "\t<reportimage>\n\t\t<imagefilename>" + image + "</imagefilename>\n\t</reportimage>\n";
    return text + "</task>\n";
}

// Reads exactly so many bytes from the image pipe: a read may return less than was asked.
bool ReadImagePipe(uint8_t* into, unsigned int size)
{
    unsigned int done = 0;
    while (done < size) {
        unsigned int got = 0;
        if (DeviceControlWithTimeout(OS_USBIOCTL_BULKIN, nullptr, 0, into + done, size - done, &got, 20000) !=
                OS_STS_SUCCESS ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

uint32_t Word(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The pages of one job go into a folder of our own, made at scanbegin and removed with what is left in it at
// scanend, at the next scanbegin or when the library lets us go: a fixed name in /tmp could be anyone's.
class PageFolder
{
public:
    ~PageFolder() { Remove(); }

    bool Make()
    {
        Remove();
        char pattern[] = "/tmp/devicemanager.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        m_path = pattern;
        return true;
    }

    void Remove()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
        m_sheet = 0;
        m_sides[0] = m_sides[1] = false;
    }

    // The path of the next page of this side: a side already seen on the current sheet starts the next one, so
    // a sheet that came without its rear page does not shift the names of those after it.
    std::string PagePath(uint32_t side)
    {
        const bool rear = side != 0;
        if (m_sheet == 0 || m_sides[rear]) {
            ++m_sheet;
            m_sides[0] = m_sides[1] = false;
        }
        m_sides[rear] = true;
        // snprintf, not std::to_string: that one's digit table is a unique symbol, which makes the module, and the
        // library it links, impossible to unload.
        char name[64];
        std::snprintf(name, sizeof name, "/sheet%d_%s.pgm", m_sheet, rear ? "rear" : "front");
        return m_path + name;
    }

    // Whether the file is one of our pages: imageend may name any path.
    bool Holds(const std::string& file) const
    {
        const std::string folder = m_path + "/";
        return !m_path.empty() && file.starts_with(folder) && file.find('/', folder.size()) == std::string::npos &&
               file.find("..") == std::string::npos;
    }

    bool Exists() const { return !m_path.empty(); }

private:
    std::string m_path;
    int m_sheet = 0;
    bool m_sides[2] = {false, false};
};

// The page stream and the folder are shared by every thread that calls in.
std::mutex g_pageMutex;
PageFolder g_folder;

// One page from the scanner into a PGM file: its path, "" at the end of the job, or "!" on an error.
std::string NextPage()
{
    const std::lock_guard<std::mutex> lock(g_pageMutex);
    if (!g_folder.Exists())
        return "!";
    // Ask for the next page, then read it.
    unsigned char request[] = "PAGE";
    unsigned int sent = 0;
    if (DeviceControlWithTimeout(OS_USBIOCTL_BULKOUT, nullptr, 0, request, 4, &sent, 20000) != OS_STS_SUCCESS)
        return "!";
    uint8_t header[16];
    if (!ReadImagePipe(header, sizeof header) || std::memcmp(header, "VPG1", 4) != 0)
        return "!";
    const uint32_t width = Word(header + 4);
    const uint32_t height = Word(header + 8);
    const uint32_t side = Word(header + 12);
    if (width == 0)
        return "";
    if (width > 10000 || height > 10000)
        return "!";
    std::vector<uint8_t> pixels(size_t(width) * height);
    if (!ReadImagePipe(pixels.data(), unsigned(pixels.size())))
        return "!";
    const std::string path = g_folder.PagePath(side);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return "!";
    std::fprintf(file, "P5\n%u %u\n255\n", width, height);
    const bool written = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    return std::fclose(file) == 0 && written ? path : "!";
}

bool HasCommand(const char* task, const char* command)
{
    return task != nullptr && std::strstr(task, command) != nullptr;
}

// What DeviceManagerProcess is given, and the events it answers with.
constexpr unsigned int kTypeConnectionChange = 2;
constexpr unsigned int kEventNone = 4;
constexpr unsigned int kEventConnectionChange = 6;

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* DeviceManagerEntry(const char* task)
{
    // Per thread, and without a destructor: one with a destructor would keep this module, and the library it
    // links, loaded for as long as the calling thread lives.
    thread_local char text[2048];
    std::string reply;
    if (HasCommand(task, "<getoutput")) {
        const std::string page = NextPage();
        reply = page.empty() ? Reply("endofoutput") : page == "!" ? Reply("fail") : Reply("success", page);
    } else if (HasCommand(task, "<imageend")) {
        // The caller is done with the file: only a page of ours is deleted, whatever name the task carries.
        const char* name = std::strstr(task, "<imagefilename>");
        const char* end = name != nullptr ? std::strstr(name, "</imagefilename>") : nullptr;
        const std::string file = end != nullptr ? std::string(name + 15, end) : std::string();
        const std::lock_guard<std::mutex> lock(g_pageMutex);
        if (g_folder.Holds(file))
            std::remove(file.c_str());
        reply = Reply("success");
    } else if (HasCommand(task, "<scanbegin")) {
        const std::lock_guard<std::mutex> lock(g_pageMutex);
        reply = g_folder.Make() ? Reply("success") : Reply("fail");
    } else if (HasCommand(task, "<scanend")) {
        // The end of the job, however it went: what the caller did not take goes with the folder.
        const std::lock_guard<std::mutex> lock(g_pageMutex);
        g_folder.Remove();
        reply = Reply("success");
    } else {
        reply = Reply("success");
    }
    std::snprintf(text, sizeof text, "%s", reply.c_str());
    return text;
}

// Scanner events and connection changes. A connection change is answered with the plain connection-change
// event, so the caller's "connectionchange" callback hears of it; the library fills in whether the scanner is
// online. This scanner has no buttons, so what its interrupt pipe brings raises nothing (event 4).
__attribute__((visibility("default"))) int DeviceManagerProcess(unsigned int type, const unsigned char*, unsigned long,
                                                                unsigned int* event, char* text, unsigned int size,
                                                                unsigned int* length)
{
    if (event != nullptr)
        *event = type == kTypeConnectionChange ? kEventConnectionChange : kEventNone;
    if (text != nullptr && size > 0)
        text[0] = '\0';
    if (length != nullptr)
        *length = 0;
    return 0;
}
}
