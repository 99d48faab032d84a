// The option set: the tool's table of options, the parse of its command line,
// the parse's messages and the listing of the options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorbex::cmdline {

enum class OptionKind { Integer, Boolean };

// Why a value text was refused, as the parse's messages show it.
inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kOutOfRange = "value out of range";

// Reads a signed 64-bit integer: optional sign, base prefix 0b/0o/0x or a
// leading 0 for octal, digits with single underscores between them.
std::expected<std::int64_t, std::string_view> readInt(std::string_view text);

// Reads one of the accepted boolean words (1 t T true TRUE True, and the same
// for false).
std::expected<bool, std::string_view> readBool(std::string_view text);

// The value holder of an Integer option.
struct IntHolder {
  std::int64_t value = 0;
  std::expected<void, std::string_view> setFromText(std::string_view text);
  std::string toText() const;
};

// The value holder of a Boolean option.
struct BoolHolder {
  bool value = false;
  std::expected<void, std::string_view> setFromText(std::string_view text);
  std::string toText() const;
};

// One defined option.
struct Option {
  std::string name;         // without dashes; unique within its set
  std::string help;         // shown by the listing
  std::string defaultText;  // the holder's text when defined; never changes
  // The current value. An option set keeps its options ordered by name, and
  // the parse changes only this part of one.
  mutable std::variant<IntHolder, BoolHolder> holder;

  // Which of the two the holder is.
  OptionKind kind() const noexcept {
    return std::holds_alternative<IntHolder>(holder) ? OptionKind::Integer : OptionKind::Boolean;
  }
};

// What a parse came to, for callers that must not end the process.
struct ParseOutcome {
  enum class Status { Accepted, HelpRequested, Rejected };
  Status status = Status::Accepted;
  std::string message;  // one line without its newline; set when Rejected

  // The process exit status that the outcome calls for (0 or 2).
  int exitStatus() const { return status == Status::Rejected ? 2 : 0; }
};

// The table of options and the state of the parse.
class OptionSet {
 public:
  // Called when the parse meets an error or a help request; set directly.
  void (*usage)() = nullptr;

  // Adds an Integer option; the reference stays valid for the set's life,
  // unless the name is defined again: that replaces the option, and the
  // earlier reference with it.
  const std::int64_t& defineInt(std::string_view name, std::int64_t value,
                                std::string_view help);

  // Adds a Boolean option; the reference stays valid for the set's life
  // (redefinition as for defineInt).
  const bool& defineBool(std::string_view name, bool value,
                         std::string_view help);

  // Parses `words` (the command line after the program name) into the
  // holders and the positional arguments, writing nothing and never exiting.
  // The words must outlive the set's use of `positional`.
  ParseOutcome tryParse(std::span<const std::string_view> words);

  // Parses like tryParse and returns only when the command line was accepted.
  // A help request calls `usage` and exits with status 0; a wrong command
  // line writes its message to standard error, calls `usage` and exits with
  // status 2.
  void parseArgs(std::span<const std::string_view> words);

  // The positional argument at `index`, or the empty text past the end.
  std::string_view positional(std::size_t index) const;

  // The words the parse did not consume: after it accepts, the positional
  // arguments in command-line order.
  std::span<const std::string_view> remaining() const { return remaining_; }

  // Calls `visit` for each option in ascending byte order of name.
  template <typename Visit>
  void forEachOption(Visit&& visit) const {
    for (const auto& option : options_) visit(*option);
  }

  // Writes one entry per option to standard error, each in one write.
  void listOptions() const;

 private:
  // Ordered by name, byte by byte. Each option has an allocation of its
  // own, so that it stays put while others come and go: the references
  // that defineInt and defineBool hand out point into it.
  std::vector<std::unique_ptr<Option>> options_;
  // The option named `name`, or options_.end().
  std::vector<std::unique_ptr<Option>>::const_iterator find(std::string_view name) const;
  std::vector<std::string_view> remaining_;
};

// One option's entry of the listing, with its final newline.
std::string formatEntry(const Option& option);

}  // namespace vorbex::cmdline
