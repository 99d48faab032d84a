// The tool's end when memory cannot be had.
#pragma once

namespace vorbex {

// Ends the run with status 1 and "Error allocating memory: cannot allocate
// memory" on standard error, allocating nothing on the way.
[[noreturn]] void failAllocation() noexcept;

}  // namespace vorbex
