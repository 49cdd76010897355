// Loading shared libraries and finding dispatcher handlers by their symbol names.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "os_cosfile_fixture.h"

struct OsXmlCallback;
struct SimCallback;

// Handlers as the dispatcher's classes export them.
class __attribute__((visibility("default"))) CDevDispatch
{
public:
    static EOSSTS CDevDispatch_EnterTask(OsXmlCallback*);
};
EOSSTS CDevDispatch::CDevDispatch_EnterTask(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}
namespace xy {
class __attribute__((visibility("default"))) CDevDispatch
{
public:
    static EOSSTS CDevDispatch_EnterTask(OsXmlCallback*);
};
EOSSTS CDevDispatch::CDevDispatch_EnterTask(OsXmlCallback*)
{
    return OS_STS_FAIL;
}
} // namespace xy
__attribute__((visibility("default"))) EOSSTS CSimGrouper_Create(SimCallback*)
{
    return OS_STS_SUCCESS;
}

namespace {

class FileLibrary : public vtxfiletest::FileTest
{
};

TEST_F(FileLibrary, HandlerNamesResolveInTheGlobalScope)
{
    COsFile file;
    void* const plain = file.SharedLibraryGetProc("CDevDispatch_EnterTask", nullptr, OS_FILEMANGLE_XMLCALLBACK);
    EXPECT_EQ(plain, reinterpret_cast<void*>(&CDevDispatch::CDevDispatch_EnterTask));
    void* const spaced = file.SharedLibraryGetProc("xy::CDevDispatch_EnterTask", nullptr, OS_FILEMANGLE_XMLCALLBACK);
    EXPECT_EQ(spaced, reinterpret_cast<void*>(&xy::CDevDispatch::CDevDispatch_EnterTask));
    EXPECT_EQ(file.SharedLibraryGetProc("NoUnderscore", nullptr, OS_FILEMANGLE_XMLCALLBACK), nullptr);
    EXPECT_EQ(file.SharedLibraryGetProc("a::b::CDevDispatch_EnterTask", nullptr, OS_FILEMANGLE_XMLCALLBACK), nullptr);
    // Any class part followed by "_Create" is the simulator's fixed entry.
    EXPECT_EQ(file.SharedLibraryGetProc("Whatever_Create", nullptr, OS_FILEMANGLE_SIMCALLBACK),
              reinterpret_cast<void*>(&CSimGrouper_Create));
    EXPECT_EQ(file.SharedLibraryGetProc("x", OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE), nullptr);
    EXPECT_EQ(file.SharedLibraryGetProc("x", nullptr, EOSFILEMANGLE(9)), nullptr);
    EXPECT_EQ(file.SharedLibraryGetProc(nullptr, nullptr, OS_FILEMANGLE_NONE), nullptr);
}

TEST_F(FileLibrary, LoadByAbsoluteAndRelativeNames)
{
    COsFile file;
    EXPECT_EQ(file.SharedLibraryLoad(Path("missing").c_str(), OS_FILEOPEN_CREATE, nullptr, 0), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(file.SharedLibraryLoad("", OS_FILEOPEN_CREATE, nullptr, 0), OS_STS_BADARG);
    EXPECT_EQ(file.SharedLibraryLoad("x", OS_FILEOPEN_CREATE, "bad", 0), OS_STS_FAIL);
    const char* const system = "/usr/lib/x86_64-linux-gnu/libedit.so.2";
    ASSERT_TRUE(COsFile::Exists(system));
    // Only asking for a library the process has not loaded loads nothing.
    EXPECT_EQ(file.SharedLibraryLoad(system, OS_FILEOPEN_EXISTING, nullptr, 0), OS_STS_FAIL);
    ASSERT_EQ(file.SharedLibraryLoad(system, OS_FILEOPEN_CREATE, nullptr, OS_SHAREFLAG_VERIFYSIGNATURE),
              OS_STS_SUCCESS);
    EXPECT_TRUE(file.SharedLibraryInUse());
    EXPECT_NE(file.SharedLibraryGetProc("el_gets", OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE), nullptr);
    COsFile second;
    EXPECT_EQ(second.SharedLibraryLoad(system, OS_FILEOPEN_EXISTING, nullptr, 0), OS_STS_SUCCESS);
    second.SharedLibraryFree();
    file.SharedLibraryFree();
    EXPECT_FALSE(file.SharedLibraryInUse());

    // A relative name is looked for as "./" and the name with the suffix.
    vtxfiletest::WriteAll(Path("copy.so"), vtxfiletest::ReadAll(system));
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    EXPECT_EQ(file.SharedLibraryLoad("copy", OS_FILEOPEN_CREATE, nullptr, 0), OS_STS_SUCCESS);
    file.SharedLibraryFree();
    EXPECT_TRUE(COsFile::SharedLibraryExists("copy"));
    EXPECT_FALSE(COsFile::SharedLibraryExists("none"));
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FileLibrary, RetryGivesTheHostItsLibraryPathBackExactly)
{
    const std::string broken = Path("broken.so");
    vtxfiletest::WriteAll(broken, "not a library");
    vtxfiletest::WriteAll(Path("broken.so2"), "not one either");
    COsFile file;
    const std::string longValue(3000, 'p');
    setenv("LD_LIBRARY_PATH", longValue.c_str(), 1);
    EXPECT_EQ(file.SharedLibraryLoad(broken.c_str(), OS_FILEOPEN_CREATE, "+2", OS_SHAREFLAG_ALTSEARCH), OS_STS_FAIL);
    ASSERT_NE(getenv("LD_LIBRARY_PATH"), nullptr);
    EXPECT_EQ(std::string(getenv("LD_LIBRARY_PATH")), longValue);
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(file.SharedLibraryLoad(broken.c_str(), OS_FILEOPEN_CREATE, "+2", OS_SHAREFLAG_ALTSEARCH), OS_STS_FAIL);
    EXPECT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);
}

} // namespace
