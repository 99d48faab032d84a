#include "sysio/system_call_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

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

constexpr std::uint64_t kWhole = ~std::uint64_t{0};

// seccomp_data as the program reads it: 32-bit words at byte offsets.
constexpr std::uint32_t kNumberAt = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArchitectureAt = offsetof(seccomp_data, arch);
constexpr std::uint32_t kInstructionPointerAt = offsetof(seccomp_data, instruction_pointer);
constexpr std::uint32_t argumentWordAt(unsigned arg, bool high) {
  const bool highFirst = std::endian::native == std::endian::big;
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg) +
         (high == highFirst ? 0 : 4);
}
// A 32-bit processor's arguments are 32 bits wide: the high words are not
// looked at, as the kernel gives a compat task's arguments no high words
// that it promises.
constexpr bool kWideArguments = sizeof(long) == 8;

// Whether `rule` looks at any word of its argument, or lets its call through.
constexpr bool testsArgument(const AllowedCall& rule) {
  return static_cast<std::uint32_t>(rule.mask) != 0 || (kWideArguments && rule.mask >> 32 != 0);
}

// The most calls a leaf of the search tree compares one by one.
constexpr std::size_t kLeafCalls = 4;

// Where a jump goes. The program's three answers, the start of each call's
// argument tests, each rule's own, and each subtree of the search; a jump
// to kNext goes on to the next instruction.
enum : std::size_t {
  kNext,
  kToRefuse,
  kToAllow,
  kToNoSuchCall,
  kCallLabels,  // with clone3, one call more than rules
  kRuleLabels = kCallLabels + kMostAllowedCalls + 1,
  kTreeLabels = kRuleLabels + kMostAllowedCalls,
  kLabels = kTreeLabels + kMostAllowedCalls + 1,
};

// Writes the program, one instruction after another, with jumps to labels.
// A program is written twice, the same way: the first pass learns where
// each label lies, the second writes the jumps to them.
class Writer {
 public:
  explicit Writer(FilterProgram& program) : program_(program) {}
  void beginPass(bool last) {
    program_.length = 0;
    last_ = last;
  }
  // Whether every jump reached its label: a classic BPF jump goes forward
  // only, and at most 255 instructions.
  bool fits() const { return fits_; }

  void place(std::size_t label) { labels_[label] = static_cast<std::uint16_t>(program_.length); }
  void load(std::uint32_t at) { put({BPF_LD | BPF_W | BPF_ABS, 0, 0, at}); }
  void mask(std::uint32_t bits) { put({BPF_ALU | BPF_AND | BPF_K, 0, 0, bits}); }
  void answer(std::uint32_t action) { put({BPF_RET | BPF_K, 0, 0, action}); }
  void jump(std::uint16_t test, std::uint32_t k, std::size_t whenTrue, std::size_t whenFalse) {
    put({static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), skip(whenTrue), skip(whenFalse), k});
  }

 private:
  std::uint8_t skip(std::size_t label) {
    if (label == kNext) return 0;
    const std::size_t from = program_.length + 1;
    if (!last_) return 0;  // the label is not placed yet
    const std::size_t to = labels_[label];
    if (to < from || to - from > 255) {
      fits_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(to - from);
  }
  void put(sock_filter instruction) {
    if (program_.length < program_.code.size()) program_.code[program_.length] = instruction;
    else fits_ = false;
    ++program_.length;
  }

  FilterProgram& program_;
  std::array<std::uint16_t, kLabels> labels_{};
  bool last_ = false;
  bool fits_ = true;
};

// The rules of one call number, which are consecutive once sorted.
struct Call {
  std::uint32_t number;
  std::size_t first, last;  // its rules, [first, last)
  std::size_t whereTo;      // where the search sends it
};

// The search for `calls`, on the call number loaded: a binary search by
// number down to a few calls, compared one by one. Each found call goes on
// to its `whereTo`; a number found nowhere is refused. The program judges
// every call the run makes, and the kernel's work to take it in grows with
// its length: searched, a call is judged in about a dozen instructions of
// a program about half as long as a list of rules would be.
void search(Writer& out, std::span<const Call> calls, std::size_t offset) {
  if (calls.size() <= kLeafCalls) {
    for (std::size_t i = 0; i < calls.size(); ++i)
      out.jump(BPF_JEQ, calls[i].number, calls[i].whereTo,
               i + 1 == calls.size() ? kToRefuse : kNext);
    return;
  }
  const std::size_t half = calls.size() / 2;
  const std::size_t upper = kTreeLabels + offset + half;
  out.jump(BPF_JGE, calls[half].number, upper, kNext);
  search(out, calls.first(half), offset);
  out.place(upper);
  search(out, calls.subspan(half), offset + half);
}

// The tests of `rule`'s argument, each word loaded, masked and compared:
// a match lets the call through, a mismatch goes on to `otherwise`.
void testArgument(Writer& out, const AllowedCall& rule, std::size_t otherwise) {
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
  for (std::size_t k = 0; k < count; ++k) {
    out.load(words[k].at);
    if (words[k].mask != 0xffffffff) out.mask(words[k].mask);
    out.jump(BPF_JEQ, words[k].value, k + 1 == count ? kToAllow : kNext, otherwise);
  }
}

}  // namespace

std::uint32_t filterArchitecture() noexcept { return kArchitecture; }

void runCallFilter(pid_t self, std::uint32_t refuse, FilterProgram& program) noexcept {
  const std::uint64_t openModes = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
  // The one list of what a run does after the confinement: hashing, each
  // message, the waits for the random device and for a slow reader, the
  // warning timer's thread and the hash's own, the secret pages of each, and
  // the ends of the run.
  const AllowedCall allowed[] = {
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
      // Threads, never a process: clone must share the thread group (and
      // clone3, whose flags no filter can read, is answered as unknown).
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
  static_assert(std::size(allowed) <= kMostAllowedCalls);
  writeCallFilter(allowed, refuse, program);
}

void writeCallFilter(std::span<const AllowedCall> allowed, std::uint32_t refuse,
                     FilterProgram& program) noexcept {
  // The rules that this processor has, by call number, and its calls: each
  // goes on to its rules' tests, or straight to the answer where one rule
  // needs none. Off the stack, as the program is.
  static constinit std::array<AllowedCall, kMostAllowedCalls> rules{};
  static constinit std::array<Call, kMostAllowedCalls + 1> calls{};
  program.length = 0;
  if (allowed.size() > rules.size()) return;  // no program: the kernel refuses it
  std::size_t ruleCount = 0;
  for (const AllowedCall& rule : allowed)
    if (rule.call != kNone) rules[ruleCount++] = rule;
  std::sort(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(ruleCount),
            [](const AllowedCall& a, const AllowedCall& b) { return a.call < b.call; });
  std::size_t callCount = 0;
  auto addCall = [&](long number, std::size_t first, std::size_t whereTo) {
    calls[callCount] = {static_cast<std::uint32_t>(number), first, first, whereTo};
    ++callCount;
  };
  for (std::size_t r = 0; r < ruleCount; ++r) {
    if (callCount == 0 || calls[callCount - 1].number != static_cast<std::uint32_t>(rules[r].call))
      addCall(rules[r].call, r, kCallLabels + callCount);
    Call& call = calls[callCount - 1];
    call.last = r + 1;
    if (!testsArgument(rules[r])) call.whereTo = kToAllow;
  }
  if constexpr (kSysClone3 != kNone) addCall(kSysClone3, 0, kToNoSuchCall);
  std::sort(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callCount),
            [](const Call& a, const Call& b) { return a.number < b.number; });
  const std::span<const Call> found(calls.data(), callCount);

  Writer out(program);
  for (const bool last : {false, true}) {
    out.beginPass(last);
    // As it installs a filter, the kernel works out which calls the
    // program lets through whatever their arguments, so as to let them
    // through later unchecked: it follows the program from its start for
    // each of its call numbers, on both numberings, as far as the program
    // reads only the number and the numbering. For a run's few dozen calls
    // that work costs far more than it saves (about 0.05 ms against 2 µs
    // here), so the program reads first what the kernel cannot know ahead,
    // the caller's address, and the kernel leaves every call to it.
    out.load(kInstructionPointerAt);
    // A call of another numbering (i386's on x86-64, say) is refused.
    out.load(kArchitectureAt);
    out.jump(BPF_JEQ, kArchitecture, kNext, kToRefuse);
    out.load(kNumberAt);
    if constexpr (kOtherNumberingFlag != 0)
      out.jump(BPF_JSET, kOtherNumberingFlag, kToRefuse, kNext);
    search(out, found, 0);
    for (const Call& call : found) {
      if (call.whereTo < kCallLabels) continue;
      out.place(call.whereTo);
      for (std::size_t r = call.first; r < call.last; ++r) {
        out.place(kRuleLabels + r);
        testArgument(out, rules[r], r + 1 == call.last ? kToRefuse : kRuleLabels + r + 1);
      }
    }
    out.place(kToRefuse);
    out.answer(refuse);
    out.place(kToAllow);
    out.answer(SECCOMP_RET_ALLOW);
    out.place(kToNoSuchCall);
    out.answer(SECCOMP_RET_ERRNO | ENOSYS);
  }
  // A program that cannot be written whole is none: the kernel refuses it.
  if (!out.fits()) program.length = 0;
}

}  // namespace vorbex::sysio
