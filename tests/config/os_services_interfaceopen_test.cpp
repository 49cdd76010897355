// An interfaceopen task before start-up: its level, its caller's name and its choice about inheritance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "os_services.h"
#include "xml/os_cosxml_element.h"

namespace {

std::string Held()
{
    return COsCfgImpl::s_szOsServicesArguments;
}

std::string HeldElement(const char* name)
{
    return std::string(OsXmlElementView(COsCfgImpl::s_szOsServicesArguments, name));
}

std::string Task(const std::string& inner)
{
    return "<task><interfaceopen>" + inner + "</interfaceopen></task>";
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(ServicesInterfaceOpen, LevelFromTheTaskAndFromTheCallersConstantIni)
{
    const struct
    {
        const char* inner;
        const char* level;
    } rows[] = {
        {"<callername>app</callername><logging>on</logging>", "1"},
        {"<callername>app</callername><logging>on</logging><logginglevel>6</logginglevel>", "6"},
        {"<callername>app</callername><logging>off</logging><logginglevel>5</logginglevel>", "0"},
        {"<callername>app</callername><logginglevel>4</logginglevel>", "4"},
        {"<callername>app</callername>", "0"},
    };
    for (const auto& row : rows) {
        COsCfg::ServicesArgumentsClear(1 | 8);
        OsServicesProcessInterfaceOpen(Task(row.inner).c_str(), false);
        EXPECT_EQ(HeldElement("loglevel"), row.level) << row.inner;
        EXPECT_STREQ(COsCfgImpl::s_szUniqueName, "app");
        EXPECT_EQ(HeldElement("frominterfaceopen"), "true");
    }
    // The run folder lies in the caller's folder, whose constant ini overrides the task.
    const std::string run = HeldElement("logpath");
    const std::string folder = run.substr(0, run.rfind('/'));
    EXPECT_TRUE(run.substr(folder.size()).starts_with("/log.")) << run;
    EXPECT_TRUE(folder.ends_with("/app")) << folder;
    EXPECT_TRUE(IsFolder(folder)) << folder;
    std::ofstream(folder + "/const.ini") << "[other]\ndebug=9\n[DSIdentity]\nForceProbe=1\nDEBUG=3\n";
    COsCfg::ServicesArgumentsClear(1 | 8);
    OsServicesProcessInterfaceOpen(Task("<callername>app</callername><logging>off</logging>").c_str(), false);
    EXPECT_EQ(HeldElement("loglevel"), "3");
    EXPECT_FALSE(COsCfgImpl::s_blNonOsWithoutConstIni);
}

TEST(ServicesInterfaceOpen, ACallerNameCannotLeaveItsFolderOrItsElement)
{
    const struct
    {
        const char* name;
        const char* unique;
    } rows[] = {
        {"../../etc", "______etc"},
        {"..", "__"},
        {"a</callersuniquename><x>", "a__callersuniquename__x_"},
        {"plain_name-1", "plain_name-1"},
        {"with blank", "with blank"},
    };
    for (const auto& row : rows) {
        COsCfg::ServicesArgumentsClear(1 | 8);
        OsServicesProcessInterfaceOpen(Task(std::string("<callername>") + row.name + "</callername>").c_str(), false);
        EXPECT_STREQ(COsCfgImpl::s_szUniqueName, row.unique) << row.name;
        EXPECT_EQ(HeldElement("callersuniquename"), row.unique) << row.name;
        const std::string run = HeldElement("logpath");
        EXPECT_NE(run.find(std::string("/") + row.unique + "/log."), std::string::npos) << run;
    }
    EXPECT_FALSE(IsFolder("/etc/log.")) << "nothing is created outside the writeable root";
}

TEST(ServicesInterfaceOpen, InheritedArgumentsStandUnlessTheTaskRefusesThem)
{
    COsCfg::ServicesArgumentsClear(1 | 8);
    OsServicesProcessInterfaceOpen(Task("<callername>first</callername><username>alice</username>").c_str(), false);
    const std::string first = Held();
    ASSERT_FALSE(first.empty());
    EXPECT_STREQ(COsCfgImpl::s_szInterfaceOpenUsername, "alice");

    OsServicesProcessInterfaceOpen(Task("<callername>second</callername>").c_str(), false);
    EXPECT_EQ(Held(), first);
    OsServicesProcessInterfaceOpen(Task("<callername>third</callername><inherit>FALSE</inherit>").c_str(), false);
    EXPECT_NE(Held(), first);
    EXPECT_EQ(HeldElement("callersuniquename"), "third");

    // Not an interfaceopen task: ignored.
    const std::string before = Held();
    OsServicesProcessInterfaceOpen("<task><sessionbegin></sessionbegin></task>", false);
    OsServicesProcessInterfaceOpen(nullptr, false);
    EXPECT_EQ(Held(), before);
}

TEST(ServicesInterfaceOpen, TheStartUpThatFollowsLogsIntoTheRunFolder)
{
    OsServicesProcessInterfaceOpen(Task("<callername>app</callername><logging>on</logging>"
                                        "<logginglevel>2</logginglevel>")
                                       .c_str(),
                                   false);
    const std::string run = HeldElement("logpath");
    ASSERT_FALSE(run.empty());
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    EXPECT_STREQ(COsCfgImpl::s_szUniqueNameCaller, "app");
    const std::string logFile = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG);
    EXPECT_EQ(logFile, run + "/test_config/test_config.log");
    EXPECT_TRUE(IsFolder(run + "/test_config"));
    OsServicesStop();
}

} // namespace
