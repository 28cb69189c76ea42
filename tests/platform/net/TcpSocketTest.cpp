// A name lookup that ends at its bound or a cancel while the resolver is answering must
// leave the resolver nothing of its own: valgrind watches a process that ends hundreds
// of lookups so, four threads at once.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TcpSocket, LookupsCutShortLeaveTheResolverNothingOfTheirs)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
    std::string out;
    const int rc = RunCommand("valgrind -q --error-exitcode=9 --run-libc-freeres=no " +
                                  ShellQuote(TUNEMILL_LOOKUP_STRESS) + " localhost 4 200 2>&1",
                              &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
}
