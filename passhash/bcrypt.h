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

namespace vorbex::passhash {

inline constexpr std::int64_t kMinCost = 4;
inline constexpr std::int64_t kMaxCost = 31;
// Used for any requested cost below kMinCost.
inline constexpr std::int64_t kFallbackCost = 10;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashTextLength = 60;

using Salt = std::array<std::uint8_t, kSaltBytes>;

// A cost that a hash runs at, from kMinCost to kMaxCost. Only effectiveCost
// makes one, so no hash starts at a cost outside that range.
class Cost {
 public:
  int value() const noexcept { return value_; }
  // Iterations of the expensive key schedule: 2^cost, which at cost 31
  // needs more than an int.
  std::uint64_t rounds() const noexcept { return std::uint64_t{1} << value_; }

 private:
  explicit Cost(int value) noexcept : value_(value) {}
  friend std::expected<Cost, Error> effectiveCost(std::int64_t requested);
  int value_;
};

// The cost that a request for `requested` runs at: any cost below 4 means
// 10, and a cost above 31 is an error that names the cost as requested.
std::expected<Cost, Error> effectiveCost(std::int64_t requested);

// The bcrypt hash text of `password` (any bytes, any length; only the first
// 72 bytes of the password and its terminating zero take part) at `cost`,
// with a fresh salt from the system's secure random source. The cost is
// settled by effectiveCost before any random byte is drawn.
std::expected<std::string, Error> hashPassword(std::span<const std::uint8_t> password,
                                               std::int64_t cost);

// The hash text for a given salt.
std::string hashPasswordWithSalt(std::span<const std::uint8_t> password, Cost cost,
                                 const Salt& salt);

// The hashing component's name, which opens its error texts.
inline constexpr std::string_view kComponent = "bcrypt";

}  // namespace vorbex::passhash
