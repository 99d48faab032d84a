// Wiping secrets, and moving them where the C library's routines would leave
// copies behind: the one place where a secret's bytes are overwritten.
#pragma once

#include <string.h>

#include <cstddef>

namespace vorbex::sysio {

// Overwrites `size` bytes at `data` with zeros, with the C library's
// explicit_bzero, whose stores the compiler may not drop as dead even when
// the memory is never read again. Every wipe of a secret goes through here.
inline void secureWipe(void* data, std::size_t size) noexcept { ::explicit_bzero(data, size); }

// The C library's memcpy and strlen move long runs of bytes through vector
// registers, which nothing clears afterwards; the next call into a shared
// library that is bound lazily saves every vector register on the ordinary
// stack, and a secret with them. These two read a secret one byte at a time
// through the general registers instead, on a thread whose stack is not a
// secret stack.

// Copies `size` bytes from `from` to `to`.
inline void copySecret(void* to, const void* from, std::size_t size) noexcept {
  auto* out = static_cast<volatile unsigned char*>(to);
  const auto* in = static_cast<const volatile unsigned char*>(from);
  for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}

// The length of the zero-terminated `text`.
inline std::size_t secretLength(const char* text) noexcept {
  const volatile char* at = text;
  while (*at != '\0') ++at;
  return static_cast<std::size_t>(at - text);
}

}  // namespace vorbex::sysio
