// A program log writing into a fresh folder, and a reader of its lines.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os_coslog.h"
#include "os_cosmem.h"

namespace vtxtest {

class LogFile
{
public:
    explicit LogFile(uint32_t level = 4, const char* filter = nullptr, const std::string& name = "test.log")
    {
        static int counter = 0;
        m_folder = "/tmp/logtest" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        mkdir(m_folder.c_str(), 0777);
        m_path = m_folder + "/" + name;
        // A new log file is given to the configured user, whose lookup needs a tracker: without one the resource
        // reader makes its own, which a test's tracker would later orphan by clearing g_posmem.
        if (g_posmem == nullptr)
            m_mem = new COsMem(OS_MEMMETHOD_GLOBALALLOC, 1);
        m_log = new COsLog("test", m_path.c_str(), level, filter, nullptr);
        g_poslog = m_log;
        m_log->Setup(m_path.c_str(), level, filter, nullptr);
    }
    ~LogFile()
    {
        delete m_log; // clears g_poslog
        delete m_mem;
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    COsLog& Log() { return *m_log; }
    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }

    // The lines written so far, each without its CR LF.
    std::vector<std::string> Lines() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    std::string Text() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string m_folder;
    std::string m_path;
    COsLog* m_log = nullptr;
    COsMem* m_mem = nullptr;
};

} // namespace vtxtest
