// Fuzzes the integer reader behind -cost: it must agree with plain references
// where there are any, treat signs and underscores consistently, and read back
// whatever IntHolder::toText writes.

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cmdline/option_set.h"
#include "fuzz/fuzz_support.h"

namespace {

using vorbex::cmdline::IntHolder;
using vorbex::cmdline::kOutOfRange;
using vorbex::cmdline::kParseError;
using vorbex::cmdline::readInt;
using vorbex::fuzz::check;
using Reading = std::expected<std::int64_t, std::string_view>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool allOf(std::string_view text, bool (*is)(char)) {
  for (const char c : text) {
    if (!is(c)) return false;
  }
  return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Drops a leading "+" or "-" from `text`; true when it was "-".
bool takeSign(std::string_view& text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

// What an optional sign and plain decimal digits without a leading zero
// read as, worked out by comparing digit strings with the limits' decimal
// forms rather than by arithmetic that could overflow; nothing for any other
// text.
std::optional<Reading> referenceDecimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = takeSign(digits);
  if (digits.empty() || !allOf(digits, isDecimal)) return std::nullopt;
  if (digits[0] == '0' && digits.size() > 1) return std::nullopt;  // octal

  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
    return Reading(std::unexpected(kOutOfRange));
  }
  if (negative && digits == limit) return Reading(kMin);
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return Reading(negative ? -value : value);
}

// What an optional sign, a 0b/0o/0x prefix and digits of that base without
// underscores read as, from the C library's strtoull; nothing for any other
// text.
std::optional<Reading> referencePrefixed(std::string_view text) {
  std::string_view rest = text;
  const bool negative = takeSign(rest);
  if (rest.size() < 3 || rest[0] != '0') return std::nullopt;
  int base;
  switch (rest[1]) {
    case 'b': case 'B': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'x': case 'X': base = 16; break;
    default: return std::nullopt;
  }
  const std::string digits(rest.substr(2));
  for (const char c : digits) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : c >= '0' && c < '0' + base;
    if (!ok) return std::nullopt;
  }
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
  const unsigned long long limit =
      negative ? 1ULL << 63 : static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (errno == ERANGE || magnitude > limit) return Reading(std::unexpected(kOutOfRange));
  if (negative) return Reading(static_cast<std::int64_t>(0ULL - magnitude));
  return Reading(static_cast<std::int64_t>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorbex::fuzz::asText(data, size);
  const Reading read = readInt(text);

  check(read || read.error() == kParseError || read.error() == kOutOfRange,
        "a refusal gives one of the two reasons");

  // The holder takes the reading, or keeps its value and passes the reason on.
  constexpr std::int64_t kUntouched = 0x5eed;
  IntHolder holder{kUntouched};
  const auto set = holder.setFromText(text);
  check(set.has_value() == read.has_value(), "the holder accepts what readInt accepts");
  check(read ? holder.value == *read : (holder.value == kUntouched && set.error() == read.error()),
        "the holder holds the reading, or keeps its value on a refusal");

  if (const auto expected = referenceDecimal(text)) {
    check(read == *expected, "plain decimal reads as the reference reads it");
  }
  if (const auto expected = referencePrefixed(text)) {
    check(read == *expected, "prefixed digits read as strtoull reads them");
  }

  if (read) {
    const std::string written = IntHolder{*read}.toText();
    check(readInt(written) == *read, "toText reads back to the same value");
    const auto expected = referenceDecimal(written);
    check(expected && *expected == *read && written != "-0" && written.front() != '+',
          "toText writes plain decimal without + or -0");
  }

  // Underscores only separate digits: without them the value is the same.
  if (read && text.find('_') != std::string_view::npos) {
    std::string bare;
    for (const char c : text) {
      if (c != '_') bare += c;
    }
    check(readInt(bare) == *read, "dropping the underscores keeps the value");
  }

  // A sign in front changes no reason and, for "-", only negates.
  if (!text.empty() && text[0] != '+' && text[0] != '-') {
    const Reading plus = readInt("+" + std::string(text));
    const Reading minus = readInt("-" + std::string(text));
    check(plus == read, "\"+\" in front changes nothing");
    if (read) {
      check(minus == -*read, "\"-\" in front negates");
    } else if (read.error() == kParseError) {
      check(minus == read, "\"-\" in front keeps a parse error");
    } else {
      check(minus == read || minus == kMin, "\"-\" in front is out of range too, unless it gives the least value");
    }
  }
  return 0;
}
