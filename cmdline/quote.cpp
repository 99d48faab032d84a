#include "cmdline/quote.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>

namespace vorbex::cmdline {
namespace {

// An inclusive range of code points.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// kPrintableRanges: made by gen_printable.py from the UnicodeData.txt kept in
// unicode/; a CTest case regenerates it and fails when the committed copy has
// drifted.
#include "printable_table.inc"

// The lookup's binary search is only right on ascending, disjoint ranges;
// catch a hand-edited or mis-merged table at build time rather than as
// occasional wrong answers.
constexpr bool isWellFormed(std::span<const CodeRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last || ranges[i].last > 0x10FFFF) {
      return false;
    }
    if (i > 0 && ranges[i].first <= ranges[i - 1].last + 1) {
      return false;
    }
  }
  return true;
}
static_assert(isWellFormed(kPrintableRanges));

constexpr char kHexDigits[] = "0123456789abcdef";

// Control characters U+0007..U+000D, in order, by their one-letter escape.
constexpr std::string_view kControlEscapes = "abtnvfr";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

struct Decoded {
  char32_t c;
  std::size_t length;
};

// The character encoded at the start of `bytes` (not empty), or nothing when
// those bytes are not a complete, well-formed UTF-8 sequence.
//
// Well-formed follows the Unicode standard's table of byte sequences: besides
// the lead byte's shape, the allowed range of the second byte rules out
// overlong forms (C0, C1, E0 80..9F, F0 80..8F), the UTF-16 surrogates
// U+D800..U+DFFF (ED A0..BF) and code points above U+10FFFF (F4 90..BF,
// F5..FF). The caller escapes just the first byte of anything refused and
// decodes again from the next one, so each byte of a broken or truncated
// sequence is shown as its own \xHH and a valid character right after a
// truncated one is still shown as itself.
std::optional<Decoded> decodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  std::size_t length = 0;
  char32_t c = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if (next < low || next > high) {
      return std::nullopt;
    }
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (next & 0x3F);
  }
  return Decoded{c, length};
}

// How much of the text an escape covers: quote() also escapes the quote and
// the backslash that delimit and escape its own text; escapeUnprintable()
// leaves every printable character as typed.
enum class Escapes { Unprintable, UnprintableAndQuoting };

// Appends `c`, whose UTF-8 form is `encoded`, escaped if it must be.
void appendCharacter(std::string& out, char32_t c, std::string_view encoded, Escapes escapes) {
  if (escapes == Escapes::UnprintableAndQuoting && (c == U'"' || c == U'\\')) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= U'\a' && c <= U'\r') {
    out += '\\';
    out += kControlEscapes[c - U'\a'];
  } else if (c < 0x20) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (isPrintable(c)) {
    out += encoded;
  } else if (c <= 0xFFFF) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

// Appends `text`, each character escaped as `escapes` asks and each byte
// outside valid UTF-8 as \xHH.
void appendEscaped(std::string& out, std::string_view text, Escapes escapes) {
  while (!text.empty()) {
    if (const auto decoded = decodeUtf8(text)) {
      appendCharacter(out, decoded->c, text.substr(0, decoded->length), escapes);
      text.remove_prefix(decoded->length);
    } else {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
    }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendEscaped(out, text, Escapes::UnprintableAndQuoting);
  out += '"';
  return out;
}

std::string escapeUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, Escapes::Unprintable);
  return out;
}

bool isPrintable(char32_t c) {
  // Space is the one separator (Z*) that is printable, so the table, which
  // follows the categories alone, leaves it out.
  if (c == U' ') {
    return true;
  }
  const auto* after = std::upper_bound(
      std::begin(kPrintableRanges), std::end(kPrintableRanges), c,
      [](char32_t value, const CodeRange& range) { return value < range.first; });
  return after != std::begin(kPrintableRanges) && c <= (after - 1)->last;
}

}  // namespace vorbex::cmdline
