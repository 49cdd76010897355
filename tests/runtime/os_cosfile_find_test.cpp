// Folder walks, single-path records and the folder signature.
#include <fcntl.h>

#include <set>
#include <string>
#include <thread>

#include "os_cosfile_fixture.h"

namespace {

using vtxfiletest::WriteAll;

class FileFind : public vtxfiletest::FileTest
{
protected:
    // Runs a whole search and gives back the names as a set, so the order in which the folder
    // delivers them does not matter.
    std::set<std::string> Names(const std::string& pattern)
    {
        std::set<std::string> names;
        OsFileInfo info;
        for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS;
             status = COsFile::FindNext(&info))
            names.insert(info.szName);
        // A search that has run to its end has already given up its folder handle. FindClose is
        // still called afterwards and has to accept such a record.
        EXPECT_EQ(info.pvDirectory, nullptr);
        COsFile::FindClose(&info);
        return names;
    }
};

TEST_F(FileFind, PatternSearchListsDotsLinksAndOddNames)
{
    WriteAll(Path("plain.txt"), "12345");
    // The name holds one real backslash, and the next one a real asterisk. Both are ordinary
    // characters in a Linux file name and must not be taken as separator or pattern.
    WriteAll(Path("back\\slash"), "");
    WriteAll(Path("star*name"), "");
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    EXPECT_EQ(Names(Path("*")),
              (std::set<std::string>{".", "..", "plain.txt", "back\\slash", "star*name", "dangling", "sub"}));
    EXPECT_EQ(Names(Path("*.txt")), std::set<std::string>{"plain.txt"});
    EXPECT_TRUE(Names(Path("*.none")).empty());

    OsFileInfo info;
    for (EOSSTS status = COsFile::FindFirst(Path("*").c_str(), &info); status == OS_STS_SUCCESS;
         status = COsFile::FindNext(&info)) {
        const std::string name = info.szName;
        if (name == ".") {
            EXPECT_EQ(std::string(info.szFullPath), m_folder + "/.");
        } else if (name == "dangling") {
            // The target cannot be looked up, so the entry is described as a file with the link
            // flag set instead of being left out.
            EXPECT_EQ(info.bSymbolicLink, 1);
            EXPECT_EQ(info.eosfiletype, OS_FILETYPE_FILE);
        } else if (name == "plain.txt") {
            EXPECT_EQ(info.bSymbolicLink, 0);
            EXPECT_EQ(info.u64Size, 5u);
            EXPECT_EQ(std::string(info.szFullPath), Path("plain.txt"));
        } else if (name == "back\\slash") {
            EXPECT_EQ(std::string(info.szFullPath), Path("back\\slash")); // names are used literally
        } else if (name == "sub") {
            EXPECT_EQ(info.eosfiletype, OS_FILETYPE_FOLDER);
        }
    }
    COsFile::FindClose(&info);
    // A single dangling path is not found.
    EXPECT_FALSE(COsFile::Exists(Path("dangling").c_str()));
}

TEST_F(FileFind, SinglePathsAndAccess)
{
    const std::string path = Path("single");
    WriteAll(path, "abc");
    // Without any write bit the record says read only. The test makes no exception for root, who
    // could write the file anyway.
    chmod(path.c_str(), 0444);
    OsFileInfo info;
    ASSERT_EQ(COsFile::FindFirst(path.c_str(), &info), OS_STS_SUCCESS);
    EXPECT_EQ(info.eosfileaccess, OS_FILEACCESS_READ);
    EXPECT_STREQ(info.szName, "single");
    // A path without a wildcard gives one record, and the next step ends the search.
    EXPECT_EQ(COsFile::FindNext(&info), OS_STS_FILE_NOTFOUND);
    chmod(path.c_str(), 0644);
    ASSERT_EQ(COsFile::GetFileInfo(path.c_str(), &info), OS_STS_SUCCESS);
    EXPECT_EQ(info.eosfileaccess, OS_FILEACCESS_READWRITE);
    EXPECT_EQ(info.pvDirectory, nullptr);
    // An empty path is simply not found, while a null pattern is a wrong argument.
    EXPECT_EQ(COsFile::GetFileInfo("", &info), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(COsFile::FindFirst(nullptr, &info), OS_STS_BADARG);
    // Exists also takes a pattern, and "sing*" matches the file "single".
    EXPECT_TRUE(COsFile::Exists(Path("sing*").c_str()));
}

TEST_F(FileFind, VanishedEntriesDoNotHideTheRest)
{
    for (int i = 0; i < 200; ++i)
        WriteAll(Path("f" + std::to_string(i)), "x");
    OsFileInfo info;
    // The search is open before files are removed, so the folder stream may still hand out names
    // whose files are gone. Such a name must be passed over and not end the search.
    ASSERT_EQ(COsFile::FindFirst(Path("f*").c_str(), &info), OS_STS_SUCCESS);
    // Half of the files go while the search runs; the others are all still reported.
    for (int i = 0; i < 200; i += 2)
        unlink(Path("f" + std::to_string(i)).c_str());
    // FindFirst has already delivered one name, which the loop below would miss.
    std::set<std::string> seen{info.szName};
    while (COsFile::FindNext(&info) == OS_STS_SUCCESS)
        seen.insert(info.szName);
    // Only the odd numbers are checked. A removed even one may or may not have been seen before it
    // went.
    for (int i = 1; i < 200; i += 2)
        EXPECT_TRUE(seen.count("f" + std::to_string(i))) << i;
}

TEST_F(FileFind, FolderSignature)
{
    const std::string folder = Path("tree");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    uint32_t empty = 0;
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &empty, OS_FILEREDIRECTION_NORMAL, false), OS_STS_SUCCESS);
    // An empty folder has a fixed signature with all bits set, which keeps it apart from the 0
    // that stands for "unchanged" further down.
    EXPECT_EQ(empty, 0xFFFFFFFFu);
    ASSERT_EQ(mkdir((folder + "/deep").c_str(), 0755), 0);
    WriteAll(folder + "/deep/file", "x");
    uint32_t first = 0;
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &first, OS_FILEREDIRECTION_NORMAL, false), OS_STS_SUCCESS);
    EXPECT_NE(first, empty);
    // A fixed time far in the past changes the time stamp for certain, without touching size or
    // content and without waiting for the clock.
    const timespec times[2] = {{5000, 0}, {5000, 0}};
    utimensat(AT_FDCWD, (folder + "/deep/file").c_str(), times, 0);
    uint32_t touched = 0;
    // The first call with the last argument true still gives the real signature. The second one
    // finds the tree unchanged since then and answers 0.
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &touched, OS_FILEREDIRECTION_NORMAL, true), OS_STS_SUCCESS);
    EXPECT_NE(touched, first);
    // Starts at 1, so that the 0 expected below must have been written by the call.
    uint32_t memo = 1;
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &memo, OS_FILEREDIRECTION_NORMAL, true), OS_STS_SUCCESS);
    EXPECT_EQ(memo, 0u);
    // A folder whose name the path helpers would rewrite is still walked: a change inside it shows.
    const std::string odd = folder + "/x\\..";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    WriteAll(odd + "/inner", "1");
    uint32_t before = 0;
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &before, OS_FILEREDIRECTION_NORMAL, false), OS_STS_SUCCESS);
    // The size grows from 1 to 2 bytes, so the change shows even if both writes carry the same
    // time.
    WriteAll(odd + "/inner", "12");
    uint32_t after = 0;
    ASSERT_EQ(COsFile::GetFolderSignature(folder.c_str(), &after, OS_FILEREDIRECTION_NORMAL, false), OS_STS_SUCCESS);
    EXPECT_NE(after, before);
    uint32_t none = 0;
    EXPECT_EQ(COsFile::GetFolderSignature(Path("none").c_str(), &none, OS_FILEREDIRECTION_NORMAL, false),
              OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(COsFile::GetFolderSignature((folder + "/deep/file").c_str(), &none, OS_FILEREDIRECTION_NORMAL, false),
              OS_STS_BADARG);
}

} // namespace
