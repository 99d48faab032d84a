// The system's wording of error numbers.
#pragma once

#include <string>

namespace vorbex::sysio {

// The operating system's description of `errnum` with its first letter in
// lower case ("no such file or directory"), or "errno N" when the system has
// no text for it.
std::string describeErrno(int errnum);

}  // namespace vorbex::sysio
