/*
 * Converts bytes to bcrypt's unpadded radix-64 text and back, passing each three bytes or four
 * characters through a 24-bit group. The decoder's table is built at compile time from the
 * alphabet the encoder indexes, so the two cannot disagree.
 */
#include "passhash/radix64.h"

#include <algorithm>
#include <array>

namespace vorbex::passhash {
namespace {

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kRadix64Alphabet.size(); ++i)
    table[static_cast<unsigned char>(kRadix64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::string encodeRadix64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up: 16 bytes give 22 characters, 23 give 31.
  text.reserve((bytes.size() * 4 + 2) / 3);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    // n bytes take n + 1 characters; a lone byte's second character carries its last two bits,
    // then four zeros.
    for (std::size_t c = 0; c <= n; ++c)
      text.push_back(kRadix64Alphabet[(group >> (18 - 6 * c)) & 0x3f]);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decodeRadix64(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t chars = std::min<std::size_t>(4, text.size() - i);
    std::uint32_t group = 0;
    // Missing characters count as zero, keeping a short group aligned at 24 bits.
    for (std::size_t c = 0; c < 4; ++c) {
      std::int8_t value = 0;
      if (c < chars) {
        value = kDecode[static_cast<unsigned char>(text[i + c])];
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // The length check rules out a lone character, so n is 1 to 3. Two characters give n = 1 and a
    // mask of the low 16 bits; four give an empty mask.
    const std::size_t n = chars - 1;
    // Bits below the last whole byte must be zero, or two texts would
    // decode to the same bytes.
    if ((group & ((1u << (8 * (3 - n))) - 1)) != 0) return std::nullopt;
    for (std::size_t b = 0; b < n; ++b)
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * b)));
  }
  return bytes;
}

}  // namespace vorbex::passhash
