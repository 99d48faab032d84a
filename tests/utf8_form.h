// The UTF-8 bit layout, for tests and fuzz targets that need text of a given
// code point.
#pragma once

#include <string>

namespace vorbex::testing {

// Appends the UTF-8 form of `c`, by the bit layout alone: surrogates and
// values past U+10FFFF (up to U+1FFFFF) come out in the form their bits give,
// which no validating encoder would write; a test of a reader needs those too.
inline void appendUtf8Form(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::string utf8Form(char32_t c) {
  std::string out;
  appendUtf8Form(out, c);
  return out;
}

}  // namespace vorbex::testing
