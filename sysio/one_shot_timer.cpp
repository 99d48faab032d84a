#include "sysio/one_shot_timer.h"

namespace vorbex::sysio {

OneShotTimer::OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fire)
    : deadline_(std::chrono::steady_clock::now() + delay), fire_(std::move(fire)) {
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
