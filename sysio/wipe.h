// Wiping secrets: the one place where a secret's bytes are overwritten.
#pragma once

#include <string.h>

#include <cstddef>

namespace vorbex::sysio {

// Overwrites `size` bytes at `data` with zeros, with the C library's
// explicit_bzero, whose stores the compiler may not drop as dead even when
// the memory is never read again. Every wipe of a secret goes through here.
inline void secureWipe(void* data, std::size_t size) noexcept { ::explicit_bzero(data, size); }

// How deep below its caller wipeUsedStack wipes: far more than the frames
// of a whole hash take at any optimisation level.
inline constexpr std::size_t kStackWipeBytes = 16 * 1024;

// Wipes the kStackWipeBytes of stack just below the caller's frame, where
// the calls it has made kept their locals and whatever the compiler spilled
// from registers. Called right after a call that held secrets there, before
// anything else can run. Never inlined: its frame must lie where the
// finished calls' frames lay, not inside its caller's.
[[gnu::noinline]] inline void wipeUsedStack() noexcept {
  unsigned char below[kStackWipeBytes];
  secureWipe(below, sizeof below);
}

}  // namespace vorbex::sysio
