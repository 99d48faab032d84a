// The system's monotonic clock, read straight from the C library.
#pragma once

#include <time.h>

#include <chrono>

namespace vorbex::sysio {

// Time on CLOCK_MONOTONIC, the clock that std::chrono::steady_clock reads;
// read here so that the tool calls no C++ library function for it (its
// std::chrono arithmetic is all in headers).
inline std::chrono::nanoseconds monotonicNow() noexcept {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vorbex::sysio
