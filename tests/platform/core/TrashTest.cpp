/*
 * Moves real files to the trash and checks where they land, what the record beside them says and
 * what stays when the move fails. TrashScope redirects the home trash through the environment, so
 * it has to exist before the first trash call; the tests then look straight into its files and
 * info folders. The records are INI text and are read with the profile reader. The last test uses
 * a second volume, whose trash lies outside that scope, and so cleans up there itself.
 */
#include "platform/core/Trash.h"
#include "platform/core/Profile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points the home trash into a temporary folder for the test's lifetime.
class TrashScope {
public:
    TrashScope()
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Unset and set to empty are different states to restore, hence the flag beside the
        // string. The value is copied before setenv, which may invalidate the pointer from getenv.
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv("XDG_DATA_HOME", m_data.File("share").c_str(), 1);
    }
    ~TrashScope()
    {
        if (m_had)
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::string Trash() const { return m_data.File("share/Trash"); }

private:
    CTempDir m_data;
    bool m_had;
    std::string m_old;
};

std::string InfoKey(const std::string& infoFile, const char* key)
{
    return GetPrivateProfileString("Trash Info", key, "", 2048, infoFile);
}

}  // namespace

TEST(Trash, FileOnTheHomeVolumeGoesToTheHomeTrashWithItsRecord)
{
    TrashScope scope;
    CTempDir dir;
    const std::string src = dir.File("my song 100%.wav");
    WriteFileBytes(src, "pcm bytes");

    // Holds because both temporary folders lie on one volume; a source elsewhere would get another
    // trash.
    ASSERT_EQ(GetTrashFolderFor(src), scope.Trash());
    ASSERT_TRUE(MoveToTrash(src));
    EXPECT_FALSE(std::filesystem::exists(src));
    EXPECT_EQ(ReadFileBytes(scope.Trash() + "/files/my song 100%.wav"), "pcm bytes");

    const std::string info = scope.Trash() + "/info/my song 100%.wav.trashinfo";
    std::string text = ReadFileBytes(info);
    EXPECT_EQ(text.rfind("[Trash Info]\n", 0), 0u) << text;
    // Only the record is percent-encoded, with a blank as %20 and the percent sign as %25. The
    // file in the trash keeps its plain name.
    EXPECT_EQ(InfoKey(info, "Path"), dir.Path() + "/my%20song%20100%25.wav");
    EXPECT_TRUE(std::regex_match(InfoKey(info, "DeletionDate"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

    struct stat st;
    ASSERT_EQ(stat((scope.Trash() + "/files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // a new trash is private
}

TEST(Trash, SameNameTwiceKeepsBothUnderDifferentNames)
{
    TrashScope scope;
    CTempDir a, b;
    WriteFileBytes(a.File("x.wav"), "first");
    WriteFileBytes(b.File("x.wav"), "second");
    WriteFileBytes(b.File("noext"), "third");
    ASSERT_TRUE(MoveToTrash(a.File("x.wav")));
    ASSERT_TRUE(MoveToTrash(b.File("x.wav")));
    ASSERT_TRUE(MoveToTrash(b.File("noext")));

    EXPECT_EQ(ReadFileBytes(scope.Trash() + "/files/x.wav"), "first");
    // The number goes before the extension, so the second x.wav keeps its type as x.2.wav.
    EXPECT_EQ(ReadFileBytes(scope.Trash() + "/files/x.2.wav"), "second");
    EXPECT_EQ(ReadFileBytes(scope.Trash() + "/files/noext"), "third");
    // The record carries the name used in the trash, and its Path alone tells where the file came
    // from.
    EXPECT_EQ(InfoKey(scope.Trash() + "/info/x.wav.trashinfo", "Path"), a.File("x.wav"));
    EXPECT_EQ(InfoKey(scope.Trash() + "/info/x.2.wav.trashinfo", "Path"), b.File("x.wav"));
}

TEST(Trash, MissingFileOrUnusableTrashLeavesEverythingInPlace)
{
    TrashScope scope;
    CTempDir dir;
    EXPECT_FALSE(MoveToTrash(dir.File("absent.wav")));
    EXPECT_FALSE(MoveToTrash(""));

    // A file where the trash's files folder should be: nothing can be moved.
    std::filesystem::create_directories(scope.Trash());
    WriteFileBytes(scope.Trash() + "/files", "in the way");
    WriteFileBytes(dir.File("keep.wav"), "data");
    EXPECT_FALSE(MoveToTrash(dir.File("keep.wav")));
    EXPECT_EQ(ReadFileBytes(dir.File("keep.wav")), "data");
    // A failed move must not leave a record that describes no file.
    EXPECT_FALSE(std::filesystem::exists(scope.Trash() + "/info/keep.wav.trashinfo"));
}

TEST(Trash, FileOnAnotherVolumeGoesToThatVolumesTrash)
{
    // Shared memory is usually a volume of its own; without one there is nothing to show.
    const std::string volume = "/dev/shm";
    struct stat vol, up, tmp;
    TrashScope scope;
    // The trash folder has to exist for the stat below, which compares device numbers.
    std::filesystem::create_directories(scope.Trash());
    // The same device as /dev would mean that the folder is no mount point and so has no top of
    // its own.
    if (stat(volume.c_str(), &vol) != 0 || stat("/dev", &up) != 0 || stat(scope.Trash().c_str(), &tmp) != 0 ||
        vol.st_dev == tmp.st_dev || vol.st_dev == up.st_dev || access(volume.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    std::error_code ec;
    const std::string own = volume + "/.Trash-" + std::to_string(getuid());
    // Remembered before the move, so that the cleanup removes only this test's entry from a trash
    // that was already there.
    const bool hadOwn = std::filesystem::exists(own);
    if (std::filesystem::exists(volume + "/.Trash"))
        GTEST_SKIP() << "a shared trash exists on the volume";

    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/dev/shm/tunemill-trash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    const std::string src = folder + "/song.wav";
    WriteFileBytes(src, "pcm");
    EXPECT_EQ(GetTrashFolderFor(src), own);
    ASSERT_TRUE(MoveToTrash(src));
    const std::string entry = std::filesystem::path(src).filename().string();
    EXPECT_EQ(ReadFileBytes(own + "/files/" + entry), "pcm");
    // Relative to the volume's top, so the record survives another mount point.
    EXPECT_EQ(InfoKey(own + "/info/" + entry + ".trashinfo", "Path"), folder.substr(volume.size() + 1) + "/song.wav");
    EXPECT_FALSE(std::filesystem::exists(src));

    std::filesystem::remove_all(folder, ec);
    if (hadOwn) {
        std::filesystem::remove(own + "/files/" + entry, ec);
        std::filesystem::remove(own + "/info/" + entry + ".trashinfo", ec);
    } else {
        std::filesystem::remove_all(own, ec);
    }
}
