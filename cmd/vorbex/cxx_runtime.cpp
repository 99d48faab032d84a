// The few functions of the C++ runtime that the tool's code calls out of
// line, defined here so that the tool loads no C++ runtime library
// (libstdc++, libgcc_s): loading them took about 2 ms, a third of a cost-4
// run. Everything else the tool uses of the C++ library is in its headers.
// Linked into the tool alone: the tests and benchmarks keep the real ones.
//
// The tool is built without exceptions, so the library's out-of-line
// throwers end the run instead. Each one means a fault of the program (a
// length past max_size, a position out of range), except the failed
// allocation, which ends the run as any failed allocation does.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "cmd/vorbex/out_of_memory.h"
#include "sysio/exit_now.h"
#include "sysio/standard_streams.h"
#include "sysio/write_all.h"

[[noreturn]] void vorbex::failAllocation() noexcept {
  sysio::writeAll(sysio::kStderr, "Error allocating memory: cannot allocate memory\n");
  sysio::exitNow(1);
}

namespace {

using vorbex::failAllocation;
using vorbex::sysio::kStderr;
using vorbex::sysio::writeAll;

[[noreturn]] void failInternally(std::string_view what) noexcept {
  writeAll(kStderr, "vorbex: internal error: ");
  writeAll(kStderr, what);
  writeAll(kStderr, "\n");
  std::abort();
}

void* allocate(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) failAllocation();
  return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  void* p = nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) != 0)
    failAllocation();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// libstdc++ 13 and later move the rare branch of std::string's replace (and
// so of insert, and of "literal" + string) into a member of its own, which
// the library's explicit instantiation of std::string provides. Instantiated
// here, it is the tool's own.
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 13
template void std::basic_string<char>::_M_replace_cold(char*, std::size_t, const char*,
                                                       std::size_t, std::size_t);
#endif

// The library's out-of-line throwers that its headers call (declared in
// <bits/functexcept.h>, part of its stable interface since GCC 3.4).
namespace std {
void __throw_bad_alloc() { failAllocation(); }
void __throw_length_error(const char* what) { failInternally(what); }
void __throw_logic_error(const char* what) { failInternally(what); }
void __throw_out_of_range(const char* what) { failInternally(what); }
void __throw_out_of_range_fmt(const char* format, ...) { failInternally(format); }
void __throw_invalid_argument(const char* what) { failInternally(what); }
void __throw_bad_function_call() { failInternally("call of an empty std::function"); }
void __throw_system_error(int) { failInternally("system error"); }
}  // namespace std
