// Keeping the process's memory, and with it the password, to the process.
#pragma once

namespace vorbex::sysio {

// Makes the process non-dumpable and its core size limit 0, so that a crash
// or a SIGABRT writes no core file, and no other process of the same user
// can attach to it or read its memory through /proc/PID/mem. Its entries in
// /proc then belong to root; /proc/PID/cmdline stays readable to all. Both
// steps only take rights away, which the kernel never refuses.
void keepMemoryPrivate() noexcept;

}  // namespace vorbex::sysio
