// Opening a file for the tool's own use.
#pragma once

#include <expected>

#include "sysio/system_error.h"
#include "sysio/unique_fd.h"

namespace vorbex::sysio {

// Opens `path` with `flags` (O_CLOEXEC is added), continuing after EINTR. The
// descriptor is never 0, 1 or 2: a standard stream that the parent closed
// hands its number to the next open, and a file of ours sitting there would
// take the lines meant for that stream. Fails with the call that failed,
// "open" or, when no descriptor above the standard ones could be had,
// "fcntl", and its errno value.
std::expected<UniqueFd, SystemError> openFile(const char* path, int flags) noexcept;

}  // namespace vorbex::sysio
