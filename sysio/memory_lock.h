// Keeping secrets out of swap.
#pragma once

#include <cstddef>

namespace vorbex::sysio {

// Locks the pages that hold `size` bytes at `data` into RAM for its own life,
// so that a secret there is never written to swap, even while the process is
// stopped or the machine is short of memory. Best effort: where the system
// refuses (RLIMIT_MEMLOCK, no mlock), the memory stays as it was.
class MemoryLock {
 public:
  MemoryLock(const void* data, std::size_t size) noexcept;
  ~MemoryLock();
  MemoryLock(const MemoryLock&) = delete;
  MemoryLock& operator=(const MemoryLock&) = delete;

  // Whether the pages are locked.
  bool locked() const noexcept { return locked_; }

 private:
  const void* start_;
  std::size_t length_;
  bool locked_;
};

}  // namespace vorbex::sysio
