// The descriptors of the standard streams, which every process starts with.
#pragma once

namespace vorbex::sysio {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

}  // namespace vorbex::sysio
