#include "sysio/ordinary_stack.h"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace vorbex::sysio {
namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

std::size_t pageBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// The address just above the main thread's stack. The kernel copies the
// program's file name to its very top, just below one word of zeros, and
// the stack ends on a page boundary; 0 where the name is not known.
std::uintptr_t stackTop() {
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr) return 0;
  const std::size_t page = pageBytes();
  const auto end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
  return (end + page - 1) / page * page;
}

// How far below `here` the main thread's stack may grow under `limit`.
std::size_t roomBelow(std::uintptr_t here, const rlimit& limit) {
  if (limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
  const std::uintptr_t top = stackTop();
  const std::size_t page = pageBytes();
  const std::uintptr_t size = limit.rlim_cur / page * page;  // the kernel grows it by pages
  if (top == 0 || size >= top) return kUnbounded;
  const std::uintptr_t lowest = top - size;
  return here > lowest ? here - lowest : 0;
}

std::uintptr_t frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// The context that runWithStackRoom switches to: off the stack it leaves.
constinit ucontext_t runContext{};

}  // namespace

bool haveStartRoom() noexcept {
  const std::uintptr_t here = frame();
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return true;  // nothing known: as before
  const std::size_t room = roomBelow(here, limit);
  if (room >= kRunStackBytes) return true;
  const std::size_t page = pageBytes();
  const rlim_t wanted = (limit.rlim_cur / page * page) + (kRunStackBytes - room + page - 1) / page * page;
  const rlimit raised{limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted
                                                                                  : limit.rlim_max,
                      limit.rlim_max};
  if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_STACK, &raised) == 0) limit = raised;
  return roomBelow(here, limit) >= kStartStackBytes;
}

void runWithStackRoom(void (*run)()) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || roomBelow(frame(), limit) >= kRunStackBytes) {
    run();
    return;
  }
  // A guard page below, so that an overflow faults rather than writes into
  // whatever lies under it. Never unmapped: the run ends on it.
  const std::size_t guard = pageBytes();
  void* mapping = ::mmap(nullptr, guard + kRunStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, guard, PROT_NONE);
  if (::getcontext(&runContext) != 0) return;
  runContext.uc_stack.ss_sp = static_cast<unsigned char*>(mapping) + guard;
  runContext.uc_stack.ss_size = kRunStackBytes;
  runContext.uc_link = nullptr;
  ::makecontext(&runContext, run, 0);
  ::setcontext(&runContext);
}

}  // namespace vorbex::sysio
