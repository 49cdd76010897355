// The least a caller does for one scan: first_scan [/opt/vantrel/<model>/lib/device.so]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using Entry = const char* (*)(const char*);

// The text of the first <tag> of a reply, or "".
std::string Field(const std::string& reply, const std::string& tag)
{
    const size_t start = reply.find("<" + tag + ">");
    const size_t end = reply.find("</" + tag + ">");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "";
    return reply.substr(start + tag.size() + 2, end - start - tag.size() - 2);
}

// One task in, its reply out, and its status printed.
std::string Send(Entry entry, const std::string& command, const std::string& body = "")
{
    const std::string task =
        "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000000'><" + command + ">" +
        body + "</" + command + "></task>";
    const std::string reply = entry(task.c_str());
    if (Field(reply, "status") != "noimageready")
        std::printf("%-14s %s\n", command.c_str(), Field(reply, "status").c_str());
    return reply;
}

int main(int argc, char** argv)
{
    void* library = dlopen(argc > 1 ? argv[1] : "/opt/vantrel/vtx_alpha/lib/device.so", RTLD_NOW);
    const auto entry = library != nullptr ? reinterpret_cast<Entry>(dlsym(library, "ScannerEntry")) : nullptr;
    if (entry == nullptr)
        return 2;
    bool ok = true;
    for (const char* command : {"interfaceopen", "sessionbegin", "resourcelock", "scanbegin"})
        ok = ok && Field(Send(entry, command), "status") == "success";
    // Each image is a file, handed back with imageend once used; "endofoutput" ends the scan.
    std::string status = ok ? "noimageready" : "";
    while (status == "success" || status == "noimageready") {
        const std::string reply = Send(entry, "getoutput");
        status = Field(reply, "status");
        if (const std::string image = Field(reply, "imagefilename"); !image.empty())
            Send(entry, "imageend", "<imagefilename>" + image + "</imagefilename>");
        else if (status == "noimageready")
            usleep(100000);
    }
    for (const char* command : {"scanend", "resourceunlock", "sessionend", "interfaceclose"})
        Send(entry, command);
    return ok && status == "endofoutput" ? 0 : 1;
}
