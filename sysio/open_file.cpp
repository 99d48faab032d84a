#include "sysio/open_file.h"

#include <fcntl.h>

#include <cerrno>

#include "sysio/standard_streams.h"

namespace vorbex::sysio {
std::expected<UniqueFd, SystemError> openFile(const char* path, int flags) noexcept {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SystemError{"open", errno});
  UniqueFd file(fd);
  if (file.get() < kFirstFreeDescriptor) {
    // Move it up; the low number goes back to being closed when `file` lets go.
    const int moved = ::fcntl(file.get(), F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    if (moved < 0) return std::unexpected(SystemError{"fcntl", errno});
    file.reset(moved);
  }
  return file;
}

}  // namespace vorbex::sysio
