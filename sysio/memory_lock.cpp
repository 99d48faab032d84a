#include "sysio/memory_lock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorbex::sysio {
namespace {

std::uintptr_t pageSize() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

// POSIX lets mlock ask for a page-aligned start, so the range is widened to
// whole pages here rather than left to the system.
MemoryLock::MemoryLock(const void* data, std::size_t size) noexcept {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) & ~(pageSize() - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
  start_ = reinterpret_cast<const void*>(first);
  length_ = end - first;
  locked_ = size > 0 && ::mlock(start_, length_) == 0;
}

MemoryLock::~MemoryLock() {
  if (locked_) ::munlock(start_, length_);
}

}  // namespace vorbex::sysio
