// menuvane-register hooks the module into an extension folder and out again; without
// the right to write there it fails and leaves nothing behind; what it did not make it
// leaves alone.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct RUN {
    int status;
    std::string out;  // what it printed, on either stream
};

// Runs the tool with the extension folder; as an ordinary user when asked, in a child
// that gives up root.
RUN Register(const std::string& dir, bool unregister, bool unprivileged = false, const char* tool = MENUVANE_REGISTER)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        if (unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        setenv("MENUVANE_EXTENSION_DIR", dir.c_str(), 1);
        execl(tool, tool, unregister ? "--unregister" : nullptr, nullptr);
        _exit(98);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST(Registration, LinkGoesInAndOutAgain)
{
    CTempDir tmp;
    const std::string dir = tmp.File("nautilus/extensions-4");
    const std::string link = dir + "/libmenuvane.so";
    char real[PATH_MAX];
    ASSERT_NE(realpath(MENUVANE_MODULE, real), nullptr);

    for (int pass = 0; pass < 2; ++pass) {  // registering again gives the same result
        const RUN run = Register(dir, false);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "Registered " + link + "\n");
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"libmenuvane.so"});
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), real);
    }
    RUN run = Register(dir, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Removed " + link + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(Listing(dir).empty());
    run = Register(dir, true);  // nothing to remove is no error, and is said
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Nothing to remove: " + link + " is not there.\n");
}

// A file, a folder or a link to another module under the module's name is somebody
// else's: neither registering nor unregistering touches it, and both say so. A link to
// the module of another build, even one that is gone, is the tool's own.
TEST(Registration, WhatTheToolDidNotMakeIsLeftAlone)
{
    namespace fs = std::filesystem;
    CTempDir tmp;
    const std::string dir = tmp.File("extensions-4");
    const std::string link = dir + "/libmenuvane.so";
    char real[PATH_MAX];
    ASSERT_NE(realpath(MENUVANE_MODULE, real), nullptr);
    const struct {
        const char* what;
        std::function<void()> make;
        bool ours;
    } cases[] = {
        {"a file", [&] { WriteFileBytes(link, "someone's module"); }, false},
        {"a folder", [&] { fs::create_directory(link); }, false},
        {"a link to another module", [&] { fs::create_symlink("/usr/lib/other/libother.so", link); }, false},
        {"a link to a gone build", [&] { fs::create_symlink("/gone/build/app/libmenuvane.so", link); }, true},
    };
    for (const auto& c : cases) {
        for (bool unregister : {false, true}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            c.make();
            const fs::file_type kind = fs::symlink_status(link).type();
            const RUN run = Register(dir, unregister);
            const std::string at = std::string(c.what) + (unregister ? " --unregister" : "");
            if (c.ours) {
                EXPECT_EQ(run.status, 0) << at << ": " << run.out;
                EXPECT_EQ(run.out, (unregister ? "Removed " : "Registered ") + link + "\n") << at;
                EXPECT_EQ(fs::is_symlink(link), !unregister) << at;
                if (!unregister) {
                    EXPECT_EQ(fs::read_symlink(link).string(), real) << at;
                }
                continue;
            }
            EXPECT_EQ(run.status, 1) << at;
            EXPECT_EQ(run.out, "menuvane-register: " + link + " is not the link this tool made; it is left in place.\n")
                << at;
            EXPECT_EQ(Listing(dir), std::vector<std::string>{"libmenuvane.so"}) << at;
            EXPECT_EQ(fs::symlink_status(link).type(), kind) << at;
            if (kind == fs::file_type::regular) {
                EXPECT_TRUE(ReadFileBytes(link) == "someone's module") << at;
            }
        }
    }
}

TEST(Registration, WithoutTheRightToWriteNothingChanges)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to drop to an ordinary user";
    namespace fs = std::filesystem;
    CTempDir tmp;
    const std::string dir = tmp.File("extensions-4");
    fs::create_directories(dir);
    const fs::perms readable = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(tmp.Path(), readable);
    fs::permissions(dir, readable);
    // The ordinary user runs a copy it can reach, wherever the build lies.
    const std::string tool = tmp.File("menuvane-register");
    fs::copy_file(MENUVANE_REGISTER, tool);
    fs::copy_file(MENUVANE_MODULE, tmp.File("libmenuvane.so"));
    fs::permissions(tool, readable);
    fs::permissions(tmp.File("libmenuvane.so"), readable);

    RUN run = Register(dir, false, true, tool.c_str());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("Access denied"), std::string::npos) << run.out;
    EXPECT_TRUE(Listing(dir).empty());

    ASSERT_EQ(Register(dir, false, false, tool.c_str()).status, 0);
    run = Register(dir, true, true, tool.c_str());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("Access denied"), std::string::npos) << run.out;
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"libmenuvane.so"});
}
