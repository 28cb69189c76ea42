#include "platform/core/Process.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

// Arguments arrive byte for byte, the child runs in a session of its own, and a program
// that is not there is a failure, not a started child.
TEST(Process, StartsTheProgramWithItsArgumentsAsTheyAre)
{
    CTempDir dir;
    const std::string out = dir.File("args");
    const std::string odd = "a b|'c\"\n$(x)";
    pid_t pid = 0;
    ASSERT_TRUE(StartProcess("/bin/sh", {"-c", "printf %s \"$1\" > \"$2\"; exit 7", "sh", odd, out}, &pid));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadFileBytes(out), odd);

    ASSERT_TRUE(StartProcess("/bin/sleep", {"5"}, &pid));
    EXPECT_EQ(getsid(pid), pid);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    pid = 0;
    EXPECT_FALSE(StartProcess(dir.File("missing"), {}, &pid));
    EXPECT_EQ(pid, 0);
}
