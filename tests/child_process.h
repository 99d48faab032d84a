// Small helpers shared by the tests that start a child process: the built
// binary, or a fork that tests a unit of its own.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <concepts>
#include <ostream>
#include <string>
#include <system_error>

namespace vorbex::testing {

// Lets parameter tables show each case by its name in test listings.
template <typename Case>
  requires std::same_as<decltype(Case::name), std::string>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Names each case of a parameter table after its `name` in test listings;
// the last argument of INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return info.param.name; };

[[noreturn]] inline void failSystemCall(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The wait status in words, so that a failing comparison says what happened.
inline std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status)) +
           (WCOREDUMP(status) ? " (core dumped)" : "");
  return "wait status " + std::to_string(status);
}

inline std::string exitedWith(int code) { return "exit " + std::to_string(code); }
inline std::string killedBy(int signal) { return "killed by signal " + std::to_string(signal); }

}  // namespace vorbex::testing
