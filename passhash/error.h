// The error value of the password-hashing library.
#pragma once

#include <string>

namespace vorbex::passhash {

// A failure, described by one line of text without a line break.
struct Error {
  std::string message;
};

}  // namespace vorbex::passhash
