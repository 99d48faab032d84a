// Memory for secrets: the password and everything derived from it.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "sysio/wipe.h"

namespace vorbex::sysio {

// More secrets alive at once in one thread than any nesting of scopes in the
// tool comes near; one more is a fault of the program.
inline constexpr std::size_t kMaxSecretsAtOnce = 32;

// Space for a secret in the calling thread's secret pages: a mapping of their
// own, shared with no other data and no other thread, locked in RAM and left
// out of core dumps, mapped when the thread first asks and kept to the end of
// the process. A lock on pages that hold other data too would end when any
// one of its holders let go (locks do not nest), so secrets never share a
// page with anything else. A thread's first secret starts its pages.
//
// A secret that does not fit in what is left of the pages gets a mapping of
// its own with the same properties, unmapped when it is given back. Where the
// system refuses the lock (RLIMIT_MEMLOCK), the space serves unlocked, still
// out of core dumps. Where no memory can be had for the secret, or it cannot
// be kept out of core dumps, the run ends at once with status 1 and the
// reason on standard error: hashing on without the secret is not possible.
void* takeSecretSpace(std::size_t size, std::size_t alignment) noexcept;
// A mapping of its own of at least `size` bytes (whole pages), with the
// properties of the secret pages and the same end of the run where it cannot
// be had. For secrets that outlive every scope or that are not C++ objects.
unsigned char* mapSecretPages(std::size_t size) noexcept;
// Wipes and unmaps what mapSecretPages gave for `size`.
void unmapSecretPages(unsigned char* mapping, std::size_t size) noexcept;

// Gives back `data`, `size` bytes taken by takeSecretSpace, once it is wiped.
// Space goes back last-in first-out, as nested scopes give it; any other
// order is a fault of the program, which ends the run with SIGABRT at once
// rather than hand out space that a live secret still holds.
void giveBackSecretSpace(void* data, std::size_t size) noexcept;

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
    giveBackSecretSpace(value_, sizeof(T));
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
