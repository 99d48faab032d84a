#include "passhash/bcrypt.h"

#include <gtest/gtest.h>

#include <limits>

#include "passhash/radix64.h"
#include "vector_file.h"

namespace vorbex::passhash {
namespace {

using vorbex::testing::fromHex;
using vorbex::testing::readVectorFile;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Bcrypt, MatchesKnownAnswers) {
  const auto rows = readVectorFile("bcrypt.tsv");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[3]);
    const auto saltBytes = fromHex(row[1]);
    ASSERT_EQ(saltBytes.size(), kSaltBytes);
    Salt salt;
    std::copy(saltBytes.begin(), saltBytes.end(), salt.begin());
    EXPECT_EQ(
        hashPasswordWithSalt(Password(fromHex(row[2])), *Cost::from(std::stoi(row[0])), salt).value(),
        row[3]);
  }
}

// Which passwords bcrypt must tell apart, and which it cannot.
TEST(Bcrypt, KeyIsThePasswordAndItsZeroByteCutAtSeventyTwo) {
  const Salt salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto hash = [&](std::string_view password) {
    return hashPasswordWithSalt(Password(bytes(password)), *Cost::from(4), salt).value();
  };
  const std::string b71(71, 'x');
  const std::string b72(72, 'x');
  const std::string b73(73, 'x');
  const std::string b200 = b72 + std::string(128, 'y');

  EXPECT_EQ(hash(b72), hash(b73));
  EXPECT_EQ(hash(b72), hash(b200));
  // The 72nd byte still counts: after 71 bytes it is the terminating zero,
  // which an explicit zero byte matches.
  EXPECT_NE(hash(b71), hash(b72));
  EXPECT_EQ(hash(b71), hash(b71 + std::string(1, '\0')));
  // A zero byte does not end the password.
  EXPECT_NE(hash(std::string_view("a\0b", 3)), hash("a"));
  // Bytes above 127 are unsigned: a sign-extending reader would make these
  // two collide with each other's low bits.
  EXPECT_NE(hash("\xff\x01"), hash("\x7f\x01"));
}

// Verifiers built on crypt_blowfish refuse this $2a$ text: for $2a$ they
// apply a guard against an old sign-extension fault that changes the hash of
// some passwords of 0xff bytes. They accept the same checksum as $2b$. The
// text here is the published algorithm's; vorbex must not take up the guard.
TEST(Bcrypt, HashesBytesFfByThePublishedAlgorithm) {
  const Salt salt = {0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10, 0x41,
                     0x04, 0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10};
  EXPECT_EQ(hashPasswordWithSalt(Password(bytes("\xff\xff\xff")), *Cost::from(4), salt).value(),
            "$2a$04$CCCCCCCCCCCCCCCCCCCCC.GRlwG/kU8xFWVO2xJMDhKk4xfUrM5KW");
}

TEST(Bcrypt, CostsOutsideFourToThirtyOneAreRefusedByTheirNumber) {
  for (const std::int64_t accepted : {4, 12, 31}) {
    const auto cost = Cost::from(accepted);
    ASSERT_TRUE(cost.has_value()) << accepted;
    EXPECT_EQ(cost->value(), accepted);
  }
  // The round count at the top of the range does not fit an int.
  EXPECT_EQ(Cost::from(31)->rounds(), std::uint64_t{1} << 31);
  EXPECT_EQ(Cost::from(4)->rounds(), 16u);

  struct Refused {
    std::int64_t requested;
    std::string_view message;
  };
  for (const Refused c :
       {Refused{32, "bcrypt: cost 32 is outside allowed range (4,31)"},
        Refused{3, "bcrypt: cost 3 is outside allowed range (4,31)"},
        Refused{std::numeric_limits<std::int64_t>::max(),
                "bcrypt: cost 9223372036854775807 is outside allowed range (4,31)"},
        Refused{std::numeric_limits<std::int64_t>::min(),
                "bcrypt: cost -9223372036854775808 is outside allowed range (4,31)"}}) {
    const auto cost = Cost::from(c.requested);
    ASSERT_FALSE(cost.has_value());
    EXPECT_EQ(cost.error().message, c.message);
  }
}

// The hash's own rule for what it is asked: below 4 means 10, not the
// option's default of 12, and above 31 is refused as asked.
TEST(Bcrypt, HashRunsCostsBelowFourAtTen) {
  const Password password(bytes("pw"));
  for (const std::int64_t requested :
       {std::int64_t{3}, std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    const auto text = hashPassword(password, requested);
    ASSERT_TRUE(text.has_value()) << requested;
    EXPECT_TRUE(text->starts_with("$2a$10$")) << requested << ": " << *text;
  }
  const auto refused = hashPassword(password, 32);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "bcrypt: cost 32 is outside allowed range (4,31)");
}

TEST(Bcrypt, FreshSaltsGiveWellFormedDistinctTexts) {
  const Password password(bytes("same"));
  const auto first = hashPassword(password, 4);
  const auto second = hashPassword(password, 4);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  for (const std::string& text : {*first, *second}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), kHashTextLength);
    EXPECT_EQ(text.substr(0, 7), "$2a$04$");
    // 16 salt bytes leave the 22nd character only two significant bits, and
    // 23 checksum bytes the 31st character four.
    EXPECT_NE(std::string_view(".Oeu").find(text[28]), std::string_view::npos);
    EXPECT_EQ(kRadix64Alphabet.find(text.back()) % 4, 0u);
    const auto salt = decodeRadix64(std::string_view(text).substr(7, 22));
    ASSERT_TRUE(salt.has_value());
    Salt saltBytes;
    std::copy(salt->begin(), salt->end(), saltBytes.begin());
    EXPECT_EQ(hashPasswordWithSalt(Password(bytes("same")), *Cost::from(4), saltBytes).value(), text);
  }
}

}  // namespace
}  // namespace vorbex::passhash
