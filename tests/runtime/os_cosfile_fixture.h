// What the file services' tests share: a memory tracker, a fresh folder per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "os_cosfile.h"
#include "os_cosmem.h"

namespace vtxfiletest {

inline std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just like an empty file. Tests that care
    // about the difference also ask PathExists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    // Truncating keeps an existing file's mode, and a link is written through to its target.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool PathExists(const std::string& path)
{
    struct stat status
    {
    };
    // lstat looks at the entry itself, so a dangling link counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

inline mode_t ModeOf(const std::string& path)
{
    struct stat status
    {
    };
    // Follows links, unlike PathExists. A path that cannot be read gives 0, the same as a mode
    // without any rights.
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class FileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (g_posmem == nullptr)
            m_posmem = new COsMem(OS_MEMMETHOD_MALLOC, 1);
        umask(022);
        // mkdtemp writes the final name into this array, so it must not be a string constant.
        char pattern[] = "/tmp/cosfileXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // rm removes links without entering them, so link targets elsewhere stay.
        std::string command = "rm -rf '" + m_folder + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "cleanup failed";
        delete m_posmem;
        m_posmem = nullptr;
    }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    COsMem* m_posmem = nullptr;
    std::string m_folder;
};

} // namespace vtxfiletest
