// A second opinion on the hash itself: the system's libcrypt computes bcrypt
// independently of us, so random passwords and salts must give the same
// checksum from both. libcrypt calls the algorithm that vorbex writes as "$2a$"
// by its newer name "$2b$"; its "$2a$" adds a guard against an old
// sign-extension bug that makes some 8-bit passwords hash differently.

#if VORBEX_HAVE_LIBCRYPT
#include <crypt.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "passhash/bcrypt.h"
#include "passhash/radix64.h"

namespace {

using vorbex::passhash::kKeyBytesUsed;
using vorbex::passhash::Salt;

constexpr bool kHaveLibcrypt = VORBEX_HAVE_LIBCRYPT;
constexpr std::uint64_t kDefaultSeed = 0x5eed'2b04'1999'0072;
constexpr const char* kSeedVariable = "VORBEX_DIFF_SEED";

// libcrypt's hash text for `setting`, or nothing when it refuses.
std::optional<std::string> systemCrypt(const std::string& password, const std::string& setting) {
#if VORBEX_HAVE_LIBCRYPT
  // Some 32 KiB of scratch: too much for the stack of every call.
  static const auto data = std::make_unique<crypt_data>();
  const char* text = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
  // Some builds report failure with a text starting with '*' instead of null.
  if (text == nullptr || text[0] == '*') return std::nullopt;
  return std::string(text);
#else
  (void)password;
  (void)setting;
  return std::nullopt;
#endif
}

std::uint64_t seedFromEnvironment() {
  const char* text = std::getenv(kSeedVariable);
  if (text == nullptr || *text == '\0') return kDefaultSeed;
  return std::strtoull(text, nullptr, 0);
}

// Bytes and lengths straight from the engine's output, whose sequence the
// standard fixes: the library's distributions may differ between versions,
// and a printed seed must reproduce the same rows anywhere.
class Rows {
 public:
  explicit Rows(std::uint64_t seed) : engine_(seed) {}

  std::size_t between(std::size_t low, std::size_t high) {
    return low + static_cast<std::size_t>(engine_() % (high - low + 1));
  }

  // Any byte but zero: crypt takes C strings.
  std::string password(std::size_t length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(between(1, 255));
    return text;
  }

  Salt salt() {
    Salt bytes;
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(engine_());
    return bytes;
  }

 private:
  std::mt19937_64 engine_;
};

std::string hex(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The setting for `salt` at `cost`, in libcrypt's name for the algorithm.
std::string setting(int cost, const std::string& salt) {
  std::string text = "$2b$";
  if (cost < 10) text += '0';
  text += std::to_string(cost);
  text += '$';
  text += salt;
  return text;
}

struct Batch {
  const char* name;
  int count;
  std::size_t shortest;
  std::size_t longest;
  int cost;
};

// Random lengths, then the lengths where the key's zero byte and its cut at
// 72 bytes meet, then long ones that only their first 72 bytes can tell
// apart; a few at higher costs, where the key schedule loops more.
constexpr Batch kBatches[] = {
    {"random length", 1200, 1, 100, 4},
    {"around the 72-byte cut", 200, 70, 74, 4},
    {"255 bytes", 40, 255, 255, 4},
    {"cost 5", 12, 1, 100, 5},
    {"cost 6", 6, 1, 100, 6},
};

TEST(LibcryptSecondOpinion, AgreesOnRandomPasswordsAndSalts) {
  if (!kHaveLibcrypt) {
    GTEST_SKIP() << "libcrypt (crypt.h, -lcrypt) was not found at configure time: "
                    "no second opinion on the hashes (install libcrypt-dev)";
  }
  const Salt probeSalt{};
  const auto probe = systemCrypt("probe", setting(4, vorbex::passhash::encodeRadix64(probeSalt)));
  if (!probe || !probe->starts_with("$2b$04$")) {
    GTEST_SKIP() << "this system's libcrypt does not compute \"$2b$\" bcrypt: "
                    "no second opinion on the hashes";
  }

  const std::uint64_t seed = seedFromEnvironment();
  std::cout << "seed " << seed << " (set " << kSeedVariable << " to repeat or vary it)\n";
  Rows rows(seed);

  int compared = 0;
  int refusedLong = 0;
  int mismatches = 0;
  constexpr int kMismatchesShown = 5;
  for (const Batch& batch : kBatches) {
    SCOPED_TRACE(batch.name);
    for (int i = 0; i < batch.count; ++i) {
      const std::string password = rows.password(rows.between(batch.shortest, batch.longest));
      const Salt salt = rows.salt();
      const std::string saltText = vorbex::passhash::encodeRadix64(salt);

      const auto theirs = systemCrypt(password, setting(batch.cost, saltText));
      if (!theirs) {
        // bcrypt reads no key byte past these, so a refusal within them is a fault.
        if (password.size() > kKeyBytesUsed) {
          ++refusedLong;
          continue;
        }
        ADD_FAILURE() << "libcrypt refused a " << password.size()
                      << "-byte password: " << hex(password);
        continue;
      }
      const std::string ours = vorbex::passhash::hashPasswordWithSalt(
          vorbex::passhash::Password(std::span(
              reinterpret_cast<const std::uint8_t*>(password.data()), password.size())),
          *vorbex::passhash::Cost::from(batch.cost), salt).value();
      ++compared;
      if (std::string_view(ours).substr(4) == std::string_view(*theirs).substr(4)) continue;
      if (++mismatches <= kMismatchesShown) {
        ADD_FAILURE() << "password (" << password.size() << " bytes) " << hex(password)
                      << "\n salt     " << saltText << "\n vorbex   " << ours << "\n libcrypt "
                      << *theirs;
      }
    }
  }
  std::cout << compared << " hashes compared, " << refusedLong
            << " long passwords refused by libcrypt and skipped\n";
  EXPECT_EQ(mismatches, 0) << "the first " << kMismatchesShown << " are shown above";
  EXPECT_GT(compared, 1000);
}

}  // namespace
