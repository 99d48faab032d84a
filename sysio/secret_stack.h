// A stack for work on secrets.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "sysio/system_error.h"

namespace vorbex::sysio {

// The stack's least size: many times what a hash takes at any optimisation
// level or under a sanitizer (a few KiB), with the thread's own data that
// the C library puts at its top. Every page of it is locked, and written when
// it is wiped, which costs each run time: no more than that, unless the C
// library refuses a stack so small (it asks 128 KiB on arm64 and ppc64el,
// whose pages may be 64 KiB).
inline constexpr std::size_t kSecretStackBytes = 64 * 1024;

// A thread's stack in pages of its own with the properties of the secret
// pages (locked in RAM where the system allows, left out of core dumps),
// above a guard page that turns an overflow into a fault rather than a write
// into other memory. Whatever the compiler keeps on a stack, at any level of
// optimisation, then lands in those pages instead of the ordinary stack.
// Wiped after each run, and wiped and unmapped when it goes away. Where the
// pages cannot be had the run ends as mapSecretPages ends it.
class SecretStack {
 public:
  SecretStack() noexcept;
  ~SecretStack();
  SecretStack(const SecretStack&) = delete;
  SecretStack& operator=(const SecretStack&) = delete;

  // Calls `work()` on a thread of its own that runs on this stack, waits for
  // it to end and wipes the stack. The calling thread's stack never sees the
  // work's locals. Fails, without running it, when the C library refuses the
  // stack ("pthread_attr_setstack") or no thread can be started
  // ("pthread_create"), with the error.
  template <typename Work>
  std::expected<void, SystemError> run(Work& work) noexcept {
    return runOnStack([](void* w) { (*static_cast<Work*>(w))(); }, &work);
  }

  // The stack's bytes, for a test to see what a run left on it.
  std::span<const unsigned char> bytes() const noexcept { return {stack_, size_}; }

 private:
  std::expected<void, SystemError> runOnStack(void (*call)(void*), void* work) noexcept;

  std::size_t size_;        // of the stack, without its guard page
  unsigned char* mapping_;  // the guard page, then the stack
  unsigned char* stack_;
};

}  // namespace vorbex::sysio
