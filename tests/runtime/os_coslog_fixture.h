// A program log writing into a fresh folder, and a reader of its lines.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "os_coslog.h"
#include "os_cosmem.h"
#include "runtime/os_coslog_impl.h"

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
            m_kept = Kept::Of(ImplOf(*m_borrowed));
            // No filter is no filter here too: one left over from an earlier lender would pass as this test's.
            m_borrowed->Setup(m_path.c_str(), level, filter != nullptr ? filter : "", nullptr);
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
            // Given back as it was, not by Setup: that would ask the old file for a new header, which empties
            // it, and while that header and the debug folder's move are made every thread's lines are dropped,
            // also the test's next one.
            m_kept.Restore(ImplOf(*m_borrowed), m_previousPath, m_previousLevel);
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

    static COsLogImpl& ImplOf(COsLog& log)
    {
        // The face holds nothing but the pointer to its implementation.
        static_assert(std::is_standard_layout_v<COsLog> && sizeof(COsLog) == sizeof(COsLogImpl*));
        return **reinterpret_cast<COsLogImpl**>(&log);
    }

private:
    // What Setup and the first lines change on a log, which the lender gets back as it was, all but the filter:
    // that is cleared, since the services of a test run without one.
    struct Kept
    {
        uint32_t rawLevel = 0;
        uint32_t dump = 0;
        uint32_t preserve = 0;
        uint32_t debugFind = 0;
        uint32_t flushing = 0;
        bool mdns = false;
        bool netXfer = false;
        bool eapOnly = false;
        bool folderChecked = false;
        bool debugDirectoryPending = false;
        uint32_t headerPending = 0;

        static Kept Of(const COsLogImpl& impl)
        {
            return {impl.m_u32RawLevel.load(),
                    impl.m_u32Dump,
                    impl.m_u32Preserve,
                    impl.m_u32DebugFind,
                    impl.m_u32Flushing.load(),
                    impl.m_bMdns,
                    impl.m_bNetXfer.load(),
                    impl.m_bEapOnly,
                    impl.m_bFolderChecked.load(),
                    impl.m_bDebugDirectoryPending.load(),
                    impl.m_u32HeaderPending.load()};
        }

        void Restore(COsLogImpl& impl, const std::string& path, uint32_t level) const
        {
            COsSync::SpinLock(&impl.m_filterLock);
            impl.m_szFilter[0] = '\0';
            impl.m_szFilterDisplay[0] = '\0';
            impl.m_apszFilter[0] = nullptr;
            COsSync::SpinUnlock(&impl.m_filterLock);
            impl.m_u32RawLevel = rawLevel;
            impl.m_u32Dump = dump;
            impl.m_u32Preserve = preserve;
            impl.m_u32DebugFind = debugFind;
            impl.m_u32Flushing = flushing;
            impl.m_bMdns = mdns;
            impl.m_bNetXfer = netXfer;
            impl.m_bEapOnly = eapOnly;
            impl.m_bFolderChecked = folderChecked;
            impl.m_bDebugDirectoryPending = debugDirectoryPending;
            COsSync::SpinLock(&impl.m_pathLock);
            (void)std::snprintf(impl.m_szLogPath, sizeof impl.m_szLogPath, "%s", path.c_str());
            impl.m_u32HeaderPending = headerPending;
            COsSync::SpinUnlock(&impl.m_pathLock);
            impl.SetLevel(level);
        }
    };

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
    Kept m_kept;
    COsMem* m_mem = nullptr;
};

} // namespace vtxtest
