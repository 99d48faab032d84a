#include "sysio/private_memory.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "child_process.h"

namespace vorbex::sysio {
namespace {

// What a process that started dumpable and with cores allowed is left with.
struct Privacy {
  int dumpable = -1;
  rlimit core{};
  rlimit coreBefore{};
};

// In a child, so that the test process itself stays as it was.
TEST(KeepMemoryPrivate, LeavesNeitherADumpableProcessNorRoomForACore) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid < 0) vorbex::testing::failSystemCall("fork");
  if (pid == 0) {
    Privacy seen;
    // The most the process may allow, so that nothing passes by the start.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
      core.rlim_cur = core.rlim_max;
      ::setrlimit(RLIMIT_CORE, &core);
    }
    ::getrlimit(RLIMIT_CORE, &seen.coreBefore);
    keepMemoryPrivate();
    seen.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::getrlimit(RLIMIT_CORE, &seen.core);
    const bool sent = ::write(report[1], &seen, sizeof seen) == sizeof seen;
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  Privacy seen;
  const ssize_t n = ::read(report[0], &seen, sizeof seen);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof seen)) << "the child sent no report";
  EXPECT_NE(seen.coreBefore.rlim_max, 0u) << "cores were never allowed: the test proves less";
  EXPECT_EQ(seen.dumpable, 0);
  EXPECT_EQ(seen.core.rlim_cur, 0u);
  EXPECT_EQ(seen.core.rlim_max, 0u);
}

}  // namespace
}  // namespace vorbex::sysio
