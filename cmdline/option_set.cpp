#include "cmdline/option_set.h"

#include <charconv>
#include <limits>
#include <utility>

#include "cmdline/quote.h"
#include "sysio/exit_now.h"
#include "sysio/standard_streams.h"
#include "sysio/write_all.h"

namespace vorbex::cmdline {
namespace {

using sysio::kStderr;

// Continuation of a multi-line entry: the help text always starts after this.
constexpr std::string_view kIndent = "\n    \t";

constexpr std::uint64_t kMaxPositive =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Value of `c` as a digit 0-9 then a-z (either case), or 36 for anything else
// so that it is never below a base.
constexpr unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  return 36;
}

constexpr unsigned prefixBase(char c) {
  switch (c) {
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    case 'x': case 'X': return 16;
    default: return 0;
  }
}

// An underscore is only a separator: each one must sit between two digits,
// or right after a base prefix and before a digit. `prefixLength` is 2 when
// the text began with 0b, 0o or 0x.
bool underscoresWellPlaced(std::string_view magnitude, unsigned base,
                           std::size_t prefixLength) {
  // Only bytes that already read as digits reach here, so a digit is any byte
  // below the base; in base 16 that takes in a-f as well.
  const auto isDigit = [base](char c) { return digitValue(c) < base; };
  for (std::size_t i = 0; i < magnitude.size(); ++i) {
    if (magnitude[i] != '_') continue;
    const bool afterOk =
        (i > 0 && isDigit(magnitude[i - 1])) ||
        (prefixLength == 2 && i == prefixLength);
    const bool beforeOk = i + 1 < magnitude.size() && isDigit(magnitude[i + 1]);
    if (!afterOk || !beforeOk) return false;
  }
  return true;
}

std::string_view zeroText(OptionKind kind) {
  return kind == OptionKind::Integer ? "0" : "false";
}

std::string_view kindWord(OptionKind kind) {
  return kind == OptionKind::Integer ? "int" : "";
}

ParseOutcome rejected(std::string message) {
  return {ParseOutcome::Status::Rejected, std::move(message)};
}

// Stores what a reader made of a text, or hands on why it could not.
template <typename T>
std::expected<void, std::string_view> assign(T& value,
                                             std::expected<T, std::string_view> read) {
  if (!read) return std::unexpected(read.error());
  value = *read;
  return {};
}

// Adds (or replaces) the option `name` with `holder` at its default and
// returns the stored holder, which stays put for the life of the set (a
// std::set never moves its elements).
template <typename Holder>
Holder& define(std::set<Option, OptionNameOrder>& options, std::string_view name,
               Holder holder, std::string_view help) {
  if (const auto found = options.find(name); found != options.end()) options.erase(found);
  const Option& stored =
      *options.insert(Option{std::string(name), std::string(help), holder.toText(), holder}).first;
  return std::get<Holder>(stored.holder);
}

}  // namespace

std::expected<std::int64_t, std::string_view> readInt(std::string_view text) {
  if (text.empty()) return std::unexpected(kParseError);

  bool negative = false;
  std::string_view magnitude = text;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    magnitude.remove_prefix(1);
  }
  if (magnitude.empty()) return std::unexpected(kParseError);

  unsigned base = 10;
  std::size_t skip = 0;
  std::size_t prefixLength = 0;
  if (magnitude.front() == '0') {
    const unsigned prefixed =
        magnitude.size() >= 3 ? prefixBase(magnitude[1]) : 0;
    if (prefixed != 0) {
      base = prefixed;
      skip = prefixLength = 2;
    } else {
      base = 8;
      skip = 1;
    }
  }

  std::uint64_t value = 0;
  bool sawUnderscore = false;
  for (const char c : magnitude.substr(skip)) {
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    const unsigned digit = digitValue(c);
    if (digit >= base) return std::unexpected(kParseError);
    // Overflow is caught at the digit that causes it, so a later bad byte
    // never turns an out-of-range number into a parse error.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      return std::unexpected(kOutOfRange);
    }
    value = value * base + digit;
  }

  if (sawUnderscore && !underscoresWellPlaced(magnitude, base, prefixLength)) {
    return std::unexpected(kParseError);
  }

  if (negative) {
    if (value > kMaxPositive + 1) return std::unexpected(kOutOfRange);
    // Negate in unsigned arithmetic: the magnitude of the smallest value has
    // no positive counterpart in int64_t.
    return static_cast<std::int64_t>(0 - value);
  }
  if (value > kMaxPositive) return std::unexpected(kOutOfRange);
  return static_cast<std::int64_t>(value);
}

std::expected<bool, std::string_view> readBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" ||
      text == "TRUE" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" ||
      text == "FALSE" || text == "False") {
    return false;
  }
  return std::unexpected(kParseError);
}

std::expected<void, std::string_view> IntHolder::setFromText(
    std::string_view text) {
  return assign(value, readInt(text));
}

std::string IntHolder::toText() const {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::expected<void, std::string_view> BoolHolder::setFromText(
    std::string_view text) {
  return assign(value, readBool(text));
}

std::string BoolHolder::toText() const { return value ? "true" : "false"; }

const std::int64_t& OptionSet::defineInt(std::string_view name,
                                         std::int64_t value,
                                         std::string_view help) {
  return define(options_, name, IntHolder{value}, help).value;
}

const bool& OptionSet::defineBool(std::string_view name, bool value,
                                  std::string_view help) {
  return define(options_, name, BoolHolder{value}, help).value;
}

ParseOutcome OptionSet::tryParse(std::span<const std::string_view> words) {
  remaining_.assign(words.begin(), words.end());
  // Words are consumed by advancing `next`; `remaining_` is trimmed once at
  // the end so that a long command line costs no repeated shifting.
  std::size_t next = 0;
  const auto finish = [this, &next](ParseOutcome outcome) {
    remaining_.erase(remaining_.begin(),
                     remaining_.begin() + static_cast<std::ptrdiff_t>(next));
    return outcome;
  };

  while (next < remaining_.size()) {
    const std::string_view word = remaining_[next];
    if (word.size() < 2 || word[0] != '-') break;

    std::size_t dashes = 1;
    if (word[1] == '-') {
      if (word.size() == 2) {
        ++next;
        break;
      }
      dashes = 2;
    }

    const std::string_view namePart = word.substr(dashes);
    if (namePart.front() == '-' || namePart.front() == '=') {
      return finish(rejected("bad flag syntax: " + escapeUnprintable(word)));
    }
    ++next;

    // A name never starts with '=' (refused above), so the search skips the
    // first byte.
    std::string_view name = namePart;
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = namePart.find('=', 1); eq != std::string_view::npos) {
      name = namePart.substr(0, eq);
      value = namePart.substr(eq + 1);
      hasValue = true;
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "help" || name == "h") {
        return finish({ParseOutcome::Status::HelpRequested, {}});
      }
      return finish(
          rejected("flag provided but not defined: -" + escapeUnprintable(name)));
    }
    const Option& option = *found;

    if (auto* flag = std::get_if<BoolHolder>(&option.holder)) {
      if (!hasValue) {
        flag->value = true;
        continue;
      }
      if (const auto set = flag->setFromText(value); !set) {
        return finish(rejected("invalid boolean value " + quote(value) +
                               " for -" + option.name + ": " +
                               std::string(set.error())));
      }
      continue;
    }

    auto& number = std::get<IntHolder>(option.holder);
    if (!hasValue) {
      if (next == remaining_.size()) {
        return finish(rejected("flag needs an argument: -" + option.name));
      }
      value = remaining_[next++];
    }
    if (const auto set = number.setFromText(value); !set) {
      return finish(rejected("invalid value " + quote(value) + " for flag -" +
                             option.name + ": " + std::string(set.error())));
    }
  }
  return finish({});
}

void OptionSet::parseArgs(std::span<const std::string_view> words) {
  const ParseOutcome outcome = tryParse(words);
  switch (outcome.status) {
    case ParseOutcome::Status::Accepted:
      return;
    case ParseOutcome::Status::Rejected:
      // The result is not examined: a lost message must not change the
      // status the command line earned.
      sysio::writeAll(kStderr, outcome.message + "\n");
      break;
    case ParseOutcome::Status::HelpRequested:
      break;
  }
  if (usage != nullptr) usage();
  sysio::exitNow(outcome.exitStatus());
}

std::string_view OptionSet::positional(std::size_t index) const {
  return index < remaining_.size() ? remaining_[index] : std::string_view{};
}

void OptionSet::listOptions() const {
  // Each entry goes out on its own, so one failed write loses only itself.
  forEachOption([](const Option& option) {
    sysio::writeAll(kStderr, formatEntry(option));
  });
}

std::string formatEntry(const Option& option) {
  std::string entry = "  -" + option.name;

  // A back-quoted word in the help names the value better than the kind does
  // ("-port number" rather than "-port int").
  std::string_view word = kindWord(option.kind());
  std::string help = option.help;
  if (const auto open = help.find('`'); open != std::string::npos) {
    if (const auto close = help.find('`', open + 1);
        close != std::string::npos) {
      word = std::string_view(option.help).substr(open + 1, close - open - 1);
      help.erase(close, 1);
      help.erase(open, 1);
    }
  }
  if (!word.empty()) {
    entry += ' ';
    entry += word;
  }

  // A head this short fits before the first tab stop, so the help can share
  // its line.
  if (entry.size() <= 4) {
    entry += '\t';
  } else {
    entry += kIndent;
  }

  for (const char c : help) {
    if (c == '\n') {
      entry += kIndent;
    } else {
      entry += c;
    }
  }

  if (option.defaultText != zeroText(option.kind())) {
    entry += " (default ";
    entry += option.defaultText;
    entry += ')';
  }
  entry += '\n';
  return entry;
}

}  // namespace vorbex::cmdline
