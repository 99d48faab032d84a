#include "cmdline/quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8_form.h"

namespace vorbex::cmdline {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view input;
  std::string_view expected;
};

void expectQuotes(std::initializer_list<QuoteCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.input), c.expected)
        << "input bytes: " << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(QuoteTest, AsciiStandsAsItIsExceptQuoteAndBackslash) {
  expectQuotes({
      {"", R"("")"},
      {"hello, world", R"("hello, world")"},
      {" !#$%&'()*+,-./:;<=>?@[]^_`{|}~", R"(" !#$%&'()*+,-./:;<=>?@[]^_`{|}~")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {R"(\")", R"("\\\"")"},
  });
}

// The unquoted form escapes exactly what quote() escapes, but for the two
// characters that only quoting needs.
TEST(QuoteTest, EscapeUnprintableIsQuoteWithoutItsQuoting) {
  for (const std::string_view text :
       {"plain"sv, "a\nb\tc"sv, "\x1b[2K\r"sv, "\xff\xfe"sv, "\u00ad\u200b\U000e0001"sv,
        "caf\u00e9"sv, "\xe2\x82"sv}) {
    EXPECT_EQ('"' + escapeUnprintable(text) + '"', quote(text))
        << ::testing::PrintToString(std::string(text));
  }
  EXPECT_EQ(escapeUnprintable(R"(say "hi" \n)"), R"(say "hi" \n)");
}

TEST(QuoteTest, EscapesControlCharacters) {
  expectQuotes({
      {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
      {"line 1\nline 2", R"("line 1\nline 2")"},
      {"\0"sv, R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x06", R"("\x06")"},
      {"\x0e", R"("\x0e")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x1f", R"("\x1f")"},
      // DEL is above U+001F, so it is escaped as a non-printable character.
      {"\x7f", R"("\u007f")"},
  });
}

TEST(QuoteTest, PrintableNonAsciiStandsAsItIs) {
  expectQuotes({
      {"\u00a1", "\"\u00a1\""},                  // first printable above ASCII
      {"caf\u00e9", "\"caf\u00e9\""},
      {"e\u0301", "\"e\u0301\""},                // combining mark
      {"\u00bd \u20ac", "\"\u00bd \u20ac\""},    // number, symbol
      {"\u20c1 100", "\"\u20c1 100\""},          // Saudi riyal sign, new in Unicode 17.0
      {"\u65e5\u672c\u8a9e", "\"\u65e5\u672c\u8a9e\""},
      {"\U0001f600", "\"\U0001f600\""},
      // The smallest well-formed three- and four-byte sequences.
      {"\xe0\xa0\x80", "\"\xe0\xa0\x80\""},      // U+0800
      {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},  // U+10000
  });
}

TEST(QuoteTest, EscapesNonPrintableCharactersByCodePoint) {
  expectQuotes({
      {"\xc2\x80", R"("\u0080")"},
      {"\xc2\x9f", R"("\u009f")"},
      {"\xc2\xa0", R"("\u00a0")"},               // no-break space
      {"\xc2\xad", R"("\u00ad")"},               // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},           // zero width space
      {"\xe2\x80\xa8", R"("\u2028")"},           // line separator
      {"\xe3\x80\x80", R"("\u3000")"},           // ideographic space
      {"\xef\xbb\xbf", R"("\ufeff")"},           // byte order mark
      {"\xed\x9f\xbf", R"("\ud7ff")"},           // unassigned, just below the surrogates
      {"\xee\x80\x80", R"("\ue000")"},           // private use
      {"\xef\xbf\xbf", R"("\uffff")"},           // noncharacter
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},   // language tag (format)
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},   // plane 15 private use
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},   // the last code point
      {"a\xc2\xa0" "b", R"("a\u00a0b")"},
  });
}

TEST(QuoteTest, EscapesInvalidUtf8OneByteAtATime) {
  expectQuotes({
      // Stray continuation bytes.
      {"\x80", R"("\x80")"},
      {"a\xbf" "b", R"("a\xbfb")"},
      // Truncated sequences, also when what follows is valid.
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xe2\x82" "A", R"("\xe2\x82A")"},
      {"\xe2\xc3\xa9", "\"\\xe2\xc3\xa9\""},
      {"\xf0\x9f\xf0\x9f\x98\x80", "\"\\xf0\\x9f\xf0\x9f\x98\x80\""},
      // Overlong forms.
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xc1\xbf", R"("\xc1\xbf")"},
      {"\xe0\x80\x80", R"("\xe0\x80\x80")"},
      {"\xe0\x9f\xbf", R"("\xe0\x9f\xbf")"},
      {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
      // UTF-16 surrogates.
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      // Beyond U+10FFFF, and bytes that never occur in UTF-8.
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      {"\xfe\xff", R"("\xfe\xff")"},
  });
}

// Whether `quoted` keeps the line it is put on intact and plain: wrapped in
// double quotes and free of C0 and C1 controls and DEL.
::testing::AssertionResult staysOnOneVisibleLine(const std::string& quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return ::testing::AssertionFailure() << quoted << " is not between double quotes";
  }
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const auto byte = static_cast<unsigned char>(quoted[i]);
    const auto next = i + 1 < quoted.size() ? static_cast<unsigned char>(quoted[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next <= 0x9f)) {
      return ::testing::AssertionFailure() << quoted << " holds a control character at byte " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(QuoteTest, EverySingleByteStaysOnOneVisibleLine) {
  for (int b = 0; b < 256; ++b) {
    const std::string input(1, static_cast<char>(b));
    const std::string quoted = quote(input);
    EXPECT_TRUE(staysOnOneVisibleLine(quoted)) << "byte " << b;
    if (b >= 0x80) {
      // A lone byte above 0x7f is never a whole UTF-8 sequence.
      char expected[8];
      std::snprintf(expected, sizeof expected, "\"\\x%02x\"", b);
      EXPECT_EQ(quoted, expected);
    }
  }
}

// Every encodable code point: valid ones come out as themselves or as the
// escape of that very code point, the invalid forms byte by byte, and
// nothing lets a control character through.
TEST(QuoteTest, CodePointSweep) {
  int mismatches = 0;
  for (char32_t c = 0x80; c <= 0x1fffff && mismatches < 10; ++c) {
    const std::string input = vorbex::testing::utf8Form(c);
    const std::string quoted = quote(input);

    std::string expected = "\"";
    char escape[16];
    if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) {
      for (const char byte : input) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
        expected += escape;
      }
    } else if (isPrintable(c)) {
      expected += input;
    } else {
      std::snprintf(escape, sizeof escape, c <= 0xffff ? "\\u%04x" : "\\U%08x",
                    static_cast<unsigned>(c));
      expected += escape;
    }
    expected += '"';
    const auto line = staysOnOneVisibleLine(quoted);
    EXPECT_TRUE(line) << "U+" << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(quoted, expected) << "U+" << std::hex << static_cast<unsigned>(c);
    // One fault tends to hit whole blocks; a few reports are enough.
    if (!line || quoted != expected) ++mismatches;
  }
}

TEST(IsPrintableTest, FollowsTheGeneralCategories) {
  struct Case {
    char32_t c;
    bool printable;
  };
  static constexpr Case kCases[] = {
      // ASCII: space is the only printable separator; C0 controls and DEL are not.
      {0x00, false}, {0x1f, false}, {0x20, true}, {0x21, true}, {0x7e, true}, {0x7f, false},
      // Latin-1: C1 controls, no-break space and soft hyphen are not.
      {0x80, false}, {0x9f, false}, {0xa0, false}, {0xa1, true}, {0xac, true},
      {0xad, false}, {0xae, true}, {0xff, true},
      {0x0301, true},    // combining mark
      {0x0378, false},   // unassigned
      {0x200b, false},   // format
      {0x2028, false},   // line separator
      {0x2029, false},   // paragraph separator
      {0x3000, false},   // ideographic space
      // The table is of Unicode 17.0: characters assigned since 15.0 are
      // printable, the code points after them still unassigned.
      {0x1c89, true}, {0x1c8b, false},    // Cyrillic Tje (16.0)
      {0x20c1, true}, {0x20c2, false},    // Saudi riyal sign (17.0)
      // Blocks that UnicodeData.txt lists only by their two ends.
      {0x4e00, true}, {0x7531, true}, {0x9fff, true},
      {0xac00, true}, {0xc0de, true}, {0xd7a3, true}, {0xd7a4, false},
      {0xd800, false}, {0xdb80, false}, {0xdfff, false},  // surrogates
      {0xe000, false}, {0xf8ff, false}, {0xf900, true},   // private use, then CJK
      {0x20000, true}, {0x2a6df, true},
      {0xf0000, false}, {0xf1234, false}, {0x10fffd, false},
      // Around the top of the range.
      {0xfffd, true}, {0xfffe, false}, {0xffff, false},
      {0x10000, true}, {0x1f600, true},
      {0xe0001, false}, {0xe0100, true}, {0xe01ef, true}, {0xe01f0, false},
      {0x10ffff, false}, {0x110000, false}, {0xffffffff, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(isPrintable(c.c), c.printable) << "U+" << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace vorbex::cmdline
