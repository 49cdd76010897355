// As real root beside the user nobody, who plants files: a program or a file that a file names is run or read with
// the rights of that file's owner at most, never root's by default.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "deviceentry.h"
#include "device/dev_cdevdeviceevent_spawn.h"
#include "monitor/os_cosmonitor_delivery_program.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_costhread.h"
#include "os_services.h"
#include "os_test_sandbox.h"
#include "runtime/os_base_env.h"
#include "runtime/os_costhread_owner.h"

namespace {

std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, id), OS_STS_SUCCESS) << int(id);
    return path;
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    ::unlink(path.c_str());
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string Read(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char block[512];
        for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            text.append(block, got);
        std::fclose(file);
    }
    return text;
}

class RootSafetyPrograms : public testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // A start as another user runs plain system calls in a copy made with _Fork, which the thread sanitizer's
        // interceptors there cannot take: that copy may hang. The other builds run these.
        GTEST_SKIP() << "a detached start as another user under the thread sanitizer";
#endif
        const passwd* const nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        m_nobody = nobody->pw_uid;
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0", false);
        DevEventSpawnResetForTest();
        OsDesktopUserSet("false", "");
        static int counter = 0;
        m_dir = "/tmp/rootsafety" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        ASSERT_EQ(::mkdir(m_dir.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
        // Records the user it ran as; anyone may run it.
        m_program = m_dir + "/whoami.sh";
        m_out = m_dir + "/out";
        Write(m_program, "#!/bin/sh\nid -u > " + m_out + ".part && mv " + m_out + ".part " + m_out + "\n", 0755);
        // Changes of owner need real root: inside a user namespace of one id they fail.
        const std::string probe = m_dir + "/probe";
        Write(probe, "");
        if (::chown(probe.c_str(), m_nobody, m_nobody) != 0)
            GTEST_SKIP() << "needs real root";
        m_lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        ASSERT_EQ(std::system(("mkdir -p " + m_lists).c_str()), 0);
    }
    void TearDown() override
    {
        OsDesktopUserSet("false", "");
        OsServicesStop();
    }

    // A file that nobody planted.
    void Plant(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        Write(path, text, mode);
        ASSERT_EQ(::chown(path.c_str(), m_nobody, m_nobody), 0);
    }

    static std::string EventRecord(const std::string& program, const std::string& extra = "")
    {
        return "{\"timestamp\":\"1\",\"username\":\"u\",\"owner\":\"any\",\"program\":\"" + program +
               "\",\"Source\":\"ADF\",\"Event\":\"1\",\"EventSeqNum\":\"" + std::to_string(++s_sequence) + "\"" +
               extra + "}";
    }

    // The user id the program ran as, or empty when it did not run within the wait: generous, for a loaded machine
    // under a sanitizer.
    std::string RanAs(int ms = 30000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (::access(m_out.c_str(), F_OK) == 0)
                return Read(m_out);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::string Nobody() const
    {
        return std::to_string(m_nobody) + "\n";
    }

    static inline int s_sequence = 0;
    uid_t m_nobody = 0;
    std::string m_dir;
    std::string m_program;
    std::string m_out;
    std::string m_lists;
};

// The events file of the lists folder: its program ran as root whoever wrote it.
TEST_F(RootSafetyPrograms, AnEventFileRunsItsProgramAsItsOwner)
{
    Plant(m_lists + "/nobody.events", EventRecord(m_program));
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(), Nobody());
}

// A file of root's runs as the desktop user that userchanged reported, and with none reported, not at all.
TEST_F(RootSafetyPrograms, AFileOfRootsRunsAsTheDesktopUserOrNotAtAll)
{
    Write(m_lists + "/root.events", EventRecord(m_program));
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(500), "");

    OsDesktopUserSet("true", "nobody");
    Write(m_lists + "/root.events", EventRecord(m_program));
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(), Nobody());
}

// With root at the desktop, a file of root's runs as root only while no one else may write it: a shared file that
// every user writes in place names nothing for root, in the lists folder and in the buttons file alike.
TEST_F(RootSafetyPrograms, AFileOthersMayWriteNamesNothingForRoot)
{
    OsDesktopUserSet("true", "root");
    Write(m_lists + "/root.events", EventRecord(m_program), 0666);
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(500), "");

    const std::string buttons = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
    ASSERT_EQ(std::system(("mkdir -p $(dirname " + buttons + ")").c_str()), 0);
    const std::string button = "\t<ocpbuttons>\n\t\t<button>\n\t\t\t<buttonnumber>1</buttonnumber>\n\t\t\t<program>" +
                               m_program + "</program>\n\t\t</button>\n\t</ocpbuttons>";
    ::unlink(m_out.c_str());
    Write(buttons, button, 0666);
    Spawn(1, nullptr);
    EXPECT_EQ(RanAs(500), "");
    // Its own file, that only root may write.
    ::unlink(m_out.c_str());
    Write(buttons, button, 0644);
    DevEventSpawnResetForTest();
    Spawn(1, nullptr);
    EXPECT_EQ(RanAs(), "0\n");
}

// The exported Spawn reads a buttons file that any user writes; the record it writes carries that owner along, so
// that the clients' start of the record's program runs as that user too.
TEST_F(RootSafetyPrograms, AButtonsFileRunsAsItsOwnerAndItsRecordCarriesThatOwner)
{
    OsDesktopUserSet("true", "root");
    const std::string buttons = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
    ASSERT_EQ(std::system(("mkdir -p $(dirname " + buttons + ")").c_str()), 0);
    Plant(buttons, "\t<ocpbuttons>\n\t\t<button>\n\t\t\t<buttonnumber>1</buttonnumber>\n\t\t\t<owner><![CDATA[any]]>"
                   "</owner>\n\t\t\t<program><![CDATA[" +
                       m_program + "]]></program>\n\t\t</button>\n\t</ocpbuttons>");
    Spawn(1, nullptr);
    EXPECT_EQ(RanAs(), Nobody());

    const std::string events = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
    const std::string record = Read(events);
    EXPECT_NE(record.find("\"programowner\":\"" + std::to_string(m_nobody) + "\""), std::string::npos) << record;
    ::unlink(m_out.c_str());
    const std::string listed = m_lists + "/carried.events";
    Write(listed, record);
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(), Nobody());

    // A record with two owners names none.
    ::unlink(m_out.c_str());
    Write(listed,
          EventRecord(m_program, ",\"programowner\":\"" + std::to_string(m_nobody) + "\",\"programowner\":\"0\""));
    EventStartProgramLaunchpad(nullptr);
    EXPECT_EQ(RanAs(500), "");
}

// Programs that another user can change, or that are no more than links into their files, are refused; a root file
// of mode 0000 keeps its mode.
TEST_F(RootSafetyPrograms, ProgramsOthersCanChangeAreRefusedAndNoModeChanges)
{
    OsDesktopUserSet("true", "root");
    const std::string shared = m_dir + "/shared.sh";
    Write(shared, Read(m_program), 0777);
    const std::string theirs = m_dir + "/theirs.sh";
    Plant(theirs, Read(m_program), 0755);
    const std::string link = m_dir + "/link.sh";
    ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
    const std::string secret = m_dir + "/secret";
    Write(secret, "#!/bin/sh\n", 0000);
    for (const std::string& program : {shared, theirs, link, secret}) {
        Write(m_lists + "/root.events", EventRecord(program));
        EventStartProgramLaunchpad(nullptr);
        EXPECT_EQ(RanAs(300), "") << program;
    }
    struct stat info
    {
    };
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u);
}

// The plain spawn's switch to the logged-in user: a name that is empty, unknown or root's starts nothing.
TEST_F(RootSafetyPrograms, TheSwitchToTheLoggedInUserNeverFallsBackToRoot)
{
    COsThread thread;
    EXPECT_EQ(thread.Spawn(0x20209, m_program.c_str(), m_program.c_str(), nullptr), OS_STS_FAIL);
    EXPECT_EQ(RanAs(300), "");
}

// A program run as another user gets no secret of this process's environment: those variables are left out.
TEST_F(RootSafetyPrograms, AProgramRunAsAnotherUserGetsNoSecretOfTheEnvironment)
{
    const std::string program = m_dir + "/env.sh";
    Write(program, "#!/bin/sh\nenv > " + m_out + ".part && mv " + m_out + ".part " + m_out + "\n", 0755);
    ASSERT_EQ(OsEnvSet("VTX_TEST_API_TOKEN", "s3cret-token"), 0);
    ASSERT_EQ(OsEnvSet("https_proxy", "http://proxyuser:s3cret-pass@proxy:3128"), 0);
    ASSERT_EQ(OsEnvSet("VTX_TEST_PLAIN", "kept-value"), 0);
    ASSERT_EQ(OsEnvSet("VTX_TEST_XAUTHORITY", m_program.c_str()), 0);
    ASSERT_EQ(OsEnvSet("VTX_TEST_PASSWORD", "/s3cret"), 0);
    Plant(m_lists + "/nobody.events", EventRecord(program));
    EventStartProgramLaunchpad(nullptr);
    const std::string environment = RanAs();
    OsEnvUnset("VTX_TEST_API_TOKEN");
    OsEnvUnset("https_proxy");
    OsEnvUnset("VTX_TEST_PLAIN");
    OsEnvUnset("VTX_TEST_XAUTHORITY");
    OsEnvUnset("VTX_TEST_PASSWORD");
    // A path is no secret: a program at the desktop needs its display's.
    for (const std::string& kept : {std::string("VTX_TEST_PLAIN=kept-value"), "VTX_TEST_XAUTHORITY=" + m_program})
        EXPECT_NE(environment.find(kept), std::string::npos) << environment;
    EXPECT_EQ(environment.find("s3cret"), std::string::npos) << environment;
}

// A file that a user's file names is read with that user's rights: theirs or readable by all, and no link.
TEST_F(RootSafetyPrograms, AFileNamedByAUsersFileIsReadWithTheirRights)
{
    const std::string namer = m_dir + "/namer";
    Plant(namer, "");
    const OsNamer theirs = OsNamerOf(namer.c_str());
    const std::string secret = m_dir + "/secret";
    Write(secret, "root only", 0600);
    const std::string open = m_dir + "/open";
    Write(open, "for all", 0644);
    const std::string own = m_dir + "/own";
    Plant(own, "theirs", 0600);
    const std::string link = m_dir + "/link";
    ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
    const std::string folderLink = m_dir + "/folderlink";
    ASSERT_EQ(::symlink(m_dir.c_str(), folderLink.c_str()), 0);
    const struct
    {
        std::string path;
        bool opened;
    } cases[] = {
        {secret, false}, {open, true}, {own, true}, {link, false}, {folderLink + "/open", false}, {"open", false},
    };
    for (const auto& c : cases) {
        const OsFd fd = OsOpenNamedFile(c.path.c_str(), theirs);
        EXPECT_EQ(fd.IsValid(), c.opened) << c.path;
    }

    // With root at the desktop, root's file reads root's files only while no one else may write it.
    OsDesktopUserSet("true", "root");
    const std::string roots = m_dir + "/roots";
    Write(roots, "", 0666);
    EXPECT_FALSE(OsOpenNamedFile(secret.c_str(), OsNamerOf(roots.c_str())).IsValid());
    ASSERT_EQ(::chmod(roots.c_str(), 0644), 0);
    EXPECT_TRUE(OsOpenNamedFile(secret.c_str(), OsNamerOf(roots.c_str())).IsValid());
}

} // namespace
