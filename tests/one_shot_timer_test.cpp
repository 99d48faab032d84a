#include "sysio/one_shot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorbex::sysio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the fires, and lets the test wait for one.
class Fires {
 public:
  std::function<void()> counter() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits until at least `n` fires came, or `limit` passed; gives the count.
  int waitFor(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count_ >= n; });
    return count_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(OneShotTimer, FiresOnceAfterTheDelay) {
  Fires fires;
  const auto started = Clock::now();
  OneShotTimer timer(50ms, fires.counter());
  ASSERT_EQ(fires.waitFor(1, 10s), 1) << "no fire";
  EXPECT_GE(Clock::now() - started, 50ms);
  // Once is all: nothing more comes however long it stays.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(fires.count(), 1);
}

// Cancelled, by a call or by going away, before its delay is over: the
// function never runs.
TEST(OneShotTimer, CancelledInTimeNeverFires) {
  Fires fires;
  {
    OneShotTimer cancelled(300ms, fires.counter());
    cancelled.cancel();
    EXPECT_EQ(fires.count(), 0);
    OneShotTimer dropped(300ms, fires.counter());
  }
  // Past both delays.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fires.count(), 0);
}

// A cancel that meets the function running returns only once it is done, so
// that whatever the function uses may go away after the cancel.
TEST(OneShotTimer, CancelWaitsForARunningFire) {
  std::atomic<bool> began{false};
  std::atomic<bool> ended{false};
  OneShotTimer timer(0ms, [&] {
    began = true;
    std::this_thread::sleep_for(200ms);
    ended = true;
  });
  const auto deadline = Clock::now() + 10s;
  while (!began && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(began) << "no fire";
  timer.cancel();
  EXPECT_TRUE(ended);
}

// A delay too long for the clock is a timer that never fires, not one whose
// deadline wrapped around into the past and fires at once.
TEST(OneShotTimer, LongestDelayNeverFires) {
  Fires fires;
  {
    OneShotTimer timer(std::chrono::nanoseconds::max(), fires.counter());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(fires.count(), 0);
}

// A delay already past, as a caller that computed what is left of a wait
// can give, fires at once, down to the most negative delay there is: never
// a deadline that wraps round, or one the clock refuses.
TEST(OneShotTimer, ADelayAlreadyPastFiresAtOnce) {
  for (const std::chrono::nanoseconds delay : {-std::chrono::nanoseconds(1s),
                                               std::chrono::nanoseconds::min()}) {
    SCOPED_TRACE(delay.count());
    Fires fires;
    OneShotTimer timer(delay, fires.counter());
    EXPECT_EQ(fires.waitFor(1, 10s), 1) << "no fire";
  }
}

}  // namespace
}  // namespace vorbex::sysio
