#include "sysio/confinement.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "sysio/standard_streams.h"
#include "sysio/system_call_filter.h"
#include "sysio/unique_fd.h"

namespace vorbex::sysio {
namespace {

// ---------------------------------------------------------------------------
// Landlock

// What the Landlock interface has beyond the kernel headers of Debian 12
// (Linux 6.1, ABI 2), as the kernel's own uapi header defines it; the
// kernel takes the ruleset's attributes in this layout from ABI 1 on, when
// the fields it does not know are zero.
constexpr std::uint64_t kFsTruncate = 1ULL << 14;          // ABI 3
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;           // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;        // ABI 4
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;          // ABI 5
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6
struct RulesetAttributes {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

// Every file-system right that Landlock ABI `abi` can deny.
constexpr std::uint64_t fileSystemRights(int abi) {
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute .. symlink
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kFsTruncate;
  if (abi >= 5) rights |= kFsIoctlDev;
  return rights;
}

// A descriptor made by `make`, which returns one or -1 with errno set. Where
// the limit on descriptors (RLIMIT_NOFILE) leaves none free, the limit is
// raised by the two that this step holds at once for the call and put back
// at once, so that a caller's small `ulimit -n` costs the run none of its
// confinement; that takes a hard limit above the soft one, or
// CAP_SYS_RESOURCE.
template <typename Make>
UniqueFd madeWithRoom(Make make) noexcept {
  constexpr rlim_t kHeld = 2;  // the rule's path and the ruleset
  UniqueFd made(make());
  if (made.valid() || errno != EMFILE) return made;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < RLIM_INFINITY - kHeld) {
    const rlimit roomier{limit.rlim_cur + kHeld, std::max(limit.rlim_max, limit.rlim_cur + kHeld)};
    if (::setrlimit(RLIMIT_NOFILE, &roomier) == 0) {
      made.reset(make());
      const int error = errno;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      errno = error;
      return made;
    }
  }
  errno = EMFILE;  // the caller's to see, not what the raise met
  return made;
}

}  // namespace

// The right the rule gives is the one the file's open needs: to read a file,
// or, where a directory stands in its place, to open that directory, so that
// the read reports the same error it would unconfined.
int restrictFileSystem(const char* readable) noexcept {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return 0;
  const int version = static_cast<int>(abi);
  RulesetAttributes attributes{
      .handledAccessFs = fileSystemRights(version),
      .handledAccessNet = version >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
      .scoped = version >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0,
  };
  auto makeRuleset = [&attributes] {
    return static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  };
  // The path first, so that where descriptors run short (RLIMIT_NOFILE) and
  // the limit cannot be raised, the ruleset is what fails. A path that is
  // missing now gets no rule: its open fails as it would.
  UniqueFd path = madeWithRoom([readable] { return ::open(readable, O_PATH | O_CLOEXEC); });
  UniqueFd ruleset = madeWithRoom(makeRuleset);
  if (!ruleset.valid()) {
    // One descriptor short of a rule for the file: rather than go on without
    // Landlock, or with the one file refused, every file stays readable and
    // every other right is still denied.
    if (errno != EMFILE || !path.valid()) return 0;
    path.reset();
    attributes.handledAccessFs &= ~(LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR);
    ruleset.reset(makeRuleset());
    if (!ruleset.valid()) return 0;
  }

  struct stat status {};
  if (path.valid() && ::fstat(path.get(), &status) == 0) {
    const landlock_path_beneath_attr rule{
        .allowed_access = S_ISDIR(status.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR
                                                  : LANDLOCK_ACCESS_FS_READ_FILE,
        .parent_fd = path.get(),
    };
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
      return 0;
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return 0;
  return version;
}

namespace {

// ---------------------------------------------------------------------------
// The system-call filter

// What a refused call meets: the end of the whole process, or, on kernels
// before 4.14, which cannot end more than the thread, SIGSYS, which no
// handler catches once rt_sigaction is refused, so that it ends the whole
// process all the same.
std::uint32_t refusal() noexcept {
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0 ? action
                                                                           : SECCOMP_RET_TRAP;
}

// The lowest of the standard descriptors that is closed, where a file opened
// later lands and is moved up from; kNoneClosed where all are open, and no
// copy is to be made of any of them.
std::uint32_t lowestClosedStandard() noexcept {
  for (int fd = 0; fd < kFirstFreeDescriptor; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) return static_cast<std::uint32_t>(fd);
  return kNoneClosed;
}

}  // namespace

bool installCallFilter() noexcept {
  if (filterArchitecture() == 0) return false;
  // Off the stack: a stack limit that let the run start must let it confine
  // itself. The run is confined once.
  static constinit FilterProgram program{};
  runCallFilter(::getpid(), lowestClosedStandard(), refusal(), program);
  const sock_fprog loaded{
      .len = static_cast<unsigned short>(program.length),
      .filter = const_cast<sock_filter*>(program.code.data()),
  };
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded) == 0;
}

Confinement confine(const char* readable) noexcept {
  Confinement applied;
  applied.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // Landlock and an unprivileged filter both need no_new_privs first.
  if (!applied.noNewPrivileges) return applied;
  applied.landlockAbi = restrictFileSystem(readable);
  applied.filter = installCallFilter();
  return applied;
}

}  // namespace vorbex::sysio
