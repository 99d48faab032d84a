// Memory for secrets: the password and everything derived from it.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace vorbex::sysio {

// Overwrites `size` bytes at `data` with zeros. The empty asm that takes the
// pointer and clobbers memory makes the stores observable, so the compiler
// cannot drop them as dead even when the memory is about to be reused.
inline void secureWipe(void* data, std::size_t size) noexcept {
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

// The calling thread's secret pages: a mapping of their own, shared with no
// other data, locked in RAM once when the thread first asks for them and
// never unlocked, and left out of core dumps. A lock on pages that hold other
// data too would end when any one of its holders let go (locks do not
// nest), so secrets never share a page with anything else.
//
// Space is handed out and given back last-in first-out, as nested scopes
// do. Where the system refuses the lock (RLIMIT_MEMLOCK) the pages serve
// unlocked; where the pages are used up or cannot be mapped, the heap
// serves. The pages stay mapped to the end of the thread's process.
void* takeSecretSpace(std::size_t size, std::size_t alignment) noexcept;
// Gives back what the last takeSecretSpace handed out, once it is wiped.
void giveBackSecretSpace(void* data, std::size_t alignment) noexcept;

// A T held in the thread's secret pages: zero-initialised, and wiped when it
// goes away, on every path out of its scope. Neither copied nor moved, so
// no copy of the secret is ever left behind.
template <typename T>
class Secret {
  static_assert(std::is_trivially_destructible_v<T>, "wiping ends the life of T");

 public:
  Secret() noexcept : value_(new (takeSecretSpace(sizeof(T), alignof(T))) T{}) {}
  ~Secret() {
    secureWipe(value_, sizeof(T));
    giveBackSecretSpace(value_, alignof(T));
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_; }
  const T* operator->() const noexcept { return value_; }

 private:
  T* value_;
};

}  // namespace vorbex::sysio
