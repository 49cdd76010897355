/*
 * Replaces a program with a small shell script that logs its arguments, and reads that log back.
 * The log's path is derived from the program's base name alone, so installing and reading agree
 * without shared state, and programs of the same base name share one log. Installing clears the
 * old log, then bind-mounts the script over an existing program or adds it through an overlay. It
 * refuses to work outside the sandbox, whose mount namespace keeps these mounts from the machine.
 */
#include "os_test_recorder.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "os_test_sandbox.h"

namespace vtxtest {
namespace {

std::string BaseName(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole name is returned.
    return path.substr(path.find_last_of('/') + 1);
}

std::string Folder(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

bool WriteScript(const std::string& where, const std::string& record, int exitCode, bool passThrough)
{
    std::ofstream script(where);
    script << "#!/bin/sh\n"
           << "echo \"$*\" >> '" << record << "'\n";
    // Drops a leading -x, then runs the rest: "-x prog a" runs "prog a". The script still ends
    // with exitCode, whatever that program returned.
    if (passThrough)
        script << "[ \"$1\" = \"-x\" ] && shift\n\"$@\"\n";
    script << "exit " << exitCode << "\n";
    // Closing flushes the text, so the check below also sees a failed write.
    script.close();
    return script.good() && ::chmod(where.c_str(), 0755) == 0;
}

} // namespace

std::string RecordPath(const std::string& programPath)
{
    return "/tmp/recorder-" + BaseName(programPath) + ".log";
}

std::string ReadRecord(const std::string& programPath)
{
    std::ifstream file(RecordPath(programPath));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool InstallRecorder(const std::string& programPath, int exitCode, bool passThrough)
{
    if (!InSandbox())
        return false;
    ::mkdir("/tmp/recorders", 0755);
    ::unlink(RecordPath(programPath).c_str());
    const std::string script = "/tmp/recorders/" + BaseName(programPath);
    if (!WriteScript(script, RecordPath(programPath), exitCode, passThrough))
        return false;
    struct stat info
    {
    };
    // A bind mount needs an existing file as its target.
    if (::stat(programPath.c_str(), &info) == 0)
        return ::mount(script.c_str(), programPath.c_str(), nullptr, MS_BIND, nullptr) == 0;

    // The program is missing: an overlay on its folder adds it, and the real folder stays untouched.
    const std::string base = "/tmp/overlay-" + std::to_string(::getpid()) + "-" + BaseName(programPath);
    const std::string upper = base + "/upper";
    const std::string work = base + "/work";
    ::mkdir(base.c_str(), 0755);
    ::mkdir(upper.c_str(), 0755);
    ::mkdir(work.c_str(), 0755);
    const std::string folder = Folder(programPath);
    // overlayfs wants upper and work on the same file system, hence the common base.
    const std::string options = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
    // Written before the mount, so the program is there as soon as the overlay appears.
    if (!WriteScript(upper + "/" + BaseName(programPath), RecordPath(programPath), exitCode, passThrough))
        return false;
    return ::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) == 0;
}

} // namespace vtxtest
