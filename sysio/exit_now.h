// Ending the process.
#pragma once

#include <unistd.h>

namespace vorbex::sysio {

// Ends the process at once with `status`: no exit handlers, no stream
// flushing, no destructors. Whatever must be wiped or written is done first.
[[noreturn]] inline void exitNow(int status) noexcept { ::_exit(status); }

}  // namespace vorbex::sysio
