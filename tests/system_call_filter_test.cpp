// The system-call filter's program, run by a small interpreter of classic
// BPF on the calls a run makes and on calls it must not make. The kernel
// judges the installed filter in confinement_test.cpp, but only natively:
// under qemu-user no filter is taken. This judges the program itself on
// every processor the suite runs on, with that processor's numbers, word
// order and argument layout.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sysio/system_call_filter.h"

namespace {

using vorbex::sysio::AllowedCall;
using vorbex::sysio::kAdviseGuardInstall;
using vorbex::sysio::kAdviseGuardRemove;
using vorbex::sysio::atLeast;
using vorbex::sysio::equals;
using vorbex::sysio::filterArchitecture;
using vorbex::sysio::fillIn;
using vorbex::sysio::FilterProgram;
using vorbex::sysio::isProcess;
using vorbex::sysio::kMostAllowedCalls;
using vorbex::sysio::runCallFilter;
using vorbex::sysio::ArgumentTest;
using vorbex::sysio::writeCallFilter;

// What the kernel would answer for `call`, or nothing where the program
// uses an instruction this interpreter does not know, reads outside
// seccomp_data, or runs off its end.
std::optional<std::uint32_t> run(const FilterProgram& program, const seccomp_data& call) {
  std::uint32_t a = 0;
  for (std::size_t pc = 0; pc < program.length; ++pc) {
    const sock_filter& op = program.code[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % 4 != 0 || op.k + 4 > sizeof call) return std::nullopt;
        std::memcpy(&a, reinterpret_cast<const char*>(&call) + op.k, 4);
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        a &= op.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += a >= op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & op.k) != 0 ? op.jt : op.jf;
        break;
      case BPF_RET | BPF_K:
        return op.k;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = 0;  // stands for the refusal the program was given
constexpr std::uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | ENOSYS;
#ifdef SYS_clone3
constexpr long kClone3 = SYS_clone3;
#else
constexpr long kClone3 = -1;
#endif

#ifdef SYS_dup2
constexpr long kDup2 = SYS_dup2;
#else
constexpr long kDup2 = -1;
#endif
#ifdef SYS_sigreturn
constexpr long kSigreturn = SYS_sigreturn;
#else
constexpr long kSigreturn = -1;
#endif

#ifdef SYS_mmap2
constexpr long kMapCall = SYS_mmap2;
#else
constexpr long kMapCall = SYS_mmap;
#endif
// A 64-bit processor's argument with a high word set as well.
constexpr std::uint64_t kHigh = sizeof(long) == 8 ? std::uint64_t{1} << 32 : 0;

using Arguments = std::array<std::uint64_t, 6>;

struct Call {
  const char* what;
  long number;
  Arguments args;
  std::uint32_t answer;
};

// clone's arguments with `flags`: s390x takes the stack first, the flags second.
Arguments cloneWith(std::uint64_t flags) {
  Arguments args{};
  args[filterArchitecture() == AUDIT_ARCH_S390X ? 1 : 0] = flags;
  return args;
}
constexpr std::uint64_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS;
// s390x's mmap takes its arguments in memory, where the filter cannot look.
const bool kMapArgumentsSeen = filterArchitecture() != AUDIT_ARCH_S390X;

const std::uint64_t self = static_cast<std::uint64_t>(::getpid());
// The standard descriptor that was closed, where the device landed.
constexpr std::uint32_t kClosed = 1;
// The argument as the kernel gets it: a register's worth.
constexpr std::uint64_t kHere = static_cast<unsigned long>(AT_FDCWD);

const Call kCalls[] = {
    // What a run does.
    {"open the device to read", SYS_openat, {kHere, 0, O_RDONLY | O_CLOEXEC}, kAllow},
    {"move it up", SYS_fcntl, {kClosed, F_DUPFD_CLOEXEC, 3}, kAllow},
    {"move it further up", SYS_fcntl, {kClosed, F_DUPFD_CLOEXEC, 9}, kAllow},
    {"read it", SYS_read, {3, 0, 16}, kAllow},
    {"close it", SYS_close, {3}, kAllow},
    {"write the hash line", SYS_write, {1, 0, 61}, kAllow},
    {"write a message", SYS_write, {2, 0, 20}, kAllow},
    {"the C library's fatal message", SYS_writev, {2, 0, 2}, kAllow},
    {"map memory to read and write", kMapCall,
     {0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, ~std::uint64_t{0}}, kAllow},
    {"make memory read-only", SYS_mprotect, {0, 4096, PROT_READ}, kAllow},
    {"keep the secret pages out of dumps", SYS_madvise, {0, 4096, MADV_DONTDUMP}, kAllow},
    {"give back a thread's stack", SYS_madvise, {0, 4096, MADV_DONTNEED}, kAllow},
    {"guard a thread's stack", SYS_madvise, {0, 4096, kAdviseGuardInstall}, kAllow},
    {"lift a stack's guard", SYS_madvise, {0, 4096, kAdviseGuardRemove}, kAllow},
    {"lock the secret pages", SYS_mlock, {0, 4096}, kAllow},
    {"the allocator's key", SYS_getrandom, {0, 8, 1}, kAllow},
    {"start a thread", SYS_clone, cloneWith(kThreadFlags), kAllow},
    {"the C library's own signals", SYS_rt_sigaction, {__SIGRTMIN}, kAllow},
    {"the C library's own signals", SYS_rt_sigaction, {__SIGRTMIN + 1}, kAllow},
    {"return from a handler", SYS_rt_sigreturn, {}, kAllow},
    {"return from an old handler", kSigreturn, {}, kAllow},
    {"abort's signal to itself", SYS_tgkill, {self, self, SIGABRT}, kAllow},
    {"abort's signal from a thread", SYS_tgkill, {self, self + 1, SIGABRT}, kAllow},
    {"end the run", SYS_exit_group, {0}, kAllow},
    // What it never does.
    {"open to write", SYS_openat, {kHere, 0, O_WRONLY}, kRefuse},
    {"open to read and write", SYS_openat, {kHere, 0, O_RDWR}, kRefuse},
    {"create a file", SYS_openat, {kHere, 0, O_RDONLY | O_CREAT}, kRefuse},
    {"empty a file", SYS_openat, {kHere, 0, O_RDONLY | O_TRUNC}, kRefuse},
    {"open to append", SYS_openat, {kHere, 0, O_RDONLY | O_APPEND}, kRefuse},
    {"make a nameless file", SYS_openat, {kHere, 0, O_RDONLY | O_TMPFILE}, kRefuse},
    {"duplicate onto standard output", SYS_fcntl, {kClosed, F_DUPFD_CLOEXEC, 1}, kRefuse},
    {"duplicate onto standard input", SYS_fcntl, {kClosed, F_DUPFD_CLOEXEC, 0}, kRefuse},
    {"copy an open standard descriptor", SYS_fcntl, {0, F_DUPFD_CLOEXEC, 3}, kRefuse},
    {"copy another descriptor", SYS_fcntl, {3, F_DUPFD_CLOEXEC, 3}, kRefuse},
    {"copy one with a high word", SYS_fcntl, {kClosed | kHigh, F_DUPFD_CLOEXEC, 3},
     kHigh != 0 ? kRefuse : kAllow},
    {"duplicate the old way", SYS_fcntl, {3, F_DUPFD, 3}, kRefuse},
    {"another fcntl", SYS_fcntl, {3, F_SETFL, 0}, kRefuse},
    {"dup", SYS_dup, {3}, kRefuse},
    {"dup2", kDup2, {3, 1}, kRefuse},
    {"dup3", SYS_dup3, {3, 1, 0}, kRefuse},
    {"read standard input", SYS_read, {0, 0, 16}, kRefuse},
    {"read standard output", SYS_read, {1, 0, 16}, kRefuse},
    {"write elsewhere", SYS_write, {3, 0, 1}, kRefuse},
    {"write with a high word", SYS_write, {1 | kHigh, 0, 1}, kHigh != 0 ? kRefuse : kAllow},
    {"writev elsewhere", SYS_writev, {1, 0, 1}, kRefuse},
    {"make memory executable", SYS_mprotect, {0, 4096, PROT_READ | PROT_EXEC}, kRefuse},
    {"map executable memory", kMapCall,
     {0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, ~std::uint64_t{0}},
     kMapArgumentsSeen ? kRefuse : kAllow},
    {"map a file to write it", kMapCall, {0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 3},
     kMapArgumentsSeen ? kRefuse : kAllow},
    {"map a standard input", kMapCall, {0, 4096, PROT_READ, MAP_PRIVATE, 0},
     kMapArgumentsSeen ? kRefuse : kAllow},
    {"put memory back in dumps", SYS_madvise, {0, 4096, MADV_DODUMP}, kRefuse},
    {"poison memory", SYS_madvise, {0, 4096, MADV_HWPOISON}, kRefuse},
    {"free memory lazily", SYS_madvise, {0, 4096, MADV_FREE}, kRefuse},
    {"start a process", SYS_clone, cloneWith(SIGCHLD), kRefuse},
    {"another signal handler", SYS_rt_sigaction, {SIGSEGV}, kRefuse},
    {"signal another process", SYS_tgkill, {self + 1, self + 1, SIGKILL}, kRefuse},
    {"signal another process's thread", SYS_tgkill, {self + 1, self, SIGKILL}, kRefuse},
    {"kill", SYS_kill, {self + 1, SIGKILL}, kRefuse},
    {"run a program", SYS_execve, {}, kRefuse},
    {"make a link", SYS_linkat, {}, kRefuse},
    {"clone3", kClone3, {}, kNoSuchCall},
};

TEST(SystemCallFilter, LetsThroughWhatARunDoesAndRefusesTheRest) {
  if (filterArchitecture() == 0) GTEST_SKIP() << "this build has no filter for its processor";
  const pid_t me = ::getpid();
  for (const std::uint32_t refuse : {SECCOMP_RET_KILL_PROCESS, SECCOMP_RET_TRAP}) {
    FilterProgram program;
    runCallFilter(me, kClosed, refuse, program);
    ASSERT_LE(program.length, std::size_t{BPF_MAXINSNS});
    for (const Call& call : kCalls) {
      SCOPED_TRACE(call.what);
      if (call.number == -1) continue;  // a call this processor lacks
      seccomp_data data{};
      data.nr = static_cast<int>(call.number);
      data.arch = filterArchitecture();
      for (std::size_t k = 0; k < call.args.size(); ++k) data.args[k] = call.args[k];
      EXPECT_EQ(run(program, data), call.answer == kRefuse ? refuse : call.answer);
    }
    // A call of another numbering is refused, whatever its number means here.
    seccomp_data foreign{};
    foreign.nr = SYS_read;
    foreign.args[0] = 3;  // as a run reads
    foreign.arch = filterArchitecture() ^ __AUDIT_ARCH_64BIT;
    EXPECT_EQ(run(program, foreign), refuse) << "another architecture's read";
    if (filterArchitecture() == AUDIT_ARCH_X86_64) {
      foreign.arch = AUDIT_ARCH_X86_64;
      foreign.nr = SYS_read | 0x40000000;
      EXPECT_EQ(run(program, foreign), refuse) << "x32's read";
    }
  }
}

// The program is computed from a list, so a jump gone astray could let
// through, or refuse, a call that no row above names. Lists of many
// lengths, each written and then asked every number up to past its
// highest, with every argument that one of its rules wants and ones that
// none wants, must answer as the list says.
TEST(SystemCallFilter, AnswersEveryNumberAsItsListSays) {
  if (filterArchitecture() == 0) GTEST_SKIP() << "this build has no filter for its processor";
  constexpr std::uint32_t refuse = SECCOMP_RET_KILL_PROCESS;
  const pid_t me = ::getpid();
  // Spread out, from 0, and clear of clone3's number, which the program
  // answers itself.
  auto numberOf = [](std::size_t i) { return static_cast<long>(i == 0 ? 0 : 3 * i + 500); };
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5},
                           std::size_t{9}, std::size_t{17}, std::size_t{40}, kMostAllowedCalls}) {
    SCOPED_TRACE("a list of " + std::to_string(size));
    // Every third call tests its first argument, one in five of those a
    // second value of it in a rule of its own, and one in four of those
    // its second argument as well; every seventh wants its first at least
    // some value; the rest are let through whatever they ask.
    std::array<AllowedCall, kMostAllowedCalls> list{};
    std::size_t count = 0;
    for (std::size_t i = 0; count < size; ++i) {
      AllowedCall rule{numberOf(i)};
      if (i % 3 == 1) rule.first = equals(0, 7 + i);
      else if (i % 7 == 0) rule.first = atLeast(0, static_cast<std::uint32_t>(20 + i));
      if (i % 3 == 1 && i % 4 == 0) rule.second = equals(1, 5);
      list[count++] = rule;
      if (i % 3 == 1 && i % 5 == 1 && count < size) list[count++] = {numberOf(i), equals(0, 9 + i)};
    }
    FilterProgram program = writeCallFilter(std::span(list.data(), count));
    ASSERT_TRUE(program.fits);
    fillIn(program, me, vorbex::sysio::kNoneClosed, refuse);
    // Every argument that a rule wants, whatever its call, one below each
    // least value, and one none wants.
    std::vector<std::uint64_t> tries = {0};
    for (std::size_t k = 0; k < count; ++k) {
      if (list[k].first.test == ArgumentTest::None) continue;
      tries.push_back(list[k].first.value);
      if (list[k].first.test == ArgumentTest::AtLeast) tries.push_back(list[k].first.value - 1);
    }
    auto holds = [](const vorbex::sysio::Condition& c, std::uint64_t arg) {
      switch (c.test) {
        case ArgumentTest::None: return true;
        case ArgumentTest::Masked: return (arg & c.mask) == c.value;
        case ArgumentTest::AtLeast: return (arg & 0xffffffff) >= c.value;
        case ArgumentTest::IsProcess: return false;
        case ArgumentTest::IsClosed: return false;
      }
      return false;
    };
    for (long number = 0; number <= numberOf(kMostAllowedCalls) + 1; ++number) {
      for (const std::uint64_t first : tries) {
        for (const std::uint64_t second : {std::uint64_t{0}, std::uint64_t{5}}) {
          std::uint32_t expected = number == kClone3 ? kNoSuchCall : refuse;
          for (std::size_t k = 0; k < count; ++k) {
            const AllowedCall& rule = list[k];
            if (rule.call == number && holds(rule.first, first) && holds(rule.second, second))
              expected = kAllow;
          }
          seccomp_data data{};
          data.nr = static_cast<int>(number);
          data.arch = filterArchitecture();
          data.args[0] = first;
          data.args[1] = second;
          ASSERT_EQ(run(program, data), expected)
              << "call " << number << ", arguments " << first << ", " << second;
        }
      }
    }
  }
}

// A list that does not fit is told apart: the run's own is then stopped
// when the tool is built.
TEST(SystemCallFilter, TellsAListThatDoesNotFit) {
  std::array<AllowedCall, kMostAllowedCalls + 1> tooMany{};
  EXPECT_FALSE(writeCallFilter(tooMany).fits) << "one call more than a list may hold";
  std::array<AllowedCall, vorbex::sysio::kMostProcessTests + 1> processes{};
  for (AllowedCall& rule : processes) rule = {SYS_tgkill, isProcess(0)};
  EXPECT_FALSE(writeCallFilter(processes).fits)
      << "one process-id test more than there is room for";
  // As many rules as a list may hold, each of the longest (every word of
  // both arguments masked and compared): past the room for instructions.
  std::array<AllowedCall, kMostAllowedCalls> longest{};
  for (std::size_t i = 0; i < longest.size(); ++i)
    longest[i] = {static_cast<long>(500 + i), vorbex::sysio::masked(0, 0x0000000f0000000f, 1),
                  vorbex::sysio::masked(1, 0x0000000f0000000f, 1)};
  const FilterProgram tooLong = writeCallFilter(longest);
  EXPECT_GT(tooLong.length, vorbex::sysio::kMostInstructions);
  EXPECT_FALSE(tooLong.fits) << "a program longer than its room";
  // A call let through whatever its arguments, ahead of 33 of those rules:
  // a program with room, but the first call's jump to the answer that lets
  // it through is past the 255 instructions a jump can skip.
  std::array<AllowedCall, 34> farApart{};
  std::copy_n(longest.begin(), 33, farApart.begin() + 1);
  farApart[0] = {SYS_getpid};
  const FilterProgram unreachable = writeCallFilter(farApart);
  EXPECT_LE(unreachable.length, vorbex::sysio::kMostInstructions);
  EXPECT_GT(unreachable.length, 256U);
  EXPECT_FALSE(unreachable.fits) << "a jump that cannot reach";
}

}  // namespace
