// Stand-in for the legacy driver host: decodes its "xmlb64:" argument, connects back, records every task it gets
// in /tmp/legacyhost_<pid>.log (the caller's pid), answers each one, and ends when the channel closes. A file
// /tmp/legacyhost_<pid>.press holding event items is taken as a press: the driver's event is set and the items
// are the next event list. Told by files of the same base name: ".split" sends every reply in two pieces, ".hang"
// naming a command leaves its first task unanswered, ".die" naming a command ends the host when it comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_cosmem.h"
#include "os_cossync.h"
#include "os_services.h"

namespace {

std::string Element(const std::string& text, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t start = text.find(open);
    const size_t end = text.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    std::string value = text.substr(start + open.size(), end - start - open.size());
    if (value.rfind("<![CDATA[", 0) == 0 && value.size() >= 12)
        value = value.substr(9, value.size() - 12);
    return value;
}

// The command a control file names, or "" when there is none.
std::string Control(const std::string& path)
{
    std::ifstream in(path);
    std::string command;
    in >> command;
    return command;
}

bool Holds(const std::string& task, const std::string& command)
{
    return !command.empty() && task.find("<" + command + ">") != std::string::npos;
}

void SendReply(int fd, const std::string& reply, bool split)
{
    const size_t first = split ? reply.size() / 2 : reply.size();
    send(fd, reply.data(), first, MSG_NOSIGNAL);
    if (first == reply.size())
        return;
    usleep(30000);
    send(fd, reply.data() + first, reply.size() - first, MSG_NOSIGNAL);
}

std::string Reply(const std::string& extra)
{
    return "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000001'>\n"
           "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n" +
           extra + "</task>";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]).rfind("xmlb64:", 0) != 0)
        return 2;
    const std::string encoded = argv[1] + 7;
    std::string args(encoded.size(), '\0');
    int count = 0;
    if (COsMem::ConvertFromBase64(args.data(), int(args.size()), &count, encoded.data(), int(encoded.size())) !=
        OS_STS_SUCCESS)
        return 3;
    args.resize(size_t(count));
    const std::string base =
        "/tmp/legacyhost_" + std::to_string(std::strtoull(Element(args, "pid").c_str(), nullptr, 16));
    std::ofstream log(base + ".log", std::ios::app);
    log << "args " << args << "\n" << std::flush;
    OsServicesStart(nullptr, false, nullptr);
    const std::string eventName = "legacyhost" + std::to_string(getpid());
    COsSync event;
    if (event.EventCreate(eventName.c_str(), nullptr, true, false) != OS_STS_SUCCESS)
        return 4;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(std::atoi(Element(args, "port").c_str())));
    inet_pton(AF_INET, Element(args, "addr").c_str(), &peer.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        return 5;
    const bool split = std::ifstream(base + ".split").good();
    std::string hang = Control(base + ".hang");
    const std::string die = Control(base + ".die");
    std::string pending;
    std::string buffer;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) == 0) {
            std::ifstream press(base + ".press");
            if (press) {
                std::stringstream items;
                items << press.rdbuf();
                press.close();
                std::remove((base + ".press").c_str());
                pending = items.str();
                event.EventSet();
            }
            continue;
        }
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        buffer.append(chunk, size_t(got));
        for (size_t end = buffer.find("</task>"); end != std::string::npos; end = buffer.find("</task>")) {
            const std::string task = buffer.substr(0, end + 7);
            buffer.erase(0, end + 7);
            log << "task " << task << "\n" << std::flush;
            if (Holds(task, die)) {
                log << "died\n" << std::flush;
                return 6;
            }
            if (Holds(task, hang)) {
                hang.clear();
                continue;
            }
            std::string extra;
            if (task.find("<interfaceopen>") != std::string::npos)
                extra = "\t<eventname>" + eventName + "</eventname>\n";
            else if (task.find("<id>eventlist</id>") != std::string::npos) {
                extra = "\t<eventlist>\n" + pending + "\t</eventlist>\n";
                pending.clear();
            }
            SendReply(fd, Reply(extra), split);
        }
    }
    log << "closed\n" << std::flush;
    close(fd);
    OsServicesStop();
    return 0;
}
