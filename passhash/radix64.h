// bcrypt's radix-64 text encoding of salts and checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorbex::passhash {

// bcrypt's alphabet, in value order: not the one of RFC 4648.
inline constexpr std::string_view kRadix64Alphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `bytes` in radix-64: each three bytes, read as one big-endian 24-bit number,
// give four characters, most significant first; a last group of one or two
// bytes gives two or three characters; there is no padding.
std::string encodeRadix64(std::span<const std::uint8_t> bytes);

// The bytes that `text` encodes, or nothing when it holds a character outside
// the alphabet, has a length that no byte count gives (4n+1), or carries set
// bits past the last whole byte.
std::optional<std::vector<std::uint8_t>> decodeRadix64(std::string_view text);

}  // namespace vorbex::passhash
