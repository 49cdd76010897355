// `make demo`: inside the sandbox, installs the library, puts the example device manager in the model's folder,
// starts the simulated network scanner with a few two-sided sheets, runs the example caller against the installed
// device.so, and checks every pixel of the images it collected, and that the device manager left no folder behind.
//
//   demo <output folder> [sheets] [--front-only SHEET] [--bad-page PAGE] [--caller PROGRAM]
//
// --front-only feeds that sheet without its rear page; --bad-page sends a broken header in place of that page
// (counted from 1), which fails the scan. --caller runs another caller instead, such as the README's first scan
// or one of the user's own, with the installed library's path as its one argument; its exit status is the demo's.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os_test_sandbox.h"
#include "os_test_scanrig.h"

extern char** environ;

namespace {

bool Run(const std::string& command)
{
    std::printf("$ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str()) == 0;
}

// The device manager's page folders still in the temporary folder; it must remove its own.
std::vector<std::string> PageFoldersLeft()
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
        if (entry.path().filename().string().starts_with("devicemanager."))
            left.push_back(entry.path().string());
    return left;
}

pid_t Start(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    return posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? child : -1;
}

int Wait(pid_t child)
{
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadProgram(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof() ? !bytes.empty() : false;
}

bool WriteProgram(const std::string& path, const std::string& bytes)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    return file.good() && ::chmod(path.c_str(), 0755) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [sheets]\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    int sheets = 3;
    int frontOnly = 0;
    int badPage = 0;
    std::string caller;
    for (int at = 2; at < argc; ++at) {
        if (std::strcmp(argv[at], "--front-only") == 0 && at + 1 < argc)
            frontOnly = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "--bad-page") == 0 && at + 1 < argc)
            badPage = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "--caller") == 0 && at + 1 < argc)
            caller = argv[++at];
        else
            sheets = std::atoi(argv[at]);
    }
    const std::vector<vtxtest::ScanFeed> pages = vtxtest::ScanSheets(sheets, frontOnly);
    // The sandbox hides /tmp and /home, where a user's own caller may well be: it is taken along.
    std::string program;
    if (!caller.empty() && !ReadProgram(caller, program)) {
        std::fprintf(stderr, "demo: cannot read the caller %s\n", caller.c_str());
        return 2;
    }
    vtxtest::EnterSandbox();
    const std::string build = vtxtest::BuildDir();
    if (!caller.empty()) {
        caller = "/tmp/caller/" + std::filesystem::path(caller).filename().string();
        if (!WriteProgram(caller, program)) {
            std::fprintf(stderr, "demo: cannot place the caller at %s\n", caller.c_str());
            return 2;
        }
    }

    vtxtest::ScanRig rig;
    std::string error;
    if (!rig.Start(&error) || !Run("mkdir -p '" + output + "' && rm -f '" + output + "'/*.pgm")) {
        std::fprintf(stderr, "demo: %s\n", error.empty() ? "could not make the output folder" : error.c_str());
        return 1;
    }
    std::printf("scanner %s at %s with %d sheets\n", vtxtest::ScanRig::Model(), rig.Scanner().Address().c_str(),
                sheets);
    std::fflush(stdout);

    rig.Feed(pages, {badPage, 0, true});
    if (!caller.empty()) {
        std::printf("$ %s %s\n", caller.c_str(), rig.Library().c_str());
        std::fflush(stdout);
        const int status = Wait(Start({caller, rig.Library()}));
        rig.StopFeeding();
        return status;
    }
    const int result = Wait(Start({build + "/examples/scan_caller", rig.Library(), output}));
    rig.StopFeeding();
    int wrong = 0;
    for (const std::string& folder : PageFoldersLeft()) {
        std::printf("%-40s WRONG: the device manager left it behind\n", folder.c_str());
        ++wrong;
    }
    if (result != 0) {
        std::fprintf(stderr, "demo: the caller failed (%d); the end of the library's log:\n", result);
        Run("tail -n 40 $(find /var -name 'device_*.log' 2>/dev/null) >&2");
        return 1;
    }
    for (const vtxtest::ScanFeed& feed : pages) {
        const std::string file = output + "/" + vtxtest::ScanImageName(feed.sheet, feed.side);
        const bool same = vtxtest::ScanImageIsPage(file, feed.sheet, feed.side);
        std::printf("%-40s %s\n", file.c_str(), same ? "pixels as scanned" : "WRONG");
        wrong += same ? 0 : 1;
    }
    return wrong == 0 ? 0 : 1;
}
