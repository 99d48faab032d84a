#include "sysio/one_shot_timer.h"

namespace vorbex::sysio {
namespace {

// Now plus `delay`, held within the clock's range: a delay too long to add
// means a timer that never fires, not one whose deadline wrapped into the
// past; a negative one means now.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds delay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (delay <= Clock::duration::zero()) return now;
  if (delay > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + delay;
}

}  // namespace

OneShotTimer::OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fire)
    : deadline_(deadlineAfter(delay)), fire_(std::move(fire)) {
  // pthread_create rather than std::thread: a failure to start is a quiet
  // loss of the timer, not an exception.
  started_ = pthread_create(&thread_, nullptr, &OneShotTimer::run, this) == 0;
}

OneShotTimer::~OneShotTimer() { cancel(); }

void OneShotTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_one();
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
}

void* OneShotTimer::run(void* self) {
  auto& timer = *static_cast<OneShotTimer*>(self);
  {
    std::unique_lock lock(timer.mutex_);
    if (timer.wake_.wait_until(lock, timer.deadline_, [&] { return timer.cancelled_; }))
      return nullptr;
  }
  timer.fire_();
  return nullptr;
}

}  // namespace vorbex::sysio
