#include "passhash/bcrypt.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "passhash/blowfish.h"
#include "passhash/radix64.h"
#include "passhash/random.h"
#include "sysio/error_text.h"
#include "sysio/secret_stack.h"

namespace vorbex::passhash {
namespace {

// The text that bcrypt encrypts: three Blowfish blocks.
constexpr std::string_view kMagic = "OrpheanBeholderScryDoubt";
constexpr int kMagicEncryptions = 64;
constexpr std::size_t kChecksumBytes = 23;  // of the 24 ciphertext bytes

std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::string decimal(std::int64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, std::end(digits), value).ptr);
}

// bcrypt's expensive key schedule (EksBlowfishSetup).
void eksSetup(BlowfishState& state, Cost cost, const Salt& salt,
              const SubkeyWords& key, SubkeyWords& saltKey) {
  // The salt read as a key repeats its four words, so its first four are the
  // words that the salted schedule mixes in.
  loadSubkeyWords(salt, saltKey);

  state = initialState();
  expandKeySalted(state, key, std::span(saltKey).first<4>());
  for (std::uint64_t round = cost.rounds(); round != 0; --round) {
    expandKey(state, key);
    expandKey(state, saltKey);
  }
}

// Everything derived from the password, held in the secret pages.
struct Derived {
  BlowfishState state;
  SubkeyWords key;
  SubkeyWords saltKey;
  std::array<std::uint32_t, 6> block;
  std::array<std::uint8_t, 24> ciphertext;
};

// The key schedule and the encryption of the magic text, into
// `derived.ciphertext`. It runs on a secret stack, so whatever the compiler
// keeps of the state in its frames is as safe as `derived` itself.
void encryptMagic(const Password& password, Cost cost, const Salt& salt,
                                    Derived& derived) {
  loadSubkeyWords(password.key(), derived.key);
  eksSetup(derived.state, cost, salt, derived.key, derived.saltKey);

  auto& block = derived.block;
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = loadBigEndian(reinterpret_cast<const std::uint8_t*>(kMagic.data()) + 4 * i);
  // The three blocks are independent chains; stepping them side by side lets
  // the processor run them at once.
  const RoundFunction f(derived.state);
  for (int n = 0; n < kMagicEncryptions; ++n) {
    for (std::size_t i = 0; i < block.size(); i += 2)
      encryptBlock(derived.state.P.data(), f, block[i], block[i + 1]);
  }

  for (std::size_t i = 0; i < block.size(); ++i)
    for (std::size_t b = 0; b < 4; ++b)
      derived.ciphertext[4 * i + b] = static_cast<std::uint8_t>(block[i] >> (24 - 8 * b));
}

}  // namespace

Password::Password(std::span<const std::uint8_t> password) noexcept {
  const std::size_t copied = std::min(password.size(), kKeyBytesUsed);
  sysio::copySecret(key_->bytes.data(), password.data(), copied);
  // The terminating zero is already there: the key starts out zeroed.
  key_->size = std::min(password.size() + 1, kKeyBytesUsed);
}

std::expected<std::string, Error> hashPasswordWithSalt(const Password& password, Cost cost,
                                                       const Salt& salt) {
  // Wiped when this returns.
  sysio::Secret<Derived> secrets;
  {
    sysio::SecretStack stack;
    auto work = [&] { encryptMagic(password, cost, salt, *secrets); };
    if (auto ran = stack.run(work); !ran) {
      return std::unexpected(
          Error{std::string(ran.error().call) + ": " + sysio::describeErrno(ran.error().error)});
    }
  }
  const auto& ciphertext = secrets->ciphertext;

  std::string text = "$2a$";
  text += static_cast<char>('0' + cost.value() / 10);
  text += static_cast<char>('0' + cost.value() % 10);
  text += '$';
  text += encodeRadix64(salt);
  text += encodeRadix64(std::span(ciphertext.data(), kChecksumBytes));
  return text;
}

std::expected<Cost, Error> Cost::from(std::int64_t cost) {
  if (cost < kMinCost || cost > kMaxCost) {
    return std::unexpected(Error{std::string(kComponent) + ": cost " + decimal(cost) +
                                 " is outside allowed range (" + decimal(kMinCost) + "," +
                                 decimal(kMaxCost) + ")"});
  }
  return Cost(static_cast<int>(cost));
}

std::expected<std::string, Error> hashPassword(const Password& password, std::int64_t requested) {
  const auto cost = Cost::from(requested < kMinCost ? kFallbackCost : requested);
  if (!cost) return std::unexpected(cost.error());
  Salt salt;
  if (auto drawn = readRandom(salt); !drawn) return std::unexpected(std::move(drawn.error()));
  return hashPasswordWithSalt(password, *cost, salt);
}

}  // namespace vorbex::passhash
