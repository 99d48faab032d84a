// The command line's words, taken out of the process list.
#pragma once

#include <span>
#include <string_view>

namespace vorbex::sysio {

// Copies the words after the program's name (argv[1] to argv[argc - 1]) into
// pages of their own with the properties of the secret pages, then
// overwrites each original with zero bytes: the process list
// (/proc/PID/cmdline, ps) then shows the program's name and, for each word,
// as many blanks as it had bytes. Runs before any other code of the program
// can, so it uses no heap; where the pages cannot be had the run ends as
// mapSecretPages ends it. A second call does nothing.
void takeArguments(int argc, char** argv) noexcept;

// The words that takeArguments took, in command-line order; none before it.
std::span<const std::string_view> takenArguments() noexcept;

// Wipes the copies once nothing reads them any more: the views of
// takenArguments then show zero bytes.
void wipeTakenArguments() noexcept;

}  // namespace vorbex::sysio
