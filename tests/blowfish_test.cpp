#include "passhash/blowfish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "vector_file.h"

namespace vorbex::passhash {
namespace {

using vorbex::testing::fromHex;
using vorbex::testing::readVectorFile;

// Reads four bytes, the highest first; the caller must make sure that `at + 3` is inside the
// vector.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Single-block encryptions under keys of 1 to 56 bytes, in every round form.
// They pass only when the pi-digit tables, the form's round function and the
// key schedule are all right.
TEST(Blowfish, EncryptsKnownAnswerBlocksInEveryRoundForm) {
  const auto rows = readVectorFile("blowfish-ecb.tsv");
  // A truncated table would otherwise let the loops pass having tested little or nothing.
  ASSERT_GT(rows.size(), 30u);
  for (const RoundForm form : kRoundForms) {
    SCOPED_TRACE(roundFormName(form));
    // The form arrives as a compile-time constant in the type of `chosen`, which lets
    // `chosen.value` be a template argument below.
    withRoundForm(form, [&](auto chosen) {
      for (const auto& row : rows) {
        SCOPED_TRACE("key " + row[0] + " plaintext " + row[1]);
        const auto key = fromHex(row[0]);
        const auto plain = fromHex(row[1]);
        // The key schedule changes the state, so each row starts from a fresh one.
        BlowfishState state = initialState();
        SubkeyWords words;
        loadSubkeyWords(key, words);
        expandKey<chosen.value>(state, words);
        std::uint32_t left = word(plain, 0);
        std::uint32_t right = word(plain, 4);
        encryptBlock(state.P.data(), RoundFunction<chosen.value>(state), left, right);
        // Two words of eight hex digits and the terminating zero.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%08x%08x", left, right);
        EXPECT_EQ(hex, row[2]);
      }
    });
  }
}

// The dispatch that every "in every round form" test goes through hands
// each form its own code: were two forms to run the same code, every
// known-answer test would still pass, twice over the same function.
TEST(Blowfish, EveryRoundFormRunsCodeOfItsOwn) {
  using KeySchedule = void (*)(BlowfishState&, const SubkeyWords&);
  std::set<KeySchedule> code;
  for (const RoundForm form : kRoundForms) {
    SCOPED_TRACE(roundFormName(form));
    withRoundForm(form, [&](auto chosen) {
      EXPECT_EQ(chosen.value, form);
      code.insert(&expandKey<chosen.value>);
    });
  }
  EXPECT_EQ(code.size(), kRoundForms.size());
}

TEST(Blowfish, KeyWordsCycleAndStopAfterSeventyTwoBytes) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  SubkeyWords words;
  loadSubkeyWords(abc, words);
  EXPECT_EQ(words[0], 0x61626361u);
  // Word 1 covers key bytes 4 to 7; 4 mod 3 is 1, so it starts at 'b': b, c, a, b.
  EXPECT_EQ(words[1], 0x62636162u);
  EXPECT_EQ(words[17], 0x63616263u);

  std::vector<std::uint8_t> long72(72, 0x11);
  std::vector<std::uint8_t> long80 = long72;
  // Only bytes 72 to 79 become 0x22, past the 18 words of four bytes.
  long80.resize(80, 0x22);
  SubkeyWords words72;
  SubkeyWords words80;
  loadSubkeyWords(long72, words72);
  loadSubkeyWords(long80, words80);
  EXPECT_EQ(words72, words80);
}

}  // namespace
}  // namespace vorbex::passhash
