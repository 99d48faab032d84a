// Unbuffered output to a file descriptor.
#pragma once

#include <string_view>

namespace vorbex::sysio {

// Hands `text` to descriptor `fd`, continuing after EINTR and after writes that
// take only part of it, and waiting for room where a non-blocking descriptor
// has none (EAGAIN). Returns false at the first other failure, with errno
// set; callers that must not let a write change their outcome simply ignore
// the result.
bool writeAll(int fd, std::string_view text) noexcept;

}  // namespace vorbex::sysio
