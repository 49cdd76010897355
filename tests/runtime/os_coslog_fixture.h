// A program log writing into a fresh folder, and a reader of its lines.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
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
        if (g_poslog != nullptr) {
            // A live log may be in use on other threads (the services' own, say): it is pointed at this file and
            // back, never replaced, since a thread may still be writing through the pointer it read.
            char previous[512] = {};
            (void)g_poslog->GetLogFile(previous, sizeof previous);
            m_previousPath = previous;
            m_previousLevel = g_poslog->GetDebugLevel();
            m_borrowed = g_poslog;
            m_borrowed->Setup(m_path.c_str(), level, filter, nullptr);
            AwaitHeader(m_path, level);
            return;
        }
        m_log = new COsLog("test", m_path.c_str(), level, filter, nullptr);
        g_poslog = m_log;
        m_log->Setup(m_path.c_str(), level, filter, nullptr);
    }
    ~LogFile()
    {
        if (m_borrowed != nullptr) {
            // The filter is not put back: the services of a test run without one.
            m_borrowed->Setup(m_previousPath.c_str(), m_previousLevel, nullptr, nullptr);
            AwaitHeader(m_previousPath, m_previousLevel);
        } else {
            delete m_log; // clears g_poslog
        }
        delete m_mem;
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    COsLog& Log() { return m_borrowed != nullptr ? *m_borrowed : *m_log; }
    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }

    // The lines written so far, each without its CR LF, and without the headers that open a new file: the tests
    // read the messages.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines = AllLines();
        std::erase_if(lines, [](const std::string& l) { return IsHeaderLine(l); });
        return lines;
    }

    static bool IsHeaderLine(const std::string& line)
    {
        static const char* const kStarts[] = {"### (",         "### systemInfo <", "### osInfo <",
                                              "### appInfo <", "### dllInfo <",    "### log <"};
        const size_t at = line.find(" V");
        if (at == std::string::npos || line.size() < at + 4)
            return false;
        for (const char* start : kStarts) {
            if (line.compare(at + 4, std::strlen(start), start) == 0)
                return true;
        }
        return false;
    }

    // The whole file's lines, headers included.
    std::vector<std::string> AllLines() const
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
        // Read in one piece: tests read a growing log again and again, and byte by byte that is slow.
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    // While a new file's header is written, every thread's lines are dropped. A live log's header may be written by
    // another thread at the moment a test logs, so a test goes on only once it stands; a log that logs nothing
    // writes none.
    static void AwaitHeader(const std::string& path, uint32_t level)
    {
        if (level == 0 || path.empty())
            return;
        for (int i = 0; i < 5000; ++i) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (text.str().find("### log <") != std::string::npos && COsLog::GetHopeless() == 0)
                return;
            usleep(1000);
        }
    }

    std::string m_folder;
    std::string m_path;
    COsLog* m_log = nullptr;
    COsLog* m_borrowed = nullptr;
    std::string m_previousPath;
    uint32_t m_previousLevel = 0;
    COsMem* m_mem = nullptr;
};

} // namespace vtxtest
