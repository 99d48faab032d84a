// What the running kernel offers of the confinement, asked without the
// tool's code, so that a test can tell a confinement the tool left out from
// one the kernel cannot give. In words for a skip message; nothing where
// the kernel offers it.
#pragma once

#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "child_process.h"
#include "emulator.h"

namespace vorbex::testing {

inline constexpr bool kConfinementBuilt = VORBEX_CONFINE_BUILT;

// Why the tool of this build cannot be confined at all here.
inline std::optional<std::string> whyNotConfinable() {
  if (!kConfinementBuilt) return "this build is configured without the confinement (VORBEX_CONFINE=OFF)";
  return std::nullopt;
}

// Why no Landlock ruleset can be applied here.
inline std::optional<std::string> whyNoLandlock() {
  if (auto reason = whyNotConfinable()) return reason;
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
    return "the kernel offers no Landlock";
  return std::nullopt;
}

// Why no seccomp filter can be installed here: tried with a filter that
// lets every call through, in a child of its own.
inline std::optional<std::string> whyNoSeccompFilter() {
  if (auto reason = whyNotConfinable()) return reason;
  if (auto emulator = emulatorInUse()) return *emulator + ", which takes no seccomp filter";
  const pid_t probe = ::fork();
  if (probe < 0) failSystemCall("fork");
  if (probe == 0) {
    sock_filter allowAll = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog program{1, &allowAll};
    ::_exit(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0
                ? 0
                : 1);
  }
  int status = 0;
  if (::waitpid(probe, &status, 0) != probe) failSystemCall("waitpid");
  if (status != 0) return "the kernel takes no seccomp filter";
  return std::nullopt;
}

}  // namespace vorbex::testing
