#include "sysio/system_call_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>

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
constexpr std::uint64_t kMmapAnonymous = 0;
#else
constexpr std::uint64_t kMmapExecutable = PROT_EXEC;
constexpr std::uint64_t kMmapAnonymous = MAP_ANONYMOUS;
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

#ifdef SYS_sigreturn
constexpr long kSysSigreturn = SYS_sigreturn;
#else
constexpr long kSysSigreturn = kNone;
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

// Which run-time value a word is compared with, if any.
enum class Filled : std::uint8_t { No, Process, Closed };

// One word of an argument compared: loaded, masked where not all of it
// counts, and compared by equality or as at least `value`.
struct WordTest {
  std::uint32_t at;
  std::uint32_t mask;
  std::uint16_t comparison;  // BPF_JEQ or BPF_JGE
  std::uint32_t value;
  Filled filled;  // `value` is filled in later
};

// The word tests of `condition`, written into `out`; how many.
constexpr std::size_t wordTestsOf(const Condition& condition, WordTest* out) {
  std::size_t count = 0;
  const unsigned arg = condition.arg;
  switch (condition.test) {
    case ArgumentTest::None:
      break;
    case ArgumentTest::Masked:
      for (const bool high : {false, true}) {
        const unsigned shift = high ? 32 : 0;
        const auto mask = static_cast<std::uint32_t>(condition.mask >> shift);
        if (mask == 0 || (high && !kWideArguments)) continue;
        out[count++] = {argumentWordAt(arg, high), mask, BPF_JEQ,
                        static_cast<std::uint32_t>(condition.value >> shift), Filled::No};
      }
      break;
    case ArgumentTest::AtLeast:
      out[count++] = {argumentWordAt(arg, false), 0xffffffff, BPF_JGE,
                      static_cast<std::uint32_t>(condition.value), Filled::No};
      break;
    case ArgumentTest::IsProcess:
    case ArgumentTest::IsClosed:
      out[count++] = {argumentWordAt(arg, false), 0xffffffff, BPF_JEQ, 0,
                      condition.test == ArgumentTest::IsProcess ? Filled::Process
                                                                : Filled::Closed};
      if (kWideArguments)
        out[count++] = {argumentWordAt(arg, true), 0xffffffff, BPF_JEQ, 0, Filled::No};
      break;
  }
  return count;
}

// Notes instruction `at` in `places`, which holds `count` of them; false
// where there is no room.
template <std::size_t N>
constexpr bool noted(std::array<std::uint16_t, N>& places, std::size_t& count, std::size_t at) {
  const bool room = count < N;
  if (room) places[count] = static_cast<std::uint16_t>(at);
  ++count;
  return room;
}

// Writes the program one instruction after another, noting what does not fit.
class Writer {
 public:
  constexpr explicit Writer(FilterProgram& program) : program_(program) {}

  constexpr std::size_t at() const { return program_.length; }
  constexpr void load(std::uint32_t where) { put({BPF_LD | BPF_W | BPF_ABS, 0, 0, where}); }
  constexpr void mask(std::uint32_t bits) { put({BPF_ALU | BPF_AND | BPF_K, 0, 0, bits}); }
  constexpr void answer(std::uint32_t action) { put({BPF_RET | BPF_K, 0, 0, action}); }
  // The refusal, filled in at run time.
  constexpr void refuse() {
    if (program_.refusalCount < program_.refusals.size())
      program_.refusals[program_.refusalCount] = static_cast<std::uint16_t>(at());
    else
      program_.fits = false;
    ++program_.refusalCount;
    answer(0);
  }
  // A test that skips `whenTrue` instructions when true, `whenFalse` when
  // false.
  constexpr void jump(std::uint16_t test, std::uint32_t k, std::size_t whenTrue,
                      std::size_t whenFalse) {
    put({static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), skip(whenTrue), skip(whenFalse), k});
  }
  // A test whose mismatch goes on to instruction `to`, its match to the next.
  constexpr void jumpUnless(std::uint16_t test, std::uint32_t k, std::size_t to) {
    jump(test, k, 0, distanceTo(to));
  }
  // A test whose match goes on to instruction `to`, its mismatch to the next.
  constexpr void jumpIf(std::uint16_t test, std::uint32_t k, std::size_t to) {
    jump(test, k, distanceTo(to), 0);
  }
  // A test whose match goes on to `whenTrue`, its mismatch to `whenFalse`.
  constexpr void jumpBoth(std::uint16_t test, std::uint32_t k, std::size_t whenTrue,
                          std::size_t whenFalse) {
    jump(test, k, distanceTo(whenTrue), distanceTo(whenFalse));
  }
  // The next instruction compares with the run-time value `filled`.
  constexpr void noteFilled(Filled filled) {
    if (filled == Filled::Process)
      program_.fits &= noted(program_.processTests, program_.processTestCount, at());
    if (filled == Filled::Closed)
      program_.fits &= noted(program_.closedTests, program_.closedTestCount, at());
  }

 private:
  // How far a jump from here skips to reach `to`: out of reach where `to`
  // is not ahead, as is the answer's place before it is known.
  constexpr std::size_t distanceTo(std::size_t to) const {
    return to > at() ? to - at() - 1 : 256;
  }
  constexpr std::uint8_t skip(std::size_t count) {
    if (count > 255) program_.fits = false;
    return static_cast<std::uint8_t>(count);
  }
  constexpr void put(sock_filter instruction) {
    if (program_.length < program_.code.size()) program_.code[program_.length] = instruction;
    else program_.fits = false;
    ++program_.length;
  }

  FilterProgram& program_;
};

// A rule's call and the words of its arguments that it tests.
struct Rule {
  long call;
  WordTest words[6];
  std::size_t count;
};
constexpr Rule ruleOf(const AllowedCall& allowed) {
  Rule rule{allowed.call, {}, 0};
  rule.count = wordTestsOf(allowed.first, rule.words);
  rule.count += wordTestsOf(allowed.second, rule.words + rule.count);
  rule.count += wordTestsOf(allowed.third, rule.words + rule.count);
  return rule;
}

// Writes the program for `allowed`, its one answer to let a call through
// at `allowAt`.
constexpr void writeWith(std::span<const AllowedCall> allowed, std::size_t allowAt,
                         FilterProgram& program) {
  program = FilterProgram{};
  Writer out(program);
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
  out.jump(BPF_JEQ, kArchitecture, 1, 0);
  out.refuse();
  out.load(kNumberAt);
  if constexpr (kOtherNumberingFlag != 0) {
    out.jump(BPF_JSET, kOtherNumberingFlag, 0, 1);
    out.refuse();
  }
  if constexpr (kSysClone3 != kNone) {
    out.jump(BPF_JEQ, static_cast<std::uint32_t>(kSysClone3), 0, 1);
    out.answer(SECCOMP_RET_ERRNO | ENOSYS);
  }
  // The calls let through whatever their arguments, first, one instruction
  // each, while the number stays loaded.
  for (const AllowedCall& allowedCall : allowed)
    if (allowedCall.call != kNone && ruleOf(allowedCall).count == 0)
      out.jumpIf(BPF_JEQ, static_cast<std::uint32_t>(allowedCall.call), allowAt);
  // Then those whose arguments are tested, the neighbouring rules of one
  // number behind one test of it.
  for (std::size_t first = 0; first < allowed.size();) {
    const long call = allowed[first].call;
    std::size_t end = first + 1;
    while (end < allowed.size() && allowed[end].call == call) ++end;
    if (call == kNone || ruleOf(allowed[first]).count == 0) {
      first = end;
      continue;
    }
    // Each rule's length, so that a mismatch goes on to the next rule, and
    // the last rule's to the next number.
    auto lengthOf = [](const Rule& rule) {
      std::size_t length = 0;
      for (std::size_t k = 0; k < rule.count; ++k)
        length += rule.words[k].mask != 0xffffffff ? 3 : 2;
      return length;
    };
    std::size_t groupLength = 2;
    for (std::size_t r = first; r < end; ++r) groupLength += lengthOf(ruleOf(allowed[r]));
    const std::size_t nextCall = out.at() + groupLength;
    out.load(kNumberAt);
    out.jumpUnless(BPF_JEQ, static_cast<std::uint32_t>(call), nextCall);
    for (std::size_t r = first; r < end; ++r) {
      const Rule rule = ruleOf(allowed[r]);
      const std::size_t nextRule = out.at() + lengthOf(rule);
      for (std::size_t k = 0; k < rule.count; ++k) {
        out.load(rule.words[k].at);
        if (rule.words[k].mask != 0xffffffff) out.mask(rule.words[k].mask);
        out.noteFilled(rule.words[k].filled);
        if (k + 1 == rule.count)
          out.jumpBoth(rule.words[k].comparison, rule.words[k].value, allowAt, nextRule);
        else
          out.jumpUnless(rule.words[k].comparison, rule.words[k].value, nextRule);
      }
    }
    first = end;
  }
  out.refuse();
  out.answer(SECCOMP_RET_ALLOW);
}

// The program for `allowed`: a straight list of its rules rather than a
// search on the call number. A search judged a call in fewer instructions,
// but a run makes few calls, and the time to install either (about 0.1 ms,
// nearly all the kernel's own) was the same within the noise. Written
// twice: the first time learns where the answer to let through lies.
constexpr FilterProgram write(std::span<const AllowedCall> allowed) {
  FilterProgram program;
  if (allowed.size() > kMostAllowedCalls) {
    program.fits = false;
    return program;
  }
  writeWith(allowed, 0, program);
  if (program.length > kMostInstructions) {
    program.fits = false;
    return program;
  }
  writeWith(allowed, program.length - 1, program);
  return program;
}

// The one list of what a run does after the confinement: hashing, each
// message, the waits for the random device and for a slow reader, the
// warning timer's thread and the hash's own, the secret pages of each, and
// the ends of the run.
constexpr std::uint64_t kOpenChanges =
    O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
constexpr AllowedCall kRunCalls[] = {
    // The random device: opened to read only, moved above the standard
    // descriptors from the closed one where it landed (never a copy made of
    // one that is open), waited for, read; no descriptor below it is made or
    // read.
    {SYS_openat, masked(2, kOpenChanges, O_RDONLY)},
    {SYS_fcntl, isClosed(0), equals(1, F_DUPFD_CLOEXEC), atLeast(2, kFirstFreeDescriptor)},
    {kSysFcntl64, isClosed(0), equals(1, F_DUPFD_CLOEXEC), atLeast(2, kFirstFreeDescriptor)},
    {SYS_read, atLeast(0, kFirstFreeDescriptor)},
    {kSysPoll},
    {SYS_ppoll},
    {kSysPpollTime64},
    {SYS_close},
    // The hash line and the messages: standard output and error only; the C
    // library writes its own fatal messages (a corrupted heap's) by writev.
    {SYS_write, equals(0, kStdout)},
    {SYS_write, equals(0, kStderr)},
    {SYS_writev, equals(0, kStderr)},
    // Memory: the heap, the secret pages, thread stacks; never executable,
    // and never a file's, whose shared mapping would write to a descriptor
    // the run never writes to, and whose private one read a standard input.
    // The secret pages are left out of dumps, the C library gives back an
    // ended thread's stack and a shrunk heap by MADV_DONTNEED, and from 2.42
    // on marks a new thread stack's guard page by a guard marker.
    {SYS_brk},
    {kSysMmap2, masked(2, PROT_EXEC, 0), masked(3, MAP_ANONYMOUS, MAP_ANONYMOUS)},
    {kSysMmap, masked(2, kMmapExecutable, 0), masked(3, kMmapAnonymous, kMmapAnonymous)},
    {SYS_mprotect, masked(2, PROT_EXEC, 0)},
    {SYS_munmap},
    {SYS_madvise, equals(2, MADV_DONTDUMP)},
    {SYS_madvise, equals(2, MADV_DONTNEED)},
    {SYS_madvise, equals(2, kAdviseGuardInstall)},
    {SYS_madvise, equals(2, kAdviseGuardRemove)},
    {SYS_mlock},
    // The C library's allocator takes the key of its free lists from the
    // kernel on its first use.
    {SYS_getrandom},
    // Threads, never a process: clone must share the thread group (and
    // clone3, whose flags no filter can read, is answered as unknown).
    {SYS_clone, masked(kCloneFlags, CLONE_THREAD, CLONE_THREAD)},
    {SYS_set_robust_list},
    {SYS_rseq},
    {SYS_futex},
    {kSysFutexTime64},
    {SYS_rt_sigprocmask},
    // The C library's first thread sets up the two signals that it keeps
    // for itself (cancellation and set*id), the first two real-time ones;
    // no other handler can be set, and each handler returns.
    {SYS_rt_sigaction, equals(0, __SIGRTMIN)},
    {SYS_rt_sigaction, equals(0, __SIGRTMIN + 1)},
    {SYS_rt_sigreturn},
    {kSysSigreturn},
    {SYS_rt_sigtimedwait},
    {kSysRtSigtimedwaitTime64},
    {SYS_clock_gettime},
    {kSysClockGettime64},
    {SYS_restart_syscall},
    // The ends: of a thread, of the run, and abort's signal to the process
    // itself, from whichever of its threads.
    {SYS_exit},
    {SYS_exit_group},
    {SYS_getpid},
    {SYS_gettid},
    {SYS_tgkill, isProcess(0)},
};

constexpr FilterProgram kWritten = write(kRunCalls);
static_assert(std::size(kRunCalls) <= kMostAllowedCalls,
              "the run's list holds more calls than a filter may");
static_assert(kWritten.length <= kMostInstructions,
              "the run's filter is longer than a program may be (kMostInstructions)");
static_assert(kWritten.processTestCount <= kMostProcessTests,
              "the run's filter tests the process's id more often than it has room for");
static_assert(kWritten.closedTestCount <= kMostClosedTests,
              "the run's filter tests the closed descriptor more often than it has room for");
static_assert(kWritten.fits,
              "the run's filter does not fit: a jump that cannot reach, or too long a program");
static_assert(kWritten.refusalCount >= 2, "the run's filter refuses nothing");

}  // namespace

std::uint32_t filterArchitecture() noexcept { return kArchitecture; }

void runCallFilter(pid_t self, std::uint32_t closed, std::uint32_t refuse,
                   FilterProgram& program) noexcept {
  program = kWritten;
  fillIn(program, self, closed, refuse);
}

FilterProgram writeCallFilter(std::span<const AllowedCall> allowed) noexcept {
  return write(allowed);
}

void fillIn(FilterProgram& program, pid_t self, std::uint32_t closed,
            std::uint32_t refuse) noexcept {
  for (std::size_t i = 0; i < program.processTestCount && i < kMostProcessTests; ++i)
    program.code[program.processTests[i]].k = static_cast<std::uint32_t>(self);
  for (std::size_t i = 0; i < program.closedTestCount && i < kMostClosedTests; ++i)
    program.code[program.closedTests[i]].k = closed;
  for (std::size_t i = 0; i < program.refusalCount && i < kRefusals; ++i)
    program.code[program.refusals[i]].k = refuse;
}

}  // namespace vorbex::sysio
