// The Blowfish block cipher: its state, one block's encryption and its key
// schedule, with the salted variant that bcrypt's key setup uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "passhash/round_form.h"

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

// Writes `key` (at least one byte) into `words` as eighteen big-endian words,
// cyclically; bytes past the 72nd never take part. The words are written in
// place, so a secret key leaves no copy of them behind.
void loadSubkeyWords(std::span<const std::uint8_t> key, SubkeyWords& words);

// `x` as a value the optimiser must take as it is, in a register: an xor
// with a subkey placed before F's result arrives is not moved after it,
// where it would wait on the lookups and lengthen the chain of rounds by a
// cycle, and a load stays a load of its own, not folded into the next step.
inline std::uint32_t settled(std::uint32_t x) {
  asm("" : "+r"(x));
  return x;
}

// Blowfish's round function F over the S-boxes of one state, in the
// instruction form `Form`: the four bytes of x, most significant first, each
// pick an entry of their own S-box. The lookups are the whole of the cipher's
// critical path, so each form is written for the processors it is chosen for
// (passhash/round_form.h).
template <RoundForm Form>
class RoundFunction;

// Each byte is taken out of x already multiplied by four, as the byte offset
// of its entry, by one shift and one mask, and each S-box is reached from a
// base pointer of its own. A load from base plus offset is a cycle quicker on
// AMD's cores than one with a scaled index or a displacement, the forms the
// compiler picks for s.S[k][byte].
template <>
class RoundFunction<RoundForm::kShiftedOffset> {
 public:
  explicit RoundFunction(const BlowfishState& s)
      : s0_(base(s, 0)), s1_(base(s, 1)), s2_(base(s, 2)), s3_(base(s, 3)) {}

  // The first two entries are loaded each by a load of its own and added
  // in registers: folded into the add, the second load costs a cycle more
  // a round on AMD's Zen 3 (11.0 against 10.0 cycles, measured), although
  // each load alone is as quick either way.
  std::uint32_t operator()(std::uint32_t x) const {
    return ((settled(entry(s0_, x >> 22)) + settled(entry(s1_, x >> 14))) ^ entry(s2_, x >> 6)) +
           entry(s3_, x << 2);
  }

 private:
  static const unsigned char* base(const BlowfishState& s, std::size_t box) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.S[box].data());
    // Hides the four bases' common origin, which the optimiser would otherwise
    // fold back into one base register and four displacements.
    asm("" : "+r"(p));
    return p;
  }

  // The entry whose byte sits in bits 2 to 9 of `shifted`.
  static std::uint32_t entry(const unsigned char* box, std::uint32_t shifted) {
    std::uint32_t value;
    std::memcpy(&value, box + (shifted & 0x3fc), sizeof value);
    return value;
  }

  const unsigned char* s0_;
  const unsigned char* s1_;
  const unsigned char* s2_;
  const unsigned char* s3_;
};

// Plain indexing, which compilers turn into the low bytes by zero-extending
// moves, the top byte by one shift, and loads with a scaled index from one
// base: the fewest shifts, for cores with few shift ports and no penalty for
// a scaled index.
template <>
class RoundFunction<RoundForm::kByteIndex> {
 public:
  explicit RoundFunction(const BlowfishState& s) : s_(s.S) {}

  std::uint32_t operator()(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) +
           s_[3][x & 0xff];
  }

 private:
  const decltype(BlowfishState::S)& s_;
};

// Calls `run` with std::integral_constant<RoundForm, form>: the one place
// where a form chosen at run time becomes the template argument that the
// code of each form is built from.
template <typename Run>
decltype(auto) withRoundForm(RoundForm form, Run&& run) {
  switch (form) {
    case RoundForm::kByteIndex:
      return run(std::integral_constant<RoundForm, RoundForm::kByteIndex>{});
    case RoundForm::kShiftedOffset:
      break;
  }
  return run(std::integral_constant<RoundForm, RoundForm::kShiftedOffset>{});
}

// Blowfish's round `I` (1 to 16), with the halves swapped by naming rather
// than by moves: odd rounds change `r`, even ones `l`. Each subkey goes into
// its half before F's result does: the xor with the subkey then waits on
// nothing and stays off the chain of rounds.
template <std::size_t I, typename F>
[[gnu::always_inline]] inline void blowfishRound(const std::uint32_t* p, const F& f,
                                                 std::uint32_t& l, std::uint32_t& r) {
  static_assert(I >= 1 && I <= 16);
  if constexpr (I % 2 == 1)
    r = settled(r ^ p[I]) ^ f(l);
  else
    l = settled(l ^ p[I]) ^ f(r);
}

// Rounds `From` to `To`, one after the other, written out in line: each
// round's loads then take their subkey at a fixed offset.
template <std::size_t From, std::size_t To, typename F>
[[gnu::always_inline]] inline void blowfishRounds(const std::uint32_t* p, const F& f,
                                                  std::uint32_t& l, std::uint32_t& r) {
  blowfishRound<From>(p, f, l, r);
  if constexpr (From < To) blowfishRounds<From + 1, To>(p, f, l, r);
}

// Encrypts the block (left, right) in place under subkeys `p`.
template <typename F>
inline void encryptBlock(const std::uint32_t* p, const F& f, std::uint32_t& left,
                         std::uint32_t& right) {
  std::uint32_t l = left ^ p[0];
  std::uint32_t r = right;
  blowfishRounds<1, 16>(p, f, l, r);
  left = r ^ p[17];
  right = l;
}

// Blowfish's key schedule: xors `key` into the subkeys, then replaces the
// subkeys and the S-boxes, two words at a time, by the chain of encryptions
// that starts from the zero block.
// Built for each form (blowfish.cpp).
template <RoundForm Form>
void expandKey(BlowfishState& state, const SubkeyWords& key);

// bcrypt's salted key schedule: as expandKey, but before each encryption the
// block is xored with the next two words of `salt`, taken cyclically.
template <RoundForm Form>
void expandKeySalted(BlowfishState& state, const SubkeyWords& key,
                     std::span<const std::uint32_t, 4> salt);

}  // namespace vorbex::passhash
