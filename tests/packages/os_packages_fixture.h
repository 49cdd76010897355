// What the package and archive tests share: a memory tracker, a fresh folder per test, file helpers, and the
// real archive tools as peers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../runtime/os_cosfile_fixture.h"
#include "os_cosfile.h"
#include "os_cosmem.h"

namespace vtxpackagetest {

using vtxfiletest::PathExists;
using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

// Runs a shell command; its exit status, and what it printed in output.
inline int Shell(const std::string& command, std::string* output = nullptr)
{
    // The redirection is appended as text, so it binds to the last command of the line. HaveTool's
    // ">/dev/null" comes before it, so there both streams are discarded.
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    std::array<char, 4096> chunk{};
    size_t got = 0;
    // Reads to end of file before pclose, so a command that prints more than the pipe holds cannot
    // block while it is being waited for.
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        text.append(chunk.data(), got);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    // A command ended by a signal gives -1, the same answer as a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* tool)
{
    return Shell(std::string("command -v ") + tool + " >/dev/null") == 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// be used directly in a test body or SetUp.
#define VTX_REQUIRE_TOOL(tool)                                                                                         \
    do {                                                                                                               \
        if (!vtxpackagetest::HaveTool(tool))                                                                           \
            GTEST_SKIP() << "needs the Debian package that provides " << tool;                                         \
    } while (0)

class PackageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (g_posmem == nullptr)
            m_posmem = new COsMem(OS_MEMMETHOD_MALLOC, 1);
        umask(022);
        char pattern[] = "/tmp/packagesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // A test may leave folders without write or search rights, which would stop rm for an
        // ordinary user. Only the result of rm decides whether the cleanup failed.
        Shell("chmod -R u+rwx '" + m_folder + "'");
        if (Shell("rm -rf '" + m_folder + "'") != 0)
            ADD_FAILURE() << "cleanup failed";
        delete m_posmem;
        m_posmem = nullptr;
    }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string MakeFolder(const std::string& name) const
    {
        const std::string path = Path(name);
        // Quoted for the shell, so blanks are fine but a name must not contain a single quote.
        Shell("mkdir -p '" + path + "'");
        return path;
    }

    COsMem* m_posmem = nullptr;
    std::string m_folder;
};

} // namespace vtxpackagetest
