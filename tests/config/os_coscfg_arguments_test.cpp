// The services arguments: the two forms, the variables, reading with limits, wiping, and a real child.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_services.h"
#include "os_test_sandbox.h"

// Builds the services arguments as XML text, publishes them in environment variables and reads
// them back in this process and in a spawned child. The text lives in one static buffer, which
// Held() copies out, and the variables belong to the whole process, so the tests share both. A
// test that depends on an empty buffer or on certain variables therefore sets them up first.
// Base64() makes encoded values and PerThread() the names that a thread looks up for itself.
extern char** environ;

namespace {

// Returns a copy, so a text taken earlier stays the same when the buffer is built again.
std::string Held()
{
    return COsCfgImpl::s_szOsServicesArguments;
}

std::string Base64(const std::string& text)
{
    // Base64 turns 3 bytes into 4 characters, so twice the length plus 8 leaves room for padding
    // even with short or empty input. The string is then cut to the reported count.
    std::string out(2 * text.size() + 8, '\0');
    int count = 0;
    EXPECT_EQ(COsMem::ConvertToBase64(out.data(), static_cast<int>(out.size()), &count, text.data(),
                                      static_cast<int>(text.size()), false),
              OS_STS_SUCCESS);
    out.resize(static_cast<size_t>(count));
    return out;
}

// Both ids are written in hexadecimal: process 4660 and thread 4661 give the endings _1234_1235.
std::string PerThread(const char* base)
{
    char name[128];
    std::snprintf(name, sizeof name, "%s_%llx_%llx", base, static_cast<unsigned long long>(getpid()),
                  static_cast<unsigned long long>(gettid()));
    return name;
}

// Runs the child program and returns what it printed.
std::string RunChild()
{
    const std::string program = vtxtest::BuildDir() + "/tests/cfg_arguments_child";
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe. The read end is closed in the
    // child, which has no use for it.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Passing environ hands the child the variables as they are at this moment, which is how
    // published arguments reach it.
    EXPECT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end before reading. While it stayed open, read would
    // never report the end and the loop below would hang.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // Reads to the end before waiting, so a child with more output than the pipe holds cannot
    // block on its write while the parent waits for its exit.
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(CfgArguments, BuildingGivesTheFormThatTheModelChooses)
{
    // A model name selects the form with rootpath, logpath and logmodel. The call further down
    // passes an empty model and gets legacyrootpath and no logmodel.
    OsServicesSetArguments("/var/vantrel/x/log", "vtx_alpha", "3", nullptr, "/var/vantrel", nullptr, nullptr, false,
                           true);
    const std::string first = Held();
    EXPECT_TRUE(first.starts_with("<arguments>\n\t<rootpath><![CDATA[/var/vantrel]]></rootpath>\n")) << first;
    EXPECT_NE(first.find("\n\t<logpath><![CDATA[/var/vantrel/x/log]]></logpath>\n\t<logmodel>vtx_alpha</logmodel>\n"),
              std::string::npos);
    EXPECT_NE(first.find("<loglevel>3</loglevel>"), std::string::npos);
    EXPECT_NE(first.find("<frominterfaceopen>false</frominterfaceopen>\n\t<forcesetaccess>true</forcesetaccess>"),
              std::string::npos);
    EXPECT_TRUE(first.ends_with("\t<lcpidlc>0</lcpidlc>\n</arguments>"));

    OsServicesSetArguments("/l", "", nullptr, nullptr, "/r", nullptr, nullptr, true, false);
    const std::string second = Held();
    EXPECT_EQ(second.find("<logmodel>"), std::string::npos);
    EXPECT_NE(second.find("<legacyrootpath><![CDATA[/r]]></legacyrootpath>"), std::string::npos);
    // The level was passed as null and is written as 0.
    EXPECT_NE(second.find("<loglevel>0</loglevel>"), std::string::npos);
    // Building publishes nothing.
    EXPECT_EQ(std::getenv("VTX_OSSERVICESARGUMENTSB64"), nullptr);
}

TEST(CfgArguments, PublishedArgumentsReachARealChildAndTheSameThread)
{
    OsServicesSetArguments("/var/vantrel/m/log", "m", "2", nullptr, "/var/vantrel", nullptr, nullptr, false, false);
    const std::string text = Held();
    // Publishing comes before the child is started and the matching false call after it has ended,
    // so the child sees exactly this text.
    COsCfg::ServicesArgumentsSetAndLock(true);
    const std::string child = RunChild();
    COsCfg::ServicesArgumentsSetAndLock(false);
    // The child prints the name of the variable it used, a newline and the decoded text.
    EXPECT_EQ(child, "VTX_OSSERVICESARGUMENTSB64\n" + text);
    ASSERT_NE(std::getenv("VTX_OSSERVICESARGUMENTS"), nullptr);
    // The plain, unencoded variable is still set after the false call.
    EXPECT_EQ(std::string(std::getenv("VTX_OSSERVICESARGUMENTS")), text);

    // A library loaded by this thread finds its per-thread copy first.
    COsCfgImpl::s_szOsServicesArguments[0] = '\0';
    // A null buffer of size 0 is allowed: the text then goes only to the static buffer, which was
    // emptied above so that a match proves a real read.
    COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    EXPECT_EQ(Held(), text);
    // The name of the variable that supplied the text is kept beside it.
    EXPECT_EQ(std::string(COsCfgImpl::s_szOsServicesArgumentsName), PerThread("VTX_OSSERVICESARGUMENTSB64"));

    // Another process's per-thread variable is not ours.
    unsetenv(PerThread("VTX_OSSERVICESARGUMENTSB64").c_str());
    setenv("VTX_OSSERVICESARGUMENTSB64_1_1", Base64("<arguments>other</arguments>").c_str(), 1);
    COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    EXPECT_EQ(Held(), text);
}

TEST(CfgArguments, ReadingAppliesTheLimitToTheDecodedText)
{
    // The text has 11 + 2000 + 12 = 2023 characters. Encoded it takes at least 2700, more than the
    // 2048 of the first buffer, yet it fits because only the decoded length counts.
    const std::string text = "<arguments>" + std::string(2000, 'a') + "</arguments>";
    setenv("VTX_OSSERVICESARGUMENTSB64", Base64(text).c_str(), 1);
    char fits[2048];
    COsCfg::ServicesArgumentsGet(fits, sizeof fits, false);
    EXPECT_EQ(std::string(fits), text);
    // One byte short: 2023 characters need 2024 with the terminating zero. The fill of 'x' shows
    // that the call itself writes the empty string and does not leave a cut text.
    char tooSmall[2023];
    std::memset(tooSmall, 'x', sizeof tooSmall);
    COsCfg::ServicesArgumentsGet(tooSmall, sizeof tooSmall, false);
    EXPECT_STREQ(tooSmall, "");

    // Damaged texts are ignored, and the next variable is tried.
    for (const std::string& bad : {std::string("!!!not base64"), Base64("<arguments>no end"), Base64("")}) {
        setenv("VTX_OSSERVICESARGUMENTSB64", bad.c_str(), 1);
        // The per-thread plain variable comes later in the search than the encoded one, so it is
        // reached only because the encoded text was rejected.
        setenv(PerThread("VTX_OSSERVICESARGUMENTSUNICODE").c_str(), "<arguments>plain</arguments>", 1);
        COsCfg::ServicesArgumentsGet(fits, sizeof fits, false);
        EXPECT_STREQ(fits, "<arguments>plain</arguments>") << bad;
        // With the fallback gone only the damaged text remains, and the result is empty.
        unsetenv(PerThread("VTX_OSSERVICESARGUMENTSUNICODE").c_str());
        COsCfg::ServicesArgumentsGet(fits, sizeof fits, false);
        EXPECT_STREQ(fits, "") << bad;
    }
}

TEST(CfgArguments, DisablingAndWipingRemoveEveryVariable)
{
    const std::string encoded = Base64("<arguments>x</arguments>");
    setenv("VTX_OSSERVICESARGUMENTSB64", encoded.c_str(), 1);
    setenv("VTX_OSSERVICESARGUMENTS_9_9", "a", 1);
    // The disabling variable beats a valid text and causes the removal of all three, including one
    // named for other ids, although the read did not ask for wiping.
    setenv("VTX_OSSERVICESARGUMENTSDISABLED", "1", 1);
    char text[256];
    COsCfg::ServicesArgumentsGet(text, sizeof text, false);
    EXPECT_STREQ(text, "");
    for (const char* name :
         {"VTX_OSSERVICESARGUMENTSB64", "VTX_OSSERVICESARGUMENTS_9_9", "VTX_OSSERVICESARGUMENTSDISABLED"})
        EXPECT_EQ(std::getenv(name), nullptr) << name;

    // A wiping read keeps the text it found and leaves nothing for grandchildren.
    setenv("VTX_OSSERVICESARGUMENTSB64", encoded.c_str(), 1);
    COsCfg::ServicesArgumentsGet(text, sizeof text, true);
    EXPECT_STREQ(text, "<arguments>x</arguments>");
    EXPECT_EQ(std::getenv("VTX_OSSERVICESARGUMENTSB64"), nullptr);

    // Bit 8 is case-blind and takes the companions along; bits 24 keep the text.
    setenv("vtx_osservicesargumentsb64", "x", 1);
    setenv("WALRUS_LOGPATH", "/x", 1);
    setenv("UI_TIMEOUT", "1", 1);
    OsServicesSetArguments("/l", "", "1", nullptr, "/r", nullptr, nullptr, false, false);
    COsCfg::SetLogCollectorSettings(4444, 77);
    // The text was built before the port was stored, so this call is what writes 4444 into its
    // existing elements.
    OsServicesSetLogCollectorArguments(true);
    EXPECT_NE(Held().find("<lcport>4444</lcport>"), std::string::npos);
    // 24 is 8 + 16. The built text stays, but its collector elements return to 0, and so do the
    // stored settings read below.
    COsCfg::ServicesArgumentsClear(24);
    for (const char* name : {"vtx_osservicesargumentsb64", "WALRUS_LOGPATH", "UI_TIMEOUT"})
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    EXPECT_NE(Held().find("<lcport>0</lcport>"), std::string::npos);
    EXPECT_NE(Held().find("<lcpidlc>0</lcpidlc>"), std::string::npos);
    // Starting at -1 shows that the zeros are written by the call.
    int32_t port = -1;
    int64_t app = -1;
    int64_t collector = -1;
    COsCfg::GetLogCollectorSettings(&port, &app, &collector);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(app, 0);
    EXPECT_EQ(collector, 0);
}

TEST(CfgArguments, LogCollectorElementsAndAnEmptyText)
{
    COsCfgImpl::s_szOsServicesArguments[0] = '\0';
    // An empty text has no elements to replace and must stay empty.
    OsServicesSetLogCollectorArguments(false);
    EXPECT_EQ(Held(), "");
    COsCfg::SetLogCollectorSettings(1234, 99);
    // Building picks up the stored port and enters this process's own id as lcpidapp. The false
    // call below sets all three elements back to 0.
    OsServicesSetArguments("/l", "m", "1", nullptr, "/r", nullptr, nullptr, false, false);
    EXPECT_NE(Held().find("<lcport>1234</lcport>"), std::string::npos);
    EXPECT_NE(Held().find("<lcpidapp>" + std::to_string(getpid()) + "</lcpidapp>"), std::string::npos);
    OsServicesSetLogCollectorArguments(false);
    EXPECT_NE(Held().find("<lcport>0</lcport>\n\t<lcpidapp>0</lcpidapp>\n\t<lcpidlc>0</lcpidlc>"), std::string::npos);
}

TEST(CfgArguments, InheritFalseInTheDefaultsStopsBuildingAndAdopting)
{
    const char* const saved = g_szOsXml;
    g_szOsXml = "<arguments><inherit>false</inherit></arguments>";
    COsCfgImpl::s_szOsServicesArguments[0] = '\0';
    OsServicesSetArguments("/l", "m", "1", nullptr, "/r", nullptr, nullptr, false, false);
    // Only the fourth argument is given, which asks to adopt a finished text and not to build one.
    // The defaults above block this path as well.
    OsServicesSetArguments(nullptr, nullptr, nullptr, "<arguments>adopted</arguments>", nullptr, nullptr, nullptr,
                           false, false);
    EXPECT_EQ(Held(), "");
    // Restored before the same adoption is tried again, so the changed result comes from the
    // defaults alone. The check before it does not end the test on failure, so later tests get the
    // pointer back too.
    g_szOsXml = saved;
    OsServicesSetArguments(nullptr, nullptr, nullptr, "<arguments>adopted</arguments>", nullptr, nullptr, nullptr,
                           false, false);
    EXPECT_EQ(Held(), "<arguments>adopted</arguments>");
}

} // namespace
