// The simulated network scanner as a process of its own, for tests that kill or compete with clients.
// netscanner [--address A] [--tls] [--noecho] [--rest] [--list PATH FOLDER MODEL] [--ports FILE]
// Writes "pipe port" lines to the ports file once it listens, then serves until SIGTERM or stdin ends.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "os_test_netscanner.h"

namespace {

volatile sig_atomic_t s_stop = 0;

void OnSignal(int)
{
    s_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    vtxtest::NetScannerOptions options;
    std::string portsFile;
    std::string listPath;
    std::string folder;
    std::string model;
    for (int at = 1; at < argc; ++at) {
        const std::string arg = argv[at];
        if (arg == "--address" && at + 1 < argc)
            options.address = argv[++at];
        else if (arg == "--tls")
            options.tls = true;
        else if (arg == "--noecho")
            options.echo = false;
        else if (arg == "--rest")
            options.rest = true;
        else if (arg == "--ports" && at + 1 < argc)
            portsFile = argv[++at];
        else if (arg == "--list" && at + 3 < argc) {
            listPath = argv[++at];
            folder = argv[++at];
            model = argv[++at];
        }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    vtxtest::NetScanner scanner;
    if (!scanner.Start(options))
        return 2;
    if (!listPath.empty() && !scanner.WriteListFile(listPath, folder, model))
        return 3;
    if (!portsFile.empty()) {
        const std::string temporary = portsFile + ".new";
        {
            std::ofstream out(temporary);
            for (int pipe = 1; pipe < vtxtest::kNetPipes; ++pipe)
                out << pipe << ' ' << scanner.Port(pipe) << '\n';
        }
        rename(temporary.c_str(), portsFile.c_str());
    }
    char sink[64];
    while (s_stop == 0) {
        const ssize_t got = read(0, sink, sizeof sink);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    scanner.Stop();
    return 0;
}
