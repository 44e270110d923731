#include "src/main/hardening.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvant::desktop {
namespace {

// In a child, so the test program itself stays debuggable.
TEST(Hardening, NoCoreDumpsAndNotDumpable) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(10);  // the starting point differs
        if (hardenProcess()) ::_exit(11);
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(12);
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(13);
        // A core dump cannot be turned back on: the hard limit is gone too.
        const rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
        if (::getuid() != 0 && ::setrlimit(RLIMIT_CORE, &raise) == 0) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvant::desktop
