// The shared plug-and-play list beside another user: a link planted where root opens it leads nowhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os_cosdevicelist_fixture.h"
#include "os_cosusbpnplist.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

// Creates a COsUsbPnpList as root after another user has put a symbolic link at the list's path,
// and checks that nothing behind the link is created or changed. SetUp prepares a shared folder
// for the list and a private one holding a known file; the test plants the link, creates the
// object and inspects the private folder.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PnpListRootSafety : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs the machine's real root beside another user";
        ServicesTest::SetUp();
        char path[512] = {};
        ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST), OS_STS_SUCCESS);
        m_file = path;
        const std::string folder = m_file.substr(0, m_file.rfind('/'));
        // Mode 1777 lets the other user create the link but not delete root's files there, so an
        // old list must go first.
        ASSERT_EQ(std::system(("rm -rf /var/private " + m_file + " && mkdir -p " + folder +
                               " /var/private && chmod 1777 " + folder +
                               " && chmod 0700 /var/private && echo secret > /var/private/secret && "
                               "chmod 0600 /var/private/secret")
                                  .c_str()),
                  0);
    }
    std::string m_file;
};

TEST_F(PnpListRootSafety, APlantedLinkNeitherCreatesNorOverwritesRootsFiles)
{
    for (const char* target : {"/var/private/new", "/var/private/secret"}) {
        SCOPED_TRACE(target);
        // The second round can remove the first link because the same user owns it.
        ASSERT_TRUE(vtxtest::ShellAsNobody(std::string("rm -f ") + m_file + " && ln -s " + target + " " + m_file));
        COsUsbPnpList* const list = COsUsbPnpList::Create(nullptr, nullptr);
        delete list;
        struct stat info
        {
        };
        // lstat also notices a dangling link at this name.
        EXPECT_NE(lstat("/var/private/new", &info), 0);
        EXPECT_EQ(Read("/var/private/secret"), "secret\n");
        ASSERT_EQ(stat("/var/private/secret", &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Six letters and the newline from echo.
        EXPECT_EQ(info.st_size, 7);
    }
}

} // namespace
