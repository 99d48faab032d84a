#include "passhash/blowfish.h"

namespace vorbex::passhash {
namespace {

#include "passhash/blowfish_init.inc"

}  // namespace

BlowfishState initialState() {
  BlowfishState state;
  state.S = kInitialS;
  state.P = kInitialP;
  return state;
}

void loadSubkeyWords(std::span<const std::uint8_t> key, SubkeyWords& words) {
  std::size_t at = 0;
  for (std::uint32_t& word : words) {
    word = 0;
    for (int byte = 0; byte < 4; ++byte) {
      word = (word << 8) | key[at];
      at = (at + 1 == key.size()) ? 0 : at + 1;
    }
  }
}

template <RoundForm Form>
void expandKey(BlowfishState& state, const SubkeyWords& key) {
  for (std::size_t i = 0; i < kSubkeys; ++i) state.P[i] ^= key[i];

  const RoundFunction<Form> f(state);
  const std::uint32_t* p = state.P.data();
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  for (std::size_t i = 0; i < kSubkeys; i += 2) {
    encryptBlock(p, f, l, r);
    state.P[i] = l;
    state.P[i + 1] = r;
  }

  // From here on the subkeys stay as they are, so the subkeys that meet
  // between one encryption and the next fold into one word each. The last
  // subkey and the first then whiten the next block's left half in one xor
  // instead of two in a row; and the next block's right half, the last
  // round's result, takes the first round's subkey beside the stored copy,
  // from the same F, instead of after it on the chain.
  const std::uint32_t joinLeft = p[17] ^ p[0];
  const std::uint32_t joinRight = p[16] ^ p[1];
  // Halves of their own, whose address no call has seen, so that they stay
  // in registers through the loop.
  std::uint32_t bl = l ^ p[0];
  std::uint32_t br = r ^ p[1];
  for (auto& box : state.S) {
    for (std::size_t i = 0; i < kSboxEntries; i += 2) {
      // Round 1, whose subkey is in already.
      br ^= f(bl);
      blowfishRounds<2, 15>(p, f, bl, br);
      // Round 16, whose result is both the block's right half, stored, and
      // the next block's right half with its first subkey.
      const std::uint32_t last = f(br);
      box[i] = br ^ p[17];
      box[i + 1] = settled(bl ^ p[16]) ^ last;
      const std::uint32_t nextLeft = br ^ joinLeft;
      br = settled(bl ^ joinRight) ^ last;
      bl = nextLeft;
    }
  }
}

template <RoundForm Form>
void expandKeySalted(BlowfishState& state, const SubkeyWords& key,
                     std::span<const std::uint32_t, 4> salt) {
  for (std::size_t i = 0; i < kSubkeys; ++i) state.P[i] ^= key[i];

  // The salt's four words are used two per block, so blocks alternate between
  // its first and its second half.
  const RoundFunction<Form> f(state);
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  std::size_t half = 0;
  auto next = [&] {
    l ^= salt[half];
    r ^= salt[half + 1];
    half ^= 2;
    encryptBlock(state.P.data(), f, l, r);
  };
  for (std::size_t i = 0; i < kSubkeys; i += 2) {
    next();
    state.P[i] = l;
    state.P[i + 1] = r;
  }
  for (auto& box : state.S) {
    for (std::size_t i = 0; i < kSboxEntries; i += 2) {
      next();
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

// The code of each form. A form missing here fails the link of whatever
// runs it: bcrypt.cpp, and the tests, which run every form in kRoundForms.
template void expandKey<RoundForm::kShiftedOffset>(BlowfishState&, const SubkeyWords&);
template void expandKeySalted<RoundForm::kShiftedOffset>(BlowfishState&, const SubkeyWords&,
                                                          std::span<const std::uint32_t, 4>);
template void expandKey<RoundForm::kByteIndex>(BlowfishState&, const SubkeyWords&);
template void expandKeySalted<RoundForm::kByteIndex>(BlowfishState&, const SubkeyWords&,
                                                     std::span<const std::uint32_t, 4>);

}  // namespace vorbex::passhash
