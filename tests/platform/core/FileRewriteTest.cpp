// Rewrites that must not take another file's name, nor give or take away access the
// file's owner set up.
#include "platform/core/FileRewrite.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {


std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

bool Rewrite(const std::string& path, const std::string& content, std::string* error = nullptr)
{
    CFileRewrite r;
    bool ok = r.Begin(path) && r.Write(content.data(), content.size()) && r.Commit();
    if (error)
        *error = r.Error();
    return ok;
}


}  // namespace

TEST(FileRewrite, AFileThatTookTheNameMeanwhileIsNeitherReplacedNorWritten)
{
    // Renamed over the file (which leaves it without a name) or, for a hard-linked file
    // that is written in place, over one of its names.
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "hard link" : "single name");
        CTempDir dir;
        const std::string path = dir.File("song.mp3");
        WriteFileBytes(path, "old content");
        if (hardLinked) {
            ASSERT_EQ(link(path.c_str(), dir.File("other name").c_str()), 0);
        }
        const int original = open(path.c_str(), O_RDONLY);
        ASSERT_GE(original, 0);

        CFileRewrite r;
        ASSERT_TRUE(r.Begin(path));
        ASSERT_TRUE(r.Write("new content", 11));
        WriteFileBytes(dir.File("intruder"), "someone else's");
        ASSERT_EQ(std::rename(dir.File("intruder").c_str(), path.c_str()), 0);
        EXPECT_FALSE(r.Commit());
        EXPECT_EQ(r.Error(), "Can't write the file. Another file has taken its name.");

        EXPECT_EQ(ReadFileBytes(path), "someone else's");
        char buf[64] = {};
        EXPECT_EQ(pread(original, buf, sizeof buf, 0), 11);
        EXPECT_EQ(std::string(buf), "old content");
        close(original);
        const std::vector<std::string> names =
            hardLinked ? std::vector<std::string>{"other name", "song.mp3"} : std::vector<std::string>{"song.mp3"};
        EXPECT_EQ(Names(dir.Path()), names);
    }
}

TEST(FileRewrite, AclsAndAttributesStayAsTheyWere)
{
    CTempDir dir;
    const std::string path = dir.File("song.ogg");
    WriteFileBytes(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    if (!GiveAclAndAttribute(path))
        GTEST_SKIP() << "this file system keeps no ACLs or user attributes";
    const std::string before = AccessOf(path);
    ASSERT_NE(before.find("user:nobody:---"), std::string::npos) << before;
    ASSERT_TRUE(Rewrite(path, "new"));
    EXPECT_EQ(AccessOf(path), before);
    EXPECT_EQ(ReadFileBytes(path), "new");

    // The folder's default ACL, given after the file was made, is no reason to open it up.
    const std::string plain = dir.File("plain.ogg");
    WriteFileBytes(plain, "old");
    ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
    ASSERT_EQ(RunCommand("setfacl -d -m u:nobody:rw " + ShellQuote(dir.Path())), 0);
    const std::string plainBefore = AccessOf(plain);
    ASSERT_TRUE(Rewrite(plain, "new"));
    EXPECT_EQ(AccessOf(plain), plainBefore);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"plain.ogg", "song.ogg"}));
}

TEST(FileRewrite, WhatCannotBeRenamedIntoPlaceIsWrittenIntoTheFile)
{
    // Each case as a user without root's rights: a writable file in a folder it may not
    // write, and one with an attribute only root may set.
    if (geteuid() == 0 && AsNobody([] { return std::string("done"); }).empty())
        GTEST_SKIP() << "cannot run as another user";
    const struct {
        const char* name;
        bool readOnlyFolder;
        bool rootsAttribute;
    } cases[] = {{"read-only folder", true, false}, {"attribute only root may set", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootsAttribute && geteuid() != 0)
            continue;  // only root can set it up
        CTempDir top;
        ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
        const std::string dir = top.File("music");
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        const std::string path = dir + "/song.wma";
        WriteFileBytes(path, "old content, longer than the new");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        if (c.rootsAttribute && RunCommand("setfattr -n security.tunemill -v kept " + ShellQuote(path) + " 2>/dev/null") != 0)
            continue;  // the file system takes no such attribute
        if (c.readOnlyFolder) {
            ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        }
        // Held open, the file's inode number cannot pass to a new file.
        const int held = open(path.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        const ino_t inode = InodeOf(path);
        const std::string access = AccessOf(path);

        for (const std::string& content : {"new, grown: " + std::string(100000, 'x'), std::string("new")}) {
            EXPECT_EQ(AsNobody([&] {
                          std::string error;
                          return Rewrite(path, content, &error) ? std::string("done") : error;
                      }),
                      "done");
            EXPECT_TRUE(ReadFileBytes(path) == content);
        }
        EXPECT_EQ(InodeOf(path), inode);
        EXPECT_EQ(AccessOf(path), access);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"song.wma"});
        close(held);
        chmod(dir.c_str(), 0755);
    }
}

// FAT keeps no owner or mode ("Function not implemented" when asked to change them): its
// files are replaced as on any other file system.
TEST(FileRewrite, FilesWhereNoOwnerIsKeptAreReplaced)
{
    CFatDisk fat;
    if (!fat.Mounted())
        GTEST_SKIP() << "no FAT file system through FUSE here (fusefat)";
    const std::string path = fat.Path() + "/song.mp3";
    WriteFileBytes(path, "old content");
    std::string error;
    EXPECT_TRUE(Rewrite(path, "new", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(Names(fat.Path()), std::vector<std::string>{"song.mp3"});
}
