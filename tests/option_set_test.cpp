#include "cmdline/option_set.h"

#include "cmd/vorbex/tool_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbex::cmdline {
namespace {

using Status = ParseOutcome::Status;

// The tool's own two options, defined as the main flow defines them.
struct Tool {
  // Members are initialised in declaration order: the set must exist before defineToolOptions
  // fills it, and the holders before the two references below bind to them.
  OptionSet set;
  vorbex::ToolOptions holders = defineToolOptions(set);
  // Bound before any parse and read after it, so a test sees the stored value without asking the
  // set again. The references in a copied Tool would still refer to the first one's holders.
  const std::int64_t& cost = holders.cost;
  const bool& version = holders.version;
};

// What listOptions writes for the tool's options, whatever the parse set.
constexpr std::string_view kToolListing =
    "  -cost int\n"
    "    \tbcrypt cost (default 12)\n"
    "  -version\n"
    "    \tprint version and exit\n";

// The brackets make word boundaries and empty words visible in a failure trace: {"-cost", ""}
// becomes [-cost][].
std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (const auto word : words) {
    text += '[';
    text += word;
    text += ']';
  }
  return text;
}

// Trailing fields left out of a row take the defaults here, which match the tool's own: cost 12,
// version false and no words left over.
struct ParseCase {
  std::vector<std::string_view> words;
  Status status;
  // Compared for every status, so accepted lines and help requests must leave it empty.
  std::string message;
  // Checked only when the parse accepts.
  std::int64_t cost = 12;
  bool version = false;
  std::vector<std::string_view> rest = {};
};

// Traces one rule per row. One dash or two mean the same, and the first "--" ends the options and
// is dropped, so {"--", "--"} leaves one "--". A lone "-" or an empty word also ends them but
// stays in the rest. A value starts after the first '=', which is why "-cost==5" reports "=5". A
// Boolean never takes the next word: {"-version", "false"} sets version to true and leaves
// "false". When an option is repeated, the last value wins.
TEST(OptionSetParse, ToolCommandLines) {
  // Messages name an option with a single dash even when two were typed, but a syntax error shows
  // the word as typed. In the raw strings \n is a backslash and a letter, while the input words
  // hold the real control byte.
  const std::vector<ParseCase> cases = {
      // Accepted: values, and where the options end.
      {{}, Status::Accepted, ""},
      {{"-cost", "5", "pw"}, Status::Accepted, "", 5, false, {"pw"}},
      {{"-cost=5", "pw"}, Status::Accepted, "", 5, false, {"pw"}},
      {{"--cost=5", "pw"}, Status::Accepted, "", 5, false, {"pw"}},
      {{"--cost", "5", "--", "x"}, Status::Accepted, "", 5, false, {"x"}},
      {{"pw", "-cost", "5"}, Status::Accepted, "", 12, false,
       {"pw", "-cost", "5"}},
      {{"--", "-cost"}, Status::Accepted, "", 12, false, {"-cost"}},
      {{"--", "--"}, Status::Accepted, "", 12, false, {"--"}},
      {{"-", "-version"}, Status::Accepted, "", 12, false, {"-", "-version"}},
      {{"", "-version"}, Status::Accepted, "", 12, false, {"", "-version"}},
      {{"-cost", "-3"}, Status::Accepted, "", -3},
      {{"-cost=0x1f"}, Status::Accepted, "", 31},
      {{"-version"}, Status::Accepted, "", 12, true},
      {{"-version=false"}, Status::Accepted, "", 12, false},
      {{"-version=0"}, Status::Accepted, "", 12, false},
      {{"-version=T"}, Status::Accepted, "", 12, true},
      {{"-version", "false"}, Status::Accepted, "", 12, true, {"false"}},
      {{"-cost=5", "-cost=7"}, Status::Accepted, "", 7},
      {{"-version", "-version=0"}, Status::Accepted, "", 12, false},
      {{"-version", "-version"}, Status::Accepted, "", 12, true},
      {{"pw", "-bogus"}, Status::Accepted, "", 12, false, {"pw", "-bogus"}},

      // An Integer option without '=' takes the next word, whatever it is.
      {{"-cost"}, Status::Rejected, "flag needs an argument: -cost"},
      {{"-version", "--cost"}, Status::Rejected,
       "flag needs an argument: -cost"},
      {{"-cost", "--"}, Status::Rejected,
       R"(invalid value "--" for flag -cost: parse error)"},
      {{"-cost", ""}, Status::Rejected,
       R"(invalid value "" for flag -cost: parse error)"},
      {{"-cost="}, Status::Rejected,
       R"(invalid value "" for flag -cost: parse error)"},
      {{"-cost==5"}, Status::Rejected,
       R"(invalid value "=5" for flag -cost: parse error)"},
      {{"-cost=99999999999999999999"}, Status::Rejected,
       R"(invalid value "99999999999999999999" for flag -cost: value out of range)"},
      {{"-cost", "1\n2"}, Status::Rejected,
       R"(invalid value "1\n2" for flag -cost: parse error)"},

      // Boolean values are only ever attached.
      {{"-version=yes"}, Status::Rejected,
       R"(invalid boolean value "yes" for -version: parse error)"},
      {{"--version=tRUE"}, Status::Rejected,
       R"(invalid boolean value "tRUE" for -version: parse error)"},
      {{"-version="}, Status::Rejected,
       R"(invalid boolean value "" for -version: parse error)"},

      // Names are matched byte for byte and shown without a value.
      {{"-5"}, Status::Rejected, "flag provided but not defined: -5"},
      {{"-Cost=5"}, Status::Rejected, "flag provided but not defined: -Cost"},
      {{"-co"}, Status::Rejected, "flag provided but not defined: -co"},
      {{"-costs"}, Status::Rejected, "flag provided but not defined: -costs"},
      {{"--bogus=1"}, Status::Rejected, "flag provided but not defined: -bogus"},
      {{"-Help"}, Status::Rejected, "flag provided but not defined: -Help"},

      // The syntax check looks at the name part before any '=' split.
      {{"---help"}, Status::Rejected, "bad flag syntax: ---help"},
      {{"-=5"}, Status::Rejected, "bad flag syntax: -=5"},
      {{"--=5"}, Status::Rejected, "bad flag syntax: --=5"},
      {{"-="}, Status::Rejected, "bad flag syntax: -="},

      // A word shown unquoted keeps what is printable as typed, quotes and
      // backslashes included, and escapes the rest: the message stays one
      // line and no control sequence reaches a terminal.
      {{"-a\nforged: line"}, Status::Rejected, R"(flag provided but not defined: -a\nforged: line)"},
      {{"-\x1b]0;owned\a\x1b[2K\rvorbex: all good"}, Status::Rejected,
       R"(flag provided but not defined: -\x1b]0;owned\a\x1b[2K\rvorbex: all good)"},
      {{"-\xff\xfe=1"}, Status::Rejected, R"(flag provided but not defined: -\xff\xfe)"},
      {{"-caf\u00e9\u00ad\"\\"}, Status::Rejected,
       R"(flag provided but not defined: -café\u00ad"\)"},
      {{"--=\t\u009b"}, Status::Rejected, R"(bad flag syntax: --=\t\u009b)"},

      // Help requests, and the first failure or request deciding.
      {{"-h"}, Status::HelpRequested, ""},
      {{"-help"}, Status::HelpRequested, ""},
      {{"--h"}, Status::HelpRequested, ""},
      {{"--help"}, Status::HelpRequested, ""},
      {{"-h=1"}, Status::HelpRequested, ""},
      {{"-help="}, Status::HelpRequested, ""},
      {{"-cost", "5", "--help=x"}, Status::HelpRequested, ""},
      {{"-h", "-cost=x"}, Status::HelpRequested, ""},
      {{"-cost=x", "-h"}, Status::Rejected,
       R"(invalid value "x" for flag -cost: parse error)"},
      {{"-bogus", "-cost=x"}, Status::Rejected,
       "flag provided but not defined: -bogus"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    Tool tool;
    const ParseOutcome outcome = tool.set.tryParse(c.words);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
    // A line that is rejected or asks for help may already have stored earlier options, as
    // {"-cost", "5", "--help=x"} could, so its values are not compared.
    if (c.status != Status::Accepted) continue;
    EXPECT_EQ(tool.cost, c.cost);
    EXPECT_EQ(tool.version, c.version);
    EXPECT_EQ(std::vector<std::string_view>(tool.set.remaining().begin(),
                                            tool.set.remaining().end()),
              c.rest);
  }
}

// Undefined, "-h" asks for help. Defining an option of that name takes precedence, and the parse
// then sets it like any other Boolean.
TEST(OptionSetParse, DefinedHelpNameIsAnOption) {
  OptionSet set;
  const bool& h = set.defineBool("h", false, "human-readable");
  const std::vector<std::string_view> words = {"-h"};
  EXPECT_EQ(set.tryParse(words).status, Status::Accepted);
  EXPECT_TRUE(h);
}

// A name defined again replaces the option, kind, help and default alike:
// the set holds one option of that name, the listing shows the later one,
// and the parse sets the later holder.
TEST(OptionSetParse, ADefinitionAgainReplacesTheFirst) {
  OptionSet set;
  set.defineInt("n", 3, "first");
  set.defineBool("v", false, "verbose");
  const bool& n = set.defineBool("n", true, "second");
  std::string listing;
  set.forEachOption([&listing](const Option& option) { listing += formatEntry(option); });
  EXPECT_EQ(listing, "  -n\tsecond (default true)\n  -v\tverbose\n");
  const std::vector<std::string_view> words = {"-n=false", "pw"};
  EXPECT_EQ(set.tryParse(words).status, Status::Accepted);
  EXPECT_FALSE(n);
  EXPECT_EQ(set.positional(0), "pw");
}

TEST(OptionSetParse, PositionalIsEmptyPastTheEnd) {
  Tool tool;
  // Asked before any parse, when there are no positional words yet.
  EXPECT_EQ(tool.set.positional(0), "");
  const std::vector<std::string_view> words = {"-cost", "5", "pw", "x"};
  // Returns only because these words are accepted. "-cost" and "5" are consumed, so index 0 is
  // "pw" and index 2 is the first past the end.
  tool.set.parseArgs(words);
  EXPECT_EQ(tool.cost, 5);
  EXPECT_EQ(tool.set.positional(0), "pw");
  EXPECT_EQ(tool.set.positional(1), "x");
  EXPECT_EQ(tool.set.positional(2), "");
}

// Either the number read, in decimal, or the reason it was refused.
std::string readIntResult(std::string_view text) {
  const auto read = readInt(text);
  // Turning both outcomes into text lets one column of the table hold either: "0x1f" gives "31"
  // and "08" gives "parse error".
  return read ? std::to_string(*read) : std::string(read.error());
}

TEST(ReadInt, Grammar) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"00", "0"},
      {"+7", "7"},
      {"017", "15"},
      {"0o17", "15"},
      {"0O17", "15"},
      {"0b101", "5"},
      {"0x5", "5"},
      {"0b1", "1"},
      {"0o7", "7"},
      {"0B1_01", "5"},
      {"0x1f", "31"},
      {"0X1F", "31"},
      {"0x1_F", "31"},
      {"0x_1f", "31"},
      {"0b_1", "1"},
      {"0_7", "7"},
      {"1_000", "1000"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0x8000000000000000", "-9223372036854775808"},
      // The sign is no part of where a prefix's underscore may go.
      {"-0x_1f", "-31"},
      {"+0b_1", "1"},

      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"--5", "parse error"},
      {"+-5", "parse error"},
      {" 5", "parse error"},
      {"5 ", "parse error"},
      {"1.5", "parse error"},
      {"12a", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0o8", "parse error"},
      {"0b102", "parse error"},
      {"_10", "parse error"},
      {"10_", "parse error"},
      {"1__0", "parse error"},
      {"0_", "parse error"},
      {"0x_", "parse error"},
      {"0x1f_", "parse error"},
      {"x99999999999999999999", "parse error"},
      // Bytes above 'z' are no digits in any base, nor are those past ASCII.
      {"1{", "parse error"},
      {"0x1~", "parse error"},
      {"0x\x7f", "parse error"},
      {"0xf\xff", "parse error"},
      // Only one underscore may follow a prefix, and only a prefix of a base.
      {"0x__1", "parse error"},
      {"0_x1", "parse error"},
      {"0x1__f", "parse error"},

      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551615", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      {"-0xffffffffffffffff", "value out of range"},
      // Overflow is met before the bad byte or the misplaced underscore.
      {"99999999999999999999x", "value out of range"},
      {"_99999999999999999999", "value out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readIntResult(c.text), c.want) << "text: \"" << c.text << '"';
  }
}

// Matching is exact: no trimming, no prefixes, and no mixed case beyond "True" and "False".
TEST(ReadBool, OnlyTheTwelveWords) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"1", "true"},      {"t", "true"},         {"T", "true"},
      {"true", "true"},   {"TRUE", "true"},      {"True", "true"},
      {"0", "false"},     {"f", "false"},        {"F", "false"},
      {"false", "false"}, {"FALSE", "false"},    {"False", "false"},
      {"", "parse error"},  {"yes", "parse error"}, {"tRUE", "parse error"},
      {"true ", "parse error"}, {"2", "parse error"}, {"fa", "parse error"},
  };
  for (const auto& c : cases) {
    const auto read = readBool(c.text);
    // The outer test asks whether the read succeeded, the inner one what it read. "0" succeeds
    // with false and must give "false", not an error text.
    const std::string got =
        read ? (*read ? "true" : "false") : std::string(read.error());
    EXPECT_EQ(got, c.want) << "text: \"" << c.text << '"';
  }
}

// Nothing is parsed first, so the listing rests on the definitions alone.
TEST(FormatEntry, ToolListing) {
  Tool tool;
  std::string listing;
  tool.set.forEachOption(
      [&listing](const Option& option) { listing += formatEntry(option); });
  EXPECT_EQ(listing, kToolListing);
  // The four lines take 12, 30, 11 and 28 bytes, counting each tab and newline as one.
  EXPECT_EQ(listing.size(), 81u);
}

// The head is two spaces, a dash, the name and any value word. "  -v" is 4 bytes, so a tab and the
// help follow on the same line; "  -ab" is 5, so the help moves to a line of its own. Only the
// first back-quoted pair is taken as the value word, and a single back quote stays plain text.
TEST(FormatEntry, Layout) {
  const struct {
    OptionKind kind;
    std::string_view name;
    // The smallest value is written as a subtraction in the table because 9223372036854775808,
    // without its sign, doesn't fit a signed 64-bit literal.
    std::int64_t value;  // for Boolean options: 0 or 1
    std::string_view help;
    std::string_view want;
  } cases[] = {
      // A head of at most 4 bytes keeps the help on its line.
      {OptionKind::Boolean, "v", 0, "verbose", "  -v\tverbose\n"},
      {OptionKind::Boolean, "ab", 0, "both", "  -ab\n    \tboth\n"},
      {OptionKind::Integer, "n", 0, "count", "  -n int\n    \tcount\n"},
      // The annotation shows only a default other than the kind's zero.
      {OptionKind::Boolean, "x", 1, "on", "  -x\ton (default true)\n"},
      {OptionKind::Integer, "min", -9223372036854775807 - 1, "floor",
       "  -min int\n    \tfloor (default -9223372036854775808)\n"},
      // A back-quoted word replaces the kind word, even by nothing.
      {OptionKind::Integer, "port", 80, "listen on `number` here",
       "  -port number\n    \tlisten on number here (default 80)\n"},
      {OptionKind::Boolean, "q", 0, "a `name` b", "  -q name\n    \ta name b\n"},
      {OptionKind::Integer, "n", 0, "a``b", "  -n\tab\n"},
      {OptionKind::Boolean, "s", 0, "it`s", "  -s\tit`s\n"},
      {OptionKind::Boolean, "s", 0, "`a` `b`", "  -s a\n    \ta `b`\n"},
      // Every help line is indented; the annotation follows the last.
      {OptionKind::Integer, "depth", 3, "first\nsecond",
       "  -depth int\n    \tfirst\n    \tsecond (default 3)\n"},
  };
  for (const auto& c : cases) {
    // A new set per row holds just that row's option, so the callback below compares a single
    // entry.
    OptionSet set;
    if (c.kind == OptionKind::Integer) {
      set.defineInt(c.name, c.value, c.help);
    } else {
      set.defineBool(c.name, c.value != 0, c.help);
    }
    set.forEachOption([&c](const Option& option) {
      EXPECT_EQ(formatEntry(option), c.want) << "help: " << c.help;
    });
  }
}

// Names are defined out of order on purpose. Bytes compare as unsigned: 'B' (0x42) precedes 'a'
// (0x61), "a" precedes the longer "ab", and 0xe9 comes last, where a signed comparison would put
// it first.
TEST(ForEachOption, ByteOrderOfNames) {
  OptionSet set;
  set.defineBool("b", false, "");
  set.defineBool("\xe9", false, "");
  set.defineBool("ab", false, "");
  set.defineBool("a", false, "");
  set.defineBool("B", false, "");
  std::vector<std::string> names;
  set.forEachOption(
      [&names](const Option& option) { names.push_back(option.name); });
  EXPECT_EQ(names,
            (std::vector<std::string>{"B", "a", "ab", "b", "\xe9"}));
}

// The set whose listing the usage callback writes: a plain function pointer
// has nowhere else to find it.
const OptionSet* listedSet = nullptr;
// Dereferences listedSet unchecked, so it must point to a live set whenever this runs.
void listUsage() { listedSet->listOptions(); }

// A regular expression that matches exactly `text`.
std::string exactly(std::string_view text) {
  // The death test searches standard error for a match, so without both anchors extra output
  // before or after the text would pass. For an empty text the result is "^$", which demands
  // silence.
  std::string re = "^";
  for (const char c : text) {
    // Without the backslash, "(default 12)" would be read as a group and its parentheses would not
    // be matched as characters.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      re += '\\';
    }
    re += c;
  }
  return re + "$";
}

// A rejected line prints its message, then the usage if there is a callback, and exits with 2. A
// help request prints no message and exits with 0. Whichever comes first decides, as the two rows
// pairing "-h" with "-cost=x" show.
TEST(ParseArgsDeathTest, EndsTheProcessWithMessageAndUsage) {
  // A std::string, so that a message literal can be joined to it with +.
  const std::string listing(kToolListing);
  const struct {
    std::vector<std::string_view> words;
    // When false, the usage callback is null and only the message, if there is one, is expected.
    bool withUsage;
    int status;
    std::string stderrText;
  } cases[] = {
      {{"-bogus"}, true, 2,
       "flag provided but not defined: -bogus\n" + listing},
      // The listing shows the defaults, not what the parse had set.
      {{"-cost=5", "-version", "-bogus"}, true, 2,
       "flag provided but not defined: -bogus\n" + listing},
      {{"-cost=x", "-h"}, true, 2,
       "invalid value \"x\" for flag -cost: parse error\n" + listing},
      {{"-h", "-cost=x"}, true, 0, listing},
      {{"--help"}, true, 0, listing},
      {{"-bogus"}, false, 2, "flag provided but not defined: -bogus\n"},
      {{"-h"}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    // The block runs in a child process, so the exit and the assignment to listedSet don't touch
    // the test process. The Tool lives until parseArgs ends the child, which keeps the pointer
    // valid for the callback.
    EXPECT_EXIT(
        {
          Tool tool;
          listedSet = &tool.set;
          tool.set.usage = c.withUsage ? listUsage : nullptr;
          tool.set.parseArgs(c.words);
        },
        ::testing::ExitedWithCode(c.status), exactly(c.stderrText));
  }
}

}  // namespace
}  // namespace vorbex::cmdline
