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

  // From here on the subkeys stay as they are, so the last subkey of one
  // encryption and the first of the next fold into one word. The next block's
  // whitened left half then comes out of one xor, beside the stored one,
  // instead of two in a row.
  const std::uint32_t join = p[17] ^ p[0];
  l ^= p[0];
  for (auto& box : state.S) {
    for (std::size_t i = 0; i < kSboxEntries; i += 2) {
      sixteenRounds(p, f, l, r);
      box[i] = r ^ p[17];
      box[i + 1] = l;
      const std::uint32_t nextLeft = r ^ join;
      r = l;
      l = nextLeft;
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
