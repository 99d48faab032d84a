/*
 * Checks that bytes and unpadded radix-64 text convert both ways, and that decoding refuses text
 * no encoder would produce.
 */
#include "passhash/radix64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorbex::passhash {
namespace {

TEST(Radix64, EncodesAndDecodesWithBcryptsAlphabet) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, ".."},
      {{0xff}, "9u"},
      {{0x00, 0x00, 0x00}, "...."},
      {{0xff, 0xff, 0xff}, "9999"},
      {{0x10, 0x41, 0x04}, "CCCC"},
      {{0xff, 0xff}, "996"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeRadix64(c.bytes), c.text);
    EXPECT_EQ(decodeRadix64(c.text), c.bytes);
  }
  // Texts that no byte string encodes to.
  for (std::string_view bad : {".", "..=.", "9v", "99A", "a b"}) {
    SCOPED_TRACE(bad);
    // 0xff encodes as '9' (63) and 'u' (48, or 110000). In "9v" the last value is 49, which sets a
    // leftover bit.
    EXPECT_FALSE(decodeRadix64(bad).has_value());
  }
}

}  // namespace
}  // namespace vorbex::passhash
