// Fuzzes cmdline::quote: whatever the bytes, the quoted text stays on one
// line, reads back to exactly those bytes, and escapes a character only when
// it has to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmdline/quote.h"
#include "fuzz/fuzz_support.h"

using vorbex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorbex::fuzz::asText(data, size);
  const std::string quoted = vorbex::cmdline::quote(text);

  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7F, "no control byte in a quoted text");
  }
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
        "a quoted text stands between double quotes");

  const auto read = vorbex::fuzz::unquote(quoted);
  check(read.has_value(), "a quoted text uses only the escapes in the form given for them");
  check(read->bytes == text, "a quoted text reads back to the bytes it was made from");

  // Nothing is escaped that could have stood as it is ...
  for (const char32_t c : read->wideEscapes) {
    check(!vorbex::cmdline::isPrintable(c), "\\u and \\U are only for characters that are not printable");
  }
  for (const std::size_t offset : read->highHexBytes) {
    check(!vorbex::fuzz::readUtf8(text.substr(offset)),
          "\\x is only for bytes that begin no well-formed UTF-8 character");
  }
  // ... and what stands as it is is whole, printable characters.
  for (std::string_view run : read->literalRuns) {
    while (!run.empty()) {
      const auto c = vorbex::fuzz::readUtf8(run);
      check(c.has_value(), "unescaped bytes are well-formed UTF-8");
      check(vorbex::cmdline::isPrintable(c->c), "unescaped characters are printable");
      run.remove_prefix(c->length);
    }
  }
  return 0;
}
