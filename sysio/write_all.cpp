#include "sysio/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorbex::sysio {

bool writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor that someone made non-blocking, and a reader that is
      // behind: wait for room rather than lose the rest. A reader that has
      // gone wakes the wait too, and the next write reports it.
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, -1);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace vorbex::sysio
