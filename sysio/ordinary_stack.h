// The main thread's ordinary stack under a small limit (ulimit -s).
#pragma once

#include <cstddef>

namespace vorbex::sysio {

// What the main thread's stack must still hold below the first code for all
// that runs on it up to runWithStackRoom's switch: the first code itself,
// the C library's start that calls main, and the switch, whose frames are
// each a few dozen bytes (a few hundred in all, x86-64, glibc 2.36).
inline constexpr std::size_t kStartStackBytes = 1024;
// What the rest of a run may take of the main thread's stack: many times
// the most it takes (a few KiB, the hash itself being on a stack of its own).
inline constexpr std::size_t kRunStackBytes = 128 * 1024;

// Makes room on the main thread's stack where its limit (RLIMIT_STACK)
// leaves less than kRunStackBytes below the caller, by raising the soft limit
// as far as the hard one lets it; says whether kStartStackBytes are there
// now. For the first code, before anything else: a stack limit set so low
// that the kernel's random offset of the stack leaves no room would
// otherwise end the run by SIGSEGV anywhere after it.
bool haveStartRoom() noexcept;

// Calls `run`, which must never return, on the main thread's own stack
// where that has room for kRunStackBytes below the caller, and else on a
// stack of that size mapped for it. Returns only where no such stack could
// be mapped, without running it.
void runWithStackRoom(void (*run)()) noexcept;

}  // namespace vorbex::sysio
