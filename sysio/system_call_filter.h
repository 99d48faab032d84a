// The system-call filter of a confined run: a classic BPF program for the
// kernel's seccomp, computed when the tool is built from one list, for the
// processor the tool is built for, with that processor's own system-call
// numbers.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorbex::sysio {

// The kernel's name (AUDIT_ARCH_*) for the system-call numbering of the
// processor and ABI this is built for; 0 where the filter does not know it,
// and a run goes on without a filter.
std::uint32_t filterArchitecture() noexcept;

// How a rule looks at one argument of its call.
enum class ArgumentTest : std::uint8_t {
  None,       // not at all
  Masked,     // the argument, masked with `mask`, equals `value`
  AtLeast,    // its low 32 bits, all the kernel takes of a descriptor, are `value` or more
  IsProcess,  // it is the process's own id, filled in at run time
  IsClosed,   // it is the lowest standard descriptor closed at run time
};

// One argument's test.
struct Condition {
  ArgumentTest test = ArgumentTest::None;
  unsigned arg = 0;
  std::uint64_t mask = 0;  // Masked only; 0: let through
  std::uint64_t value = 0;
};

// The argument `arg` equals `value`, all of it.
constexpr Condition equals(unsigned arg, std::uint64_t value) {
  return {ArgumentTest::Masked, arg, ~std::uint64_t{0}, value};
}
// The argument `arg`, masked with `mask`, equals `value`.
constexpr Condition masked(unsigned arg, std::uint64_t mask, std::uint64_t value) {
  return {ArgumentTest::Masked, arg, mask, value};
}
// The descriptor `arg` is `lowest` or above.
constexpr Condition atLeast(unsigned arg, std::uint32_t lowest) {
  return {ArgumentTest::AtLeast, arg, 0, lowest};
}
// The argument `arg` is the process's id.
constexpr Condition isProcess(unsigned arg) { return {ArgumentTest::IsProcess, arg, 0, 0}; }
// The descriptor `arg` is the lowest of the standard ones that were closed
// when the filter was made, where a file opened later lands.
constexpr Condition isClosed(unsigned arg) { return {ArgumentTest::IsClosed, arg, 0, 0}; }

// What stands for the lowest closed standard descriptor where none is
// closed: a number no descriptor has.
inline constexpr std::uint32_t kNoneClosed = 0xffffffff;

// A call that a filter lets through when all its conditions hold
// (ArgumentTest::None always does). A call of number -1 is one that this
// processor lacks, and is left out.
struct AllowedCall {
  long call;
  Condition first{};
  Condition second{};
  Condition third{};
};

// madvise's guard markers (Linux 6.13), beyond the kernel headers of Debian
// 12: the C library from 2.42 on marks a thread stack's guard page with them
// rather than by mprotect. They only take access away, or give back what
// they took.
inline constexpr int kAdviseGuardInstall = 102;  // MADV_GUARD_INSTALL
inline constexpr int kAdviseGuardRemove = 103;   // MADV_GUARD_REMOVE

// The most calls a filter's list may hold, and the most instructions and
// process-id tests its program may have: room enough for a run's list.
inline constexpr std::size_t kMostAllowedCalls = 64;
inline constexpr std::size_t kMostInstructions = 512;  // the kernel takes up to BPF_MAXINSNS
inline constexpr std::size_t kMostProcessTests = 2;
inline constexpr std::size_t kMostClosedTests = 2;
inline constexpr std::size_t kRefusals = 3;  // another numbering, x32's, no rule

// A filter program, and where its run-time values go.
struct FilterProgram {
  std::array<sock_filter, kMostInstructions> code{};
  std::size_t length = 0;
  // The instructions that compare with the process's id, and those that
  // answer a refused call; the writer leaves 0 in each.
  std::array<std::uint16_t, kMostProcessTests> processTests{};
  std::size_t processTestCount = 0;
  // Those that compare with the lowest closed standard descriptor.
  std::array<std::uint16_t, kMostClosedTests> closedTests{};
  std::size_t closedTestCount = 0;
  std::array<std::uint16_t, kRefusals> refusals{};
  std::size_t refusalCount = 0;
  // Whether the list fitted: at most kMostAllowedCalls calls,
  // kMostInstructions instructions, kMostProcessTests process-id tests,
  // kMostClosedTests tests of the lowest closed standard descriptor, and
  // every jump within the 255 instructions that classic BPF can skip. A
  // program that did not is no filter, and the kernel must never be given
  // it: the run's is checked when the tool is built.
  bool fits = true;
};

// The run's program: the one that lets through only the system calls that
// a run makes from its confinement on, each with the arguments a run gives
// it, with `self`, the process's id, the one process that abort may signal,
// `closed`, the lowest closed standard descriptor (or kNoneClosed), the one
// that a file opened there may be moved up from, and `refuse` (a
// SECCOMP_RET_* action) the answer to any other call. Made when the tool is
// built, which stops where it does not fit.
void runCallFilter(pid_t self, std::uint32_t closed, std::uint32_t refuse,
                   FilterProgram& program) noexcept;

// The program that lets through the calls of `allowed`, answers clone3 as a
// call the kernel lacks (its flags lie where no filter can read them, and
// the C library then falls back to clone), and answers any other call, or
// one of another numbering, with the refusal that fillIn gives it. The
// run's program is this one, computed from the run's list at compile time.
FilterProgram writeCallFilter(std::span<const AllowedCall> allowed) noexcept;

// Puts the run-time values into `program`: the process's id `self`, the
// lowest closed standard descriptor `closed` and the answer `refuse` to a
// refused call.
void fillIn(FilterProgram& program, pid_t self, std::uint32_t closed,
            std::uint32_t refuse) noexcept;

}  // namespace vorbex::sysio
