// The Blowfish block cipher: its state, one block's encryption and its key
// schedule, with the salted variant that bcrypt's key setup uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorbex::passhash {

inline constexpr std::size_t kSubkeys = 18;      // the P-array
inline constexpr std::size_t kSboxes = 4;
inline constexpr std::size_t kSboxEntries = 256;

// A Blowfish key schedule: the S-boxes, then the subkeys, in one block of
// memory so the round can reach all of it from one base address.
struct alignas(64) BlowfishState {
  std::array<std::array<std::uint32_t, kSboxEntries>, kSboxes> S;
  std::array<std::uint32_t, kSubkeys> P;
};

// The words that the key schedule folds into the subkeys: the key's bytes
// taken four at a time, big-endian, cyclically, eighteen times.
using SubkeyWords = std::array<std::uint32_t, kSubkeys>;

// The state every key schedule starts from: the hexadecimal digits of pi.
BlowfishState initialState();

// `key` (at least one byte) read as eighteen big-endian words, cyclically;
// bytes past the 72nd never take part.
SubkeyWords subkeyWords(std::span<const std::uint8_t> key);

// Blowfish's round function.
inline std::uint32_t feistel(const BlowfishState& s, std::uint32_t x) {
  return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 0xff]) ^ s.S[2][(x >> 8) & 0xff]) +
         s.S[3][x & 0xff];
}

// Encrypts the block (left, right) in place: sixteen rounds.
inline void encryptBlock(const BlowfishState& s, std::uint32_t& left,
                         std::uint32_t& right) {
  std::uint32_t l = left ^ s.P[0];
  std::uint32_t r = right;
  for (std::size_t i = 1; i < 17; i += 2) {
    r ^= feistel(s, l) ^ s.P[i];
    l ^= feistel(s, r) ^ s.P[i + 1];
  }
  left = r ^ s.P[17];
  right = l;
}

// Blowfish's key schedule: xors `key` into the subkeys, then replaces the
// subkeys and the S-boxes, two words at a time, by the chain of encryptions
// that starts from the zero block.
void expandKey(BlowfishState& state, const SubkeyWords& key);

// bcrypt's salted key schedule: as expandKey, but before each encryption the
// block is xored with the next two words of `salt`, taken cyclically.
void expandKeySalted(BlowfishState& state, const SubkeyWords& key,
                     std::span<const std::uint32_t, 4> salt);

}  // namespace vorbex::passhash
