#include "sysio/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <signal.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "sysio/standard_streams.h"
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

// Denies every right that the kernel's Landlock knows, but reading
// `readable`, and returns the ABI applied (0: none). The right is the one
// its open needs: to read a file, or, where a directory stands in its
// place, to open that directory, so that the read reports the same error
// it would unconfined.
int restrictFileSystem(const char* readable) noexcept {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return 0;
  const int version = static_cast<int>(abi);
  const RulesetAttributes attributes{
      .handledAccessFs = fileSystemRights(version),
      .handledAccessNet = version >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
      .scoped = version >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0,
  };
  // The path first: where descriptors run short (RLIMIT_NOFILE), the
  // ruleset is what fails, and the run goes on without Landlock rather than
  // with its one file refused. A path that is missing now gets no rule: its
  // open fails as it would.
  const UniqueFd path(::open(readable, O_PATH | O_CLOEXEC));
  const UniqueFd ruleset(static_cast<int>(
      ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset.valid()) return 0;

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

// ---------------------------------------------------------------------------
// The system-call filter

// A call the filter lets through, by name so that libseccomp gives each
// architecture its own number: always, or when its argument `arg` compares
// as `op` says with `a` (and `b`: the masked value for SCMP_CMP_MASKED_EQ).
struct Allowed {
  const char* call;
  unsigned arg = 0;
  scmp_compare op = _SCMP_CMP_MIN;  // none: always
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

// s390 and s390x take clone's stack first and its flags second.
unsigned cloneFlagsArgument() {
  const std::uint32_t native = seccomp_arch_native();
  return native == SCMP_ARCH_S390X || native == SCMP_ARCH_S390 ? 1 : 0;
}

// The one list of what a run does after the confinement: hashing, each
// message, the waits for the random device and for a slow reader, the
// warning timer's thread and the hash's own, the secret pages of each, and
// the ends of the run. Calls an architecture lacks (ppoll_time64 on a
// 64-bit one, say) are left out of its filter.
bool allowRunCalls(scmp_filter_ctx filter) {
  const std::uint64_t openModes = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
  const std::uint64_t self = static_cast<std::uint64_t>(::getpid());
  const Allowed allowed[] = {
      // The random device: opened to read only, moved above the standard
      // descriptors, waited for, read.
      {"openat", 2, SCMP_CMP_MASKED_EQ, openModes, O_RDONLY},
      {"fcntl", 1, SCMP_CMP_EQ, F_DUPFD_CLOEXEC},
      {"fcntl64", 1, SCMP_CMP_EQ, F_DUPFD_CLOEXEC},
      {"read"},
      {"poll"},
      {"ppoll"},
      {"ppoll_time64"},
      {"close"},
      // The hash line and the messages: standard output and error only.
      {"write", 0, SCMP_CMP_EQ, kStdout},
      {"write", 0, SCMP_CMP_EQ, kStderr},
      // Memory: the heap, the secret pages, thread stacks; never executable.
      {"brk"},
      {"mmap2", 2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0},
      {"mmap", 2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0},
      {"mprotect", 2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0},
      {"munmap"},
      {"madvise"},
      {"mlock"},
      // Threads, never a process: clone must share the thread group.
      // clone3's flags lie in memory the filter cannot read, so it is
      // refused below and the C library falls back to clone.
      {"clone", cloneFlagsArgument(), SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD},
      {"set_robust_list"},
      {"rseq"},
      {"futex"},
      {"futex_time64"},
      {"rt_sigprocmask"},
      // The C library's first thread sets up the two signals that it keeps
      // for itself (cancellation and set*id), the first two real-time ones;
      // no other handler can be set.
      {"rt_sigaction", 0, SCMP_CMP_EQ, __SIGRTMIN},
      {"rt_sigaction", 0, SCMP_CMP_EQ, __SIGRTMIN + 1},
      {"rt_sigtimedwait"},
      {"rt_sigtimedwait_time64"},
      {"clock_gettime"},
      {"clock_gettime64"},
      {"restart_syscall"},
      // The ends: of a thread, of the run, and abort's signal to itself.
      {"exit"},
      {"exit_group"},
      {"getpid"},
      {"gettid"},
      {"tgkill", 0, SCMP_CMP_EQ, self},
  };
  const bool hasMmap2 = seccomp_syscall_resolve_name("mmap2") >= 0;
  for (const Allowed& rule : allowed) {
    const int number = seccomp_syscall_resolve_name(rule.call);
    if (number < 0) continue;
    // i386's old mmap takes its arguments in memory; its mmap2 is the one used.
    if (hasMmap2 && std::string_view(rule.call) == "mmap") continue;
    const scmp_arg_cmp condition{rule.arg, rule.op, rule.a, rule.b};
    const int added = rule.op == _SCMP_CMP_MIN
                          ? seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, 0, nullptr)
                          : seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, 1, &condition);
    if (added != 0) return false;
  }
  const int clone3 = seccomp_syscall_resolve_name("clone3");
  return clone3 < 0 || seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(ENOSYS), clone3, 0,
                                              nullptr) == 0;
}

// Owns a libseccomp filter context.
class FilterContext {
 public:
  explicit FilterContext(scmp_filter_ctx ctx) noexcept : ctx_(ctx) {}
  ~FilterContext() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  FilterContext(const FilterContext&) = delete;
  FilterContext& operator=(const FilterContext&) = delete;
  scmp_filter_ctx get() const noexcept { return ctx_; }

 private:
  scmp_filter_ctx ctx_;
};

// Installs the filter; false where the kernel or libseccomp refuses it.
bool installFilter() noexcept {
  std::uint32_t kill = SCMP_ACT_KILL_PROCESS;
  scmp_filter_ctx made = seccomp_init(kill);
  if (made == nullptr) {
    // Kernels before 4.14 cannot kill a whole process. A trapped call
    // raises SIGSYS, which no handler catches once rt_sigaction is refused,
    // so it ends the whole process all the same.
    kill = SCMP_ACT_TRAP;
    made = seccomp_init(kill);
  }
  const FilterContext filter(made);
  // A call of another architecture's numbering (x32's on x86-64, say) is
  // killed too.
  return filter.get() != nullptr && seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, kill) == 0 &&
         allowRunCalls(filter.get()) && seccomp_load(filter.get()) == 0;
}

}  // namespace

Confinement confine(const char* readable) noexcept {
  Confinement applied;
  applied.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // Landlock and an unprivileged filter both need no_new_privs first.
  if (!applied.noNewPrivileges) return applied;
  applied.landlockAbi = restrictFileSystem(readable);
  applied.filter = installFilter();
  return applied;
}

}  // namespace vorbex::sysio
