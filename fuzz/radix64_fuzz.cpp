// Fuzzes bcrypt's radix-64 coding both ways: the input taken as bytes must
// survive encoding and decoding, and taken as text it must decode exactly when
// it is the encoding of some bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "passhash/radix64.h"

namespace {

using vorbex::fuzz::check;
using vorbex::passhash::kRadix64Alphabet;

// Whether `text` is the encoding of some bytes, judged from its length and
// characters alone: no 4n+1 length, only alphabet characters, and a last
// character that carries no bits past the last whole byte (it holds 2 bits of
// data after 4n+2 characters, 4 after 4n+3).
bool isEncoding(std::string_view text) {
  if (text.size() % 4 == 1) return false;
  for (const char c : text) {
    if (kRadix64Alphabet.find(c) == std::string_view::npos) return false;
  }
  if (text.empty()) return true;
  const auto last = kRadix64Alphabet.find(text.back());
  switch (text.size() % 4) {
    case 2: return (last & 0x0F) == 0;
    case 3: return (last & 0x03) == 0;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string encoded = vorbex::passhash::encodeRadix64(bytes);
  check(encoded.size() == (4 * size + 2) / 3, "n bytes encode to ceil(4n/3) characters");
  check(encoded.find_first_not_of(kRadix64Alphabet) == std::string::npos,
        "encodings use only the alphabet");
  const auto back = vorbex::passhash::decodeRadix64(encoded);
  check(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
        "an encoding decodes to the bytes it came from");

  const std::string_view text = vorbex::fuzz::asText(data, size);
  const auto decoded = vorbex::passhash::decodeRadix64(text);
  check(decoded.has_value() == isEncoding(text), "a text decodes exactly when it is an encoding");
  if (decoded) {
    check(decoded->size() == 3 * size / 4, "n characters decode to floor(3n/4) bytes");
    check(vorbex::passhash::encodeRadix64(*decoded) == text, "a decoded text encodes back to itself");
  }
  return 0;
}
