#include "sysio/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "emulator.h"
#include "sysio/unique_fd.h"

namespace vorbex::sysio {
namespace {

using namespace std::chrono_literals;

std::atomic<int> alarms{0};

void countAlarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

// A timer that keeps sending SIGALRM to a handler installed without
// SA_RESTART, as a program using writeAll might have: every blocked write
// it lands on ends early, with EINTR or with a count of what it took so far.
class InterruptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    alarms = 0;
    struct sigaction action = {};
    action.sa_handler = countAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous_), 0);
    const itimerval every{{0, 200}, {0, 200}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  }

  void TearDown() override {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ = {};
};

// A payload far larger than the pipe, and a reader slow enough that the
// writer spends its time blocked, where the alarms find it.
TEST_F(InterruptedWrites, PayloadArrivesWholeAndInOrder) {
  if (const auto reason = vorbex::testing::emulatorBreaksInterruptedCalls()) GTEST_SKIP() << *reason;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const int capacity = ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);

  std::string payload(256 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  ASSERT_GT(payload.size(), static_cast<std::size_t>(capacity) * 16);

  // The reader must not take the alarms itself: they are for the writer.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &before), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(50us);
    }
  });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  const bool written = writeAll(writeEnd.get(), payload);
  const int alarmsDuringWrite = alarms.load();
  writeEnd.reset();
  reader.join();

  EXPECT_TRUE(written);
  EXPECT_GT(alarmsDuringWrite, 0) << "no signal interrupted the write: the test proves nothing";
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload) << "the bytes arrived out of order or changed";
}

}  // namespace
}  // namespace vorbex::sysio
