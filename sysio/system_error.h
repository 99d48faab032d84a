// A failed system call, as the platform layer hands it up.
#pragma once

#include <string_view>

namespace vorbex::sysio {

// Which call failed and its errno value: "open" and ENOENT. The caller puts
// them into its own message, so that the reason names the call that really
// failed.
struct SystemError {
  std::string_view call;
  int error = 0;
};

}  // namespace vorbex::sysio
