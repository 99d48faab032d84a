// Fuzzes the whole command-line parse with the tool's own two options. The
// input is a list of words separated by NUL bytes, the one byte that a real
// argument cannot hold. Every outcome is checked against the grammar from the
// outside: an accepted command line is read again word by word, and a
// rejection's message must name a word that really is at fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vorbex/tool_options.h"
#include "cmdline/option_set.h"
#include "cmdline/quote.h"
#include "fuzz/fuzz_support.h"

namespace {

using vorbex::cmdline::OptionSet;
using vorbex::cmdline::ParseOutcome;
using vorbex::fuzz::check;
using Status = ParseOutcome::Status;

using vorbex::kDefaultCost;

// The parse's message templates, cut where they insert something.
constexpr std::string_view kBadSyntax = "bad flag syntax: ";
constexpr std::string_view kUndefined = "flag provided but not defined: -";
constexpr std::string_view kNeedsArgument = "flag needs an argument: -cost";
constexpr std::string_view kInvalidValue = "invalid value ";
constexpr std::string_view kForCost = " for flag -cost: ";
constexpr std::string_view kInvalidBoolean = "invalid boolean value ";
constexpr std::string_view kForVersion = " for -version: parse error";

std::vector<std::string_view> splitWords(std::string_view input) {
  std::vector<std::string_view> words;
  if (input.empty()) return words;
  for (;;) {
    const std::size_t end = input.find('\0');
    words.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return words;
    input.remove_prefix(end + 1);
  }
}

// A parse of `words` with the options the tool defines, kept for checking.
struct Run {
  OptionSet set;
  const vorbex::ToolOptions options = vorbex::defineToolOptions(set);
  const std::int64_t& cost = options.cost;
  const bool& version = options.version;
  ParseOutcome outcome;

  explicit Run(std::span<const std::string_view> words) : outcome(set.tryParse(words)) {}
};

// `word`, which begins with a dash, without its one or two leading dashes.
std::string_view body(std::string_view word) {
  return word.substr(word.starts_with("--") ? 2 : 1);
}

// Whether `word` gives the option `name` the value `value`: "-name=value" or
// "--name=value".
bool attaches(std::string_view word, std::string_view name, std::string_view value) {
  if (!word.starts_with('-')) return false;
  const std::string_view rest = body(word);
  return rest.size() == name.size() + 1 + value.size() && rest.starts_with(name) &&
         rest[name.size()] == '=' && rest.ends_with(value);
}

bool isBareCost(std::string_view word) { return word == "-cost" || word == "--cost"; }

// Whether some word of `words` sets cost to `value`, attached or as the word
// after a bare -cost.
bool setsCost(std::span<const std::string_view> words, std::string_view value) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (attaches(words[i], "cost", value)) return true;
    if (isBareCost(words[i]) && i + 1 < words.size() && words[i + 1] == value) return true;
  }
  return false;
}

// The words the parse consumed hold only options it knows, with values it
// can read, and the last setting of each option is the one it kept; the
// positional arguments are what follows, untouched.
void checkAccepted(const Run& run, std::span<const std::string_view> words) {
  const auto remaining = run.set.remaining();
  check(remaining.size() <= words.size(), "no more positional arguments than words");
  const std::size_t consumed = words.size() - remaining.size();
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    check(remaining[i].data() == words[consumed + i].data() &&
              remaining[i].size() == words[consumed + i].size(),
          "the positional arguments are the last words, as given");
    check(run.set.positional(i) == remaining[i], "positional gives the remaining words in order");
  }
  check(run.set.positional(remaining.size()).empty(), "positional past the end is empty");

  std::int64_t cost = kDefaultCost;
  bool version = false;
  bool endedByDashes = false;
  for (std::size_t i = 0; i < consumed;) {
    const std::string_view word = words[i++];
    if (word == "--") {
      check(i == consumed, "\"--\" is the last word the parse takes");
      endedByDashes = true;
      break;
    }
    check(word.size() >= 2 && word[0] == '-', "the parse takes only words that begin with a dash");
    const std::string_view option = body(word);
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const bool attached = eq != std::string_view::npos;
    if (name == "cost") {
      std::string_view value;
      if (attached) {
        value = option.substr(eq + 1);
      } else {
        check(i < consumed, "a bare -cost takes the next word");
        value = words[i++];
      }
      const auto read = vorbex::cmdline::readInt(value);
      check(read.has_value(), "an accepted cost value is one that readInt reads");
      cost = *read;
    } else if (name == "version") {
      if (attached) {
        const auto read = vorbex::cmdline::readBool(option.substr(eq + 1));
        check(read.has_value(), "an accepted version value is one that readBool reads");
        version = *read;
      } else {
        version = true;
      }
    } else {
      check(false, "an accepted command line names only defined options");
    }
  }
  check(run.cost == cost, "cost holds its last setting, or 12");
  check(run.version == version, "version holds its last setting, or false");
  if (!endedByDashes && !remaining.empty()) {
    check(remaining[0].size() < 2 || remaining[0][0] != '-',
          "the options end at a word that is not an option");
  }
}

// The message is one of the parse's templates, filled in from a word of the
// command line that is at fault in just the way the message says.
void checkRejected(const std::string& message, std::span<const std::string_view> words) {
  const std::string_view text = message;
  // Every template keeps the message on one line: the first two insert a word
  // or a name with its unprintable bytes escaped, the others quote it.
  check(text.find('\n') == std::string_view::npos, "a rejection's message is one line");
  using vorbex::cmdline::escapeUnprintable;
  if (text.starts_with(kBadSyntax)) {
    const std::string_view shown = text.substr(kBadSyntax.size());
    std::string_view word;
    for (const std::string_view w : words) {
      if (escapeUnprintable(w) == shown) word = w;
    }
    check(!word.empty(), "bad flag syntax shows a word, escaped where unprintable");
    const std::string_view name = word.starts_with('-') && word != "--" ? body(word) : "";
    check(name.starts_with('-') || name.starts_with('='),
          "bad flag syntax is for a name that begins with - or =");
    return;
  }
  if (text.starts_with(kUndefined)) {
    const std::string_view name = text.substr(kUndefined.size());
    check(!name.empty() && name != "cost" && name != "version" && name != "help" && name != "h",
          "only a name that is neither defined nor a help request is not defined");
    check(name.find('=') == std::string_view::npos, "a name ends before the first =");
    bool found = false;
    for (const std::string_view w : words) {
      if (!w.starts_with('-')) continue;
      const std::string_view given = body(w).substr(0, body(w).find('=', 1));
      found = found || escapeUnprintable(given) == name;
    }
    check(found, "an undefined name is one that a word gave, escaped where unprintable");
    return;
  }
  if (text == kNeedsArgument) {
    check(!words.empty() && isBareCost(words.back()), "only a bare -cost at the end lacks its value");
    return;
  }
  if (text.starts_with(kInvalidValue)) {
    std::string_view quoted = text.substr(kInvalidValue.size());
    std::string_view reason;
    for (const std::string_view r : {vorbex::cmdline::kParseError, vorbex::cmdline::kOutOfRange}) {
      if (quoted.ends_with(std::string(kForCost) + std::string(r))) reason = r;
    }
    check(!reason.empty(), "an invalid value is one for cost, with one of the two reasons");
    quoted.remove_suffix(kForCost.size() + reason.size());
    const auto value = vorbex::fuzz::unquote(quoted);
    check(value.has_value() && vorbex::cmdline::quote(value->bytes) == quoted, "the value is quoted");
    const auto read = vorbex::cmdline::readInt(value->bytes);
    check(!read && read.error() == reason, "the reason is readInt's");
    check(setsCost(words, value->bytes), "the invalid value is one that a word gave cost");
    return;
  }
  if (text.starts_with(kInvalidBoolean) && text.ends_with(kForVersion) &&
      text.size() >= kInvalidBoolean.size() + kForVersion.size()) {
    const std::string_view quoted = text.substr(
        kInvalidBoolean.size(), text.size() - kInvalidBoolean.size() - kForVersion.size());
    const auto value = vorbex::fuzz::unquote(quoted);
    check(value.has_value() && vorbex::cmdline::quote(value->bytes) == quoted, "the value is quoted");
    check(!vorbex::cmdline::readBool(value->bytes), "readBool refuses the invalid boolean value");
    bool found = false;
    for (const std::string_view w : words) found = found || attaches(w, "version", value->bytes);
    check(found, "the invalid boolean value is one that a word attached to version");
    return;
  }
  check(false, "a rejection's message is one of the parse's templates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> words = splitWords(vorbex::fuzz::asText(data, size));
  const Run run(words);
  const ParseOutcome& outcome = run.outcome;

  check(outcome.exitStatus() == (outcome.status == Status::Rejected ? 2 : 0),
        "exit status 2 for a rejection, 0 otherwise");
  check((outcome.status == Status::Rejected) != outcome.message.empty(),
        "a message comes exactly with a rejection");

  switch (outcome.status) {
    case Status::Accepted:
      checkAccepted(run, words);
      break;
    case Status::Rejected:
      checkRejected(outcome.message, words);
      break;
    case Status::HelpRequested: {
      bool asked = false;
      for (const std::string_view w : words) {
        const std::string_view name = w.starts_with('-') ? body(w).substr(0, body(w).find('=')) : "";
        asked = asked || name == "help" || name == "h";
      }
      check(asked, "help is given only when a word asks for it");
      break;
    }
  }

  // The parse stops at a help request or a fault and never looks further, so
  // a word after the last changes nothing; an accepted command line just has
  // one more positional argument when it already had one.
  std::vector<std::string_view> longer = words;
  longer.push_back("-bogus");
  const Run again(longer);
  const bool needsNext = outcome.message == kNeedsArgument;
  if (outcome.status != Status::Accepted && !needsNext) {
    check(again.outcome.status == outcome.status && again.outcome.message == outcome.message,
          "a word after a help request or a fault changes nothing");
  } else if (outcome.status == Status::Accepted && !run.set.remaining().empty()) {
    check(again.outcome.status == Status::Accepted && again.cost == run.cost &&
              again.version == run.version &&
              again.set.remaining().size() == run.set.remaining().size() + 1,
          "a word after a positional argument is one more positional argument");
  }
  return 0;
}
