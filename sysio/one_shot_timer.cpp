#include "sysio/one_shot_timer.h"

#include <cerrno>

#include "sysio/monotonic_clock.h"

namespace vorbex::sysio {
namespace {

// Now plus `delay` on CLOCK_MONOTONIC, or nothing when the delay is too long
// to add: a timer that never fires, not one whose deadline wrapped into the
// past. A negative delay means now.
bool deadlineAfter(std::chrono::nanoseconds delay, timespec& deadline) {
  using std::chrono::nanoseconds;
  const nanoseconds now = monotonicNow();
  if (delay < nanoseconds::zero()) delay = nanoseconds::zero();
  if (delay > nanoseconds::max() - now) return false;
  const auto at = now + delay;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
  deadline.tv_sec = static_cast<time_t>(seconds.count());
  deadline.tv_nsec = static_cast<long>((at - seconds).count());
  // A time_t narrower than the count (32-bit systems) cannot hold it.
  return deadline.tv_sec == seconds.count();
}

}  // namespace

OneShotTimer::OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fire)
    : deadline_{}, never_(!deadlineAfter(delay, deadline_)), fire_(std::move(fire)) {
  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&wake_, &monotonic);
  pthread_condattr_destroy(&monotonic);
  // pthread_create rather than std::thread: a failure to start is a quiet
  // loss of the timer, not an exception.
  started_ = pthread_create(&thread_, nullptr, &OneShotTimer::run, this) == 0;
}

OneShotTimer::~OneShotTimer() {
  cancel();
  pthread_cond_destroy(&wake_);
  pthread_mutex_destroy(&mutex_);
}

void OneShotTimer::cancel() {
  pthread_mutex_lock(&mutex_);
  cancelled_ = true;
  pthread_mutex_unlock(&mutex_);
  pthread_cond_signal(&wake_);
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
}

void* OneShotTimer::run(void* self) {
  auto& timer = *static_cast<OneShotTimer*>(self);
  pthread_mutex_lock(&timer.mutex_);
  bool due = false;
  while (!timer.cancelled_ && !due) {
    if (timer.never_) {
      pthread_cond_wait(&timer.wake_, &timer.mutex_);
    } else {
      due = pthread_cond_timedwait(&timer.wake_, &timer.mutex_, &timer.deadline_) == ETIMEDOUT;
    }
  }
  const bool fire = !timer.cancelled_;
  pthread_mutex_unlock(&timer.mutex_);
  if (fire) timer.fire_();
  return nullptr;
}

}  // namespace vorbex::sysio
