/*
 * Checks the program folder and the creation of the data folder, steering the latter through
 * XDG_CONFIG_HOME, which is put back at the end because the whole process shares it.
 */
#include "platform/core/Folders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(Folders, ProgramFolderEndsInSlashAndHoldsTheExecutable)
{
    std::string dir;
    GetProgramFolder(dir);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // The name is appended without a separator, so this relies on the trailing slash, and on the
    // test binary being called test_platform_core.
    EXPECT_TRUE(std::filesystem::exists(dir + "test_platform_core"));
}

TEST(Folders, DataFolderIsCreatedWithParentsAndAFileInItsPlaceFails)
{
    CTempDir tmp;
    std::string old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", tmp.File("a/b").c_str(), 1);
    std::string out;
    EXPECT_TRUE(GetDataFolder(out));
    EXPECT_EQ(out, tmp.File("a/b/TunemillMp3WmaConverter/"));
    EXPECT_TRUE(std::filesystem::is_directory(out));
    EXPECT_TRUE(GetDataFolder(out));  // second run: already there

    // Here the parent exists and only the last component is taken, by a regular file, so the
    // failure can come from nothing else.
    setenv("XDG_CONFIG_HOME", tmp.File("c").c_str(), 1);
    std::filesystem::create_directories(tmp.File("c"));
    WriteFileBytes(tmp.File("c/TunemillMp3WmaConverter"), "not a folder");
    EXPECT_FALSE(GetDataFolder(out));
    if (old.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}
