#include "sysio/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace vorbex::sysio {

bool writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void exitNow(int status) noexcept { ::_exit(status); }

}  // namespace vorbex::sysio
