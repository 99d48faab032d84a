#include "sysio/open_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "emulator.h"
#include "sysio/error_text.h"

namespace vorbex::sysio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a child with some standard descriptors closed saw of one openFile.
struct Placement {
  int fd = -1;       // what openFile gave, or -1
  int error = 0;     // its errno value when it failed
  bool closeOnExec = false;
  std::array<bool, 3> stillClosed{};  // of the standard descriptors it closed
};

// Closes the standard descriptors that `closed` picks, in a child, and opens
// /dev/null there.
Placement openWithClosed(const std::array<bool, 3>& closed) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) vorbex::testing::failSystemCall("pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) vorbex::testing::failSystemCall("fork");
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd)
      if (closed[static_cast<std::size_t>(fd)]) ::close(fd);
    Placement seen;
    {
      auto opened = openFile("/dev/null", O_RDONLY);
      if (opened) {
        seen.fd = opened->get();
        seen.closeOnExec = (::fcntl(seen.fd, F_GETFD) & FD_CLOEXEC) != 0;
      } else {
        seen.error = opened.error().error;
      }
      for (int fd = 0; fd < 3; ++fd)
        seen.stillClosed[static_cast<std::size_t>(fd)] =
            ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    }
    const bool sent = ::write(report[1], &seen, sizeof seen) == sizeof seen;
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  Placement seen;
  const ssize_t n = ::read(report[0], &seen, sizeof seen);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(n, static_cast<ssize_t>(sizeof seen)) << "the child sent no report";
  return seen;
}

// A standard stream that the parent closed hands its number to the next
// open; the file must go above it, whichever of the three are closed, and
// the number must stay free for nothing else to take.
TEST(OpenFile, NeverGivesAStandardDescriptor) {
  struct Case {
    const char* name;
    std::array<bool, 3> closed;
  };
  for (const Case& c : {Case{"input", {true, false, false}}, Case{"output", {false, true, false}},
                        Case{"error", {false, false, true}},
                        Case{"output and error", {false, true, true}},
                        Case{"all three", {true, true, true}}}) {
    SCOPED_TRACE(std::string("closed: ") + c.name);
    const Placement seen = openWithClosed(c.closed);
    ASSERT_GE(seen.fd, 0) << describeErrno(seen.error);
    EXPECT_GE(seen.fd, 3);
    EXPECT_TRUE(seen.closeOnExec);
    for (int fd = 0; fd < 3; ++fd) {
      if (c.closed[static_cast<std::size_t>(fd)]) {
        EXPECT_TRUE(seen.stillClosed[static_cast<std::size_t>(fd)]) << "descriptor " << fd;
      }
    }
  }
}

TEST(OpenFile, FailsWithTheErrnoValue) {
  const auto opened = openFile("/nonexistent/vorbex-open-file-test", O_RDONLY);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().call, "open");
  EXPECT_EQ(opened.error().error, ENOENT);
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// An open that waits (a FIFO with no writer yet) and a signal whose handler
// was installed without SA_RESTART, as a program using openFile might have:
// the open must go on after each interruption.
TEST(OpenFile, GoesOnAfterASignalInterruptsTheOpen) {
  if (const auto reason = vorbex::testing::emulatorBreaksInterruptedCalls()) GTEST_SKIP() << *reason;
  const fs::path fifo =
      fs::temp_directory_path() / ("vorbex-open-file-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction action = {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;

  const pthread_t opener = ::pthread_self();
  std::atomic<bool> openerDone{false};
  int writer = -1;
  std::thread helper([&] {
    // The opener waits in the open through most of these.
    for (int i = 0; i < 10 && !openerDone; ++i) {
      std::this_thread::sleep_for(10ms);
      ::pthread_kill(opener, SIGUSR1);
    }
    // A writer lets the open through; without a reader waiting, it fails
    // with ENXIO, and it stops trying once the opener has given up.
    while (!openerDone && (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
      std::this_thread::sleep_for(1ms);
  });
  const auto opened = openFile(fifo.c_str(), O_RDONLY);
  openerDone = true;
  helper.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  if (writer >= 0) ::close(writer);
  fs::remove(fifo);

  EXPECT_GT(interruptions.load(), 0) << "no signal came: the test proves nothing";
  ASSERT_TRUE(opened.has_value()) << describeErrno(opened.error().error);
  EXPECT_GE(opened->get(), 3);
}

}  // namespace
}  // namespace vorbex::sysio
