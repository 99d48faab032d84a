// bcrypt password hashing, version "2a", in its 60-character modular-crypt
// text form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "passhash/error.h"
#include "sysio/secret_memory.h"

namespace vorbex::passhash {

inline constexpr std::int64_t kMinCost = 4;
inline constexpr std::int64_t kMaxCost = 31;
// What hashPassword runs at for any requested cost below kMinCost.
inline constexpr std::int64_t kFallbackCost = 10;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashTextLength = 60;
// The key is the password and its terminating zero, of which the eighteen
// subkeys take at most the first 72 bytes.
inline constexpr std::size_t kKeyBytesUsed = 72;

// The hashing component's name, which opens its error texts.
inline constexpr std::string_view kComponent = "bcrypt";

using Salt = std::array<std::uint8_t, kSaltBytes>;

// A cost that a hash runs at, from kMinCost to kMaxCost: 2^cost iterations
// of the expensive key schedule.
class Cost {
 public:
  // The cost `cost`, or, outside the range, the error that names it:
  // "bcrypt: cost 32 is outside allowed range (4,31)".
  static std::expected<Cost, Error> from(std::int64_t cost);

  int value() const noexcept { return value_; }
  // Iterations of the expensive key schedule: 2^cost, which at cost 31
  // needs more than an int.
  std::uint64_t rounds() const noexcept { return std::uint64_t{1} << value_; }

 private:
  explicit Cost(int value) noexcept : value_(value) {}
  int value_;
};

// What bcrypt uses of a password: its first 72 bytes, or all of it and its
// terminating zero when it is shorter, held in the thread's secret pages
// (locked in RAM, never in a core dump) and wiped when it goes away. A longer
// password gives the same hash as its first 72 bytes.
class Password {
 public:
  // Copies what takes part of `password` (any bytes, any length).
  explicit Password(std::span<const std::uint8_t> password) noexcept;

  // The key bytes that take part: 1 to 72 of them.
  std::span<const std::uint8_t> key() const noexcept {
    return std::span(key_->bytes.data(), key_->size);
  }

 private:
  struct Key {
    std::array<std::uint8_t, kKeyBytesUsed> bytes;
    std::size_t size;
  };
  sysio::Secret<Key> key_;
};

// The bcrypt hash text of `password` at the cost `requested` (any cost below
// kMinCost means kFallbackCost; one above kMaxCost is refused by Cost::from),
// with a fresh salt from the system's secure random source. The cost is
// settled before any random byte is drawn. Fails as Cost::from, the random
// source or hashPasswordWithSalt fails.
std::expected<std::string, Error> hashPassword(const Password& password, std::int64_t requested);

// The hash text for a given salt. The key schedule runs on a secret stack of
// its own; where no thread can be started for it, the error names the call
// that failed: "pthread_create: resource temporarily unavailable".
std::expected<std::string, Error> hashPasswordWithSalt(const Password& password, Cost cost,
                                                       const Salt& salt);

}  // namespace vorbex::passhash
