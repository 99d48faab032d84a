// Wiping secrets from memory.
#pragma once

#include <cstddef>
#include <cstring>

namespace vorbex::passhash {

// Overwrites `size` bytes at `data` with zeros. The empty asm that takes the
// pointer and clobbers memory makes the stores observable, so the compiler
// cannot drop them as dead even when the memory is about to be freed.
inline void secureWipe(void* data, std::size_t size) noexcept {
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace vorbex::passhash
