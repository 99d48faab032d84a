// The system-call filter of a confined run: a classic BPF program for the
// kernel's seccomp, written out for the processor the tool is built for,
// with that processor's own system-call numbers.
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

// A filter program, ready for the kernel.
struct FilterProgram {
  std::array<sock_filter, 512> code;
  std::size_t length = 0;
};

// A call that a filter lets through: always, or when its argument `arg`,
// masked with `mask`, equals `value`.
struct AllowedCall {
  long call;
  unsigned arg = 0;
  std::uint64_t mask = 0;  // 0: always
  std::uint64_t value = 0;
};

// The most calls a filter's list may hold.
inline constexpr std::size_t kMostAllowedCalls = 64;

// The program that lets through only the system calls that a run makes
// from its confinement on, each with the arguments a run gives it, and
// otherwise answers as writeCallFilter's does. `self` is the process's id,
// the one process that abort may signal.
void runCallFilter(pid_t self, std::uint32_t refuse, FilterProgram& program) noexcept;

// The program that lets through the calls of `allowed` (those of number
// -1 left out: calls this processor lacks), answers clone3 as a call the
// kernel lacks (its flags lie where no filter can read them, and the C
// library then falls back to clone), and answers any other call, or one of
// another numbering, with `refuse` (a SECCOMP_RET_* action). Written into
// `program`, which the caller places: its 4 KiB are much of the stack under
// a small `ulimit -s`. A list of more than kMostAllowedCalls leaves it
// empty, a program that the kernel refuses.
void writeCallFilter(std::span<const AllowedCall> allowed, std::uint32_t refuse,
                     FilterProgram& program) noexcept;

}  // namespace vorbex::sysio
