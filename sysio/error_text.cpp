#include "sysio/error_text.h"

#include <string.h>

#include <cctype>

namespace vorbex::sysio {

std::string describeErrno(int errnum) {
  // strerrordesc_np tells an unknown number apart (it gives no text), where
  // strerror would make one up; it is also thread-safe.
  const char* text = strerrordesc_np(errnum);
  if (text == nullptr || *text == '\0') return "errno " + std::to_string(errnum);
  std::string description(text);
  description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  return description;
}

}  // namespace vorbex::sysio
