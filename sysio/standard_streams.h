// The descriptors of the standard streams, which every process starts with.
#pragma once

namespace vorbex::sysio {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;
// The lowest descriptor above the standard streams: a file the tool opens
// lands there or higher, and nothing below it is ever read.
inline constexpr int kFirstFreeDescriptor = kStderr + 1;

}  // namespace vorbex::sysio
