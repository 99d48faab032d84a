// A timer that runs a function once, on a thread of its own, unless it is
// cancelled first.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vorbex::sysio {

class OneShotTimer {
 public:
  // Starts the timer: `fire` runs on a new thread after `delay`. When no
  // thread can be started the timer never fires.
  OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fire);
  // Cancels the timer and waits for its thread to end.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Keeps `fire` from running if it has not started; if it has, waits for it.
  void cancel();

 private:
  static void* run(void* self);

  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> fire_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool started_ = false;
  pthread_t thread_{};
};

}  // namespace vorbex::sysio
