// Helpers shared by the fuzz targets: the property check, an independent
// UTF-8 reader and a reader of quoted texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/utf8_form.h"

namespace vorbex::fuzz {

// Ends the run with a report naming `property` when `holds` is false; libFuzzer
// takes the abort for a crash and keeps the input that caused it.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// The input as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

struct Utf8Char {
  char32_t c;
  std::size_t length;
};

// The character whose UTF-8 form starts `bytes`, or nothing when no
// well-formed one does. Reads the sequence the lead byte announces, then
// refuses overlong forms, surrogates and code points past U+10FFFF by value;
// quote.cpp instead narrows the second byte's range, so the two do not share
// a mistake.
inline std::optional<Utf8Char> readUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length;
  char32_t c;
  char32_t smallest;
  if (lead < 0x80) return Utf8Char{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  return Utf8Char{c, length};
}

// A quoted text taken apart.
struct Unquoted {
  std::string bytes;                      // what the quoted text stands for
  std::vector<std::string> literalRuns;   // stretches written as they are
  std::vector<char32_t> wideEscapes;      // characters written as \u or \U
  std::vector<std::size_t> highHexBytes;  // offsets in `bytes` of \x80..\xff
};

// Reads a text that cmdline::quote may have written: double quotes around
// bytes and escapes. Gives nothing when `quoted` breaks the form: a missing
// quote, a bare quote or control byte inside, an unknown escape, upper-case
// or missing hex digits, or an escape that is never the right one for its
// value (\x for a printable ASCII byte or one with a letter escape, \u below
// U+007F or for a surrogate, \U for a character that \u could show or past
// U+10FFFF).
inline std::optional<Unquoted> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  Unquoted out;
  std::string run;
  const auto endRun = [&] {
    if (!run.empty()) out.literalRuns.push_back(std::move(run));
    run.clear();
  };
  const auto readHex = [&body](std::size_t digits) -> std::optional<char32_t> {
    if (body.size() < digits) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char h = body[i];
      unsigned digit;
      if (h >= '0' && h <= '9') {
        digit = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<unsigned>(h - 'a') + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    body.remove_prefix(digits);
    return value;
  };

  while (!body.empty()) {
    const char c = body.front();
    body.remove_prefix(1);
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (c != '\\') {
      run += c;
      out.bytes += c;
      continue;
    }
    endRun();
    if (body.empty()) return std::nullopt;
    const char kind = body.front();
    body.remove_prefix(1);
    switch (kind) {
      case '"': out.bytes += '"'; break;
      case '\\': out.bytes += '\\'; break;
      case 'a': out.bytes += '\a'; break;
      case 'b': out.bytes += '\b'; break;
      case 't': out.bytes += '\t'; break;
      case 'n': out.bytes += '\n'; break;
      case 'v': out.bytes += '\v'; break;
      case 'f': out.bytes += '\f'; break;
      case 'r': out.bytes += '\r'; break;
      case 'x': {
        const auto value = readHex(2);
        if (!value) return std::nullopt;
        const bool lowControl = *value < 0x20 && (*value < 0x07 || *value > 0x0D);
        if (!lowControl && *value < 0x80) return std::nullopt;
        if (*value >= 0x80) out.highHexBytes.push_back(out.bytes.size());
        out.bytes += static_cast<char>(*value);
        break;
      }
      case 'u': {
        const auto value = readHex(4);
        if (!value || *value < 0x7F || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
        out.wideEscapes.push_back(*value);
        vorbex::testing::appendUtf8Form(out.bytes, *value);
        break;
      }
      case 'U': {
        const auto value = readHex(8);
        if (!value || *value <= 0xFFFF || *value > 0x10FFFF) return std::nullopt;
        out.wideEscapes.push_back(*value);
        vorbex::testing::appendUtf8Form(out.bytes, *value);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  endRun();
  return out;
}

}  // namespace vorbex::fuzz
