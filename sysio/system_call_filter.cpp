#include "sysio/system_call_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sysio/standard_streams.h"

namespace vorbex::sysio {
namespace {

// The processor and ABI this is built for, as the kernel names their
// system-call numbering in each call's seccomp_data.
constexpr std::uint32_t kArchitecture =
#if defined(__x86_64__) && !defined(__ILP32__)
    AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
    AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
    AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
    AUDIT_ARCH_PPC64;
#elif defined(__riscv) && __riscv_xlen == 64
    AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
    AUDIT_ARCH_S390X;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
    AUDIT_ARCH_MIPSEL;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
    AUDIT_ARCH_MIPSEL64;
#else
    0;  // x32, loong64 and the rest: no filter
#endif

// Calls that only some architectures have; kNone where this one lacks one.
constexpr long kNone = -1;
#ifdef SYS_poll
constexpr long kSysPoll = SYS_poll;
#else
constexpr long kSysPoll = kNone;
#endif
#ifdef SYS_ppoll_time64
constexpr long kSysPpollTime64 = SYS_ppoll_time64;
#else
constexpr long kSysPpollTime64 = kNone;
#endif
#ifdef SYS_fcntl64
constexpr long kSysFcntl64 = SYS_fcntl64;
#else
constexpr long kSysFcntl64 = kNone;
#endif
// The 32-bit processors map memory by mmap2. i386's old mmap takes its
// arguments in memory, where the filter cannot see them, and its C library
// never calls it. s390x's mmap is of that old kind and the one it has, so
// there only mprotect is kept from making memory executable.
#ifdef SYS_mmap2
constexpr long kSysMmap2 = SYS_mmap2;
constexpr long kSysMmap = kNone;
#else
constexpr long kSysMmap2 = kNone;
constexpr long kSysMmap = SYS_mmap;
#endif
#if defined(__s390x__)
constexpr std::uint64_t kMmapExecutable = 0;  // not seen: let through
#else
constexpr std::uint64_t kMmapExecutable = PROT_EXEC;
#endif
#ifdef SYS_futex_time64
constexpr long kSysFutexTime64 = SYS_futex_time64;
#else
constexpr long kSysFutexTime64 = kNone;
#endif
#ifdef SYS_rt_sigtimedwait_time64
constexpr long kSysRtSigtimedwaitTime64 = SYS_rt_sigtimedwait_time64;
#else
constexpr long kSysRtSigtimedwaitTime64 = kNone;
#endif
#ifdef SYS_clock_gettime64
constexpr long kSysClockGettime64 = SYS_clock_gettime64;
#else
constexpr long kSysClockGettime64 = kNone;
#endif

#ifdef SYS_clone3
constexpr long kSysClone3 = SYS_clone3;
#else
constexpr long kSysClone3 = kNone;
#endif

// s390x takes clone's stack first and its flags second.
#if defined(__s390x__)
constexpr unsigned kCloneFlags = 1;
#else
constexpr unsigned kCloneFlags = 0;
#endif

// x86-64 numbers x32's calls as its own with this flag set.
#if defined(__x86_64__)
constexpr std::uint32_t kOtherNumberingFlag = __X32_SYSCALL_BIT;
#else
constexpr std::uint32_t kOtherNumberingFlag = 0;  // none
#endif

// A call that the filter lets through: always, or when its argument `arg`,
// masked with `mask`, equals `value`.
struct Allowed {
  long call;
  unsigned arg = 0;
  std::uint64_t mask = 0;  // 0: always
  std::uint64_t value = 0;
};
constexpr std::uint64_t kWhole = ~std::uint64_t{0};

// seccomp_data as the program reads it: 32-bit words at byte offsets.
constexpr std::uint32_t kNumberAt = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArchitectureAt = offsetof(seccomp_data, arch);
constexpr std::uint32_t argumentWordAt(unsigned arg, bool high) {
  const bool highFirst = std::endian::native == std::endian::big;
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg) +
         (high == highFirst ? 0 : 4);
}
// A 32-bit processor's arguments are 32 bits wide: the high words are not
// looked at, as the kernel gives a compat task's arguments no high words
// that it promises.
constexpr bool kWideArguments = sizeof(long) == 8;

// Writes the program, one instruction after another.
class Writer {
 public:
  explicit Writer(FilterProgram& program) : program_(program) {}
  void statement(std::uint16_t code, std::uint32_t k) { put({code, 0, 0, k}); }
  void jump(std::uint16_t code, std::uint32_t k, std::uint8_t whenTrue, std::uint8_t whenFalse) {
    put({code, whenTrue, whenFalse, k});
  }
  void load(std::uint32_t at) { statement(BPF_LD | BPF_W | BPF_ABS, at); }
  void answer(std::uint32_t action) { statement(BPF_RET | BPF_K, action); }
  // Lets `rule.call` through when its argument matches; on to the next
  // rule when it does not.
  void allow(const Allowed& rule) {
    struct Word {
      std::uint32_t at;
      std::uint32_t mask;
      std::uint32_t value;
    };
    Word words[2];
    std::size_t count = 0;
    for (const bool high : {false, true}) {
      const unsigned shift = high ? 32 : 0;
      const auto mask = static_cast<std::uint32_t>(rule.mask >> shift);
      if (mask == 0 || (high && !kWideArguments)) continue;
      words[count++] = {argumentWordAt(rule.arg, high), mask,
                        static_cast<std::uint32_t>(rule.value >> shift)};
    }
    // Each word's test: its load, its mask where it has one, its compare.
    auto length = [](const Word& word) { return word.mask == 0xffffffff ? 2 : 3; };
    std::size_t rest = 1;  // the answer
    for (std::size_t k = 0; k < count; ++k) rest += static_cast<std::size_t>(length(words[k]));
    load(kNumberAt);
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.call), 0, skip(rest));
    for (std::size_t k = 0; k < count; ++k) {
      load(words[k].at);
      if (words[k].mask != 0xffffffff) statement(BPF_ALU | BPF_AND | BPF_K, words[k].mask);
      rest -= static_cast<std::size_t>(length(words[k]));
      jump(BPF_JMP | BPF_JEQ | BPF_K, words[k].value, 0, skip(rest));
    }
    answer(SECCOMP_RET_ALLOW);
  }

 private:
  static std::uint8_t skip(std::size_t count) { return static_cast<std::uint8_t>(count); }
  void put(sock_filter instruction) { program_.code[program_.length++] = instruction; }
  FilterProgram& program_;
};

}  // namespace

std::uint32_t filterArchitecture() noexcept { return kArchitecture; }

void runCallFilter(pid_t self, std::uint32_t refuse, FilterProgram& program) noexcept {
  const std::uint64_t openModes = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
  // The one list of what a run does after the confinement: hashing, each
  // message, the waits for the random device and for a slow reader, the
  // warning timer's thread and the hash's own, the secret pages of each, and
  // the ends of the run.
  const Allowed allowed[] = {
      // The random device: opened to read only, moved above the standard
      // descriptors, waited for, read.
      {SYS_openat, 2, openModes, O_RDONLY},
      {SYS_fcntl, 1, kWhole, F_DUPFD_CLOEXEC},
      {kSysFcntl64, 1, kWhole, F_DUPFD_CLOEXEC},
      {SYS_read},
      {kSysPoll},
      {SYS_ppoll},
      {kSysPpollTime64},
      {SYS_close},
      // The hash line and the messages: standard output and error only.
      {SYS_write, 0, kWhole, kStdout},
      {SYS_write, 0, kWhole, kStderr},
      // Memory: the heap, the secret pages, thread stacks; never executable.
      {SYS_brk},
      {kSysMmap2, 2, PROT_EXEC, 0},
      {kSysMmap, 2, kMmapExecutable, 0},
      {SYS_mprotect, 2, PROT_EXEC, 0},
      {SYS_munmap},
      {SYS_madvise},
      {SYS_mlock},
      // The C library's allocator takes the key of its free lists from the
      // kernel on its first use.
      {SYS_getrandom},
      // Threads, never a process: clone must share the thread group.
      // clone3's flags lie in memory the filter cannot read, so it is
      // refused below and the C library falls back to clone.
      {SYS_clone, kCloneFlags, CLONE_THREAD, CLONE_THREAD},
      {SYS_set_robust_list},
      {SYS_rseq},
      {SYS_futex},
      {kSysFutexTime64},
      {SYS_rt_sigprocmask},
      // The C library's first thread sets up the two signals that it keeps
      // for itself (cancellation and set*id), the first two real-time ones;
      // no other handler can be set.
      {SYS_rt_sigaction, 0, kWhole, __SIGRTMIN},
      {SYS_rt_sigaction, 0, kWhole, __SIGRTMIN + 1},
      {SYS_rt_sigtimedwait},
      {kSysRtSigtimedwaitTime64},
      {SYS_clock_gettime},
      {kSysClockGettime64},
      {SYS_restart_syscall},
      // The ends: of a thread, of the run, and abort's signal to itself.
      {SYS_exit},
      {SYS_exit_group},
      {SYS_getpid},
      {SYS_gettid},
      {SYS_tgkill, 0, kWhole, static_cast<std::uint64_t>(self)},
  };

  // Each rule takes at most nine instructions, the rest of the program ten.
  static_assert(sizeof allowed / sizeof allowed[0] * 9 + 10 <= FilterProgram{}.code.size());
  program.length = 0;
  Writer out(program);
  // A call of another numbering (i386's on x86-64, say) is refused.
  out.load(kArchitectureAt);
  out.jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0);
  out.answer(refuse);
  if constexpr (kOtherNumberingFlag != 0) {
    out.load(kNumberAt);
    out.jump(BPF_JMP | BPF_JSET | BPF_K, kOtherNumberingFlag, 0, 1);
    out.answer(refuse);
  }
  for (const Allowed& rule : allowed)
    if (rule.call != kNone) out.allow(rule);
  if constexpr (kSysClone3 != kNone) {
    out.load(kNumberAt);
    out.jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kSysClone3), 0, 1);
    out.answer(SECCOMP_RET_ERRNO | ENOSYS);
  }
  out.answer(refuse);
}

}  // namespace vorbex::sysio
