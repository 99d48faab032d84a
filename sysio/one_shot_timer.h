// A timer that runs a function once, on a thread of its own, unless it is
// cancelled first.
#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <functional>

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

  // On CLOCK_MONOTONIC; the C library's mutex and condition rather than
  // the C++ library's, which are not all in its headers.
  timespec deadline_;
  bool never_;  // the delay was past the clock's range
  std::function<void()> fire_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_;
  bool cancelled_ = false;
  bool started_ = false;
  pthread_t thread_{};
};

}  // namespace vorbex::sysio
