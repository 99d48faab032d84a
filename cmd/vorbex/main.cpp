// vorbex: prints the bcrypt hash of the password given on its command line.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_info.h"
#include "cmd/vorbex/tool_options.h"
#include "cmdline/option_set.h"
#include "passhash/bcrypt.h"
#include "sysio/error_text.h"
#include "sysio/exit_now.h"
#include "sysio/private_memory.h"
#include "sysio/standard_streams.h"
#include "sysio/wipe.h"
#include "sysio/write_all.h"

namespace {

using vorbex::sysio::exitNow;
using vorbex::sysio::kStderr;
using vorbex::sysio::kStdout;
using vorbex::sysio::writeAll;

// The tool's one option set, made on the main thread's first call. Never
// destroyed: every path ends in an immediate exit, and no exit handler is to
// be registered.
vorbex::cmdline::OptionSet& commandLine() {
  static constinit vorbex::cmdline::OptionSet* set = nullptr;
  if (set == nullptr) set = new vorbex::cmdline::OptionSet;
  return *set;
}

// A reader that has gone away must end the run by SIGPIPE, as for any Unix
// filter, even when the parent started us with the signal ignored or blocked.
void restoreBrokenPipeSignal() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
}

// The password is on our command line, where other users can read it in the
// process list while the hash runs. Once we hold a copy, overwrite every
// positional word there, not only the one we hash: a passphrase typed
// without quotes arrives as several words.
void hideFromProcessList(std::span<char* const> words) {
  for (char* word : words) vorbex::sysio::secureWipe(word, std::strlen(word));
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The hash of the first positional word at `cost`. What bcrypt uses of the
// password is copied into secret memory before the positional words are
// blanked on the command line, and wiped before this returns.
std::expected<std::string, vorbex::passhash::Error> hashFirstPositional(
    const vorbex::cmdline::OptionSet& options, std::span<char* const> positionalWords,
    std::int64_t cost) {
  const vorbex::passhash::Password password(bytesOf(options.positional(0)));
  hideFromProcessList(positionalWords);
  return vorbex::passhash::hashPassword(password, cost);
}

// Writes the run's result line to standard output and ends the run: with 0
// only once the line has arrived whole, else with 1 and the reason after
// "Error writing <what>: ". Closing standard output reports what a file
// system defers to the close. A reader that has gone ends the run by
// SIGPIPE before any of this is seen.
[[noreturn]] void printResultAndExit(std::string_view what, std::string_view line) {
  if (writeAll(kStdout, line) && ::close(kStdout) == 0) exitNow(0);
  const int error = errno;
  std::string message = "Error writing ";
  message += what;
  message += ": ";
  message += vorbex::sysio::describeErrno(error);
  message += '\n';
  writeAll(kStderr, message);
  exitNow(1);
}

// The usage listing: the option entries, then the password line.
void printUsage() {
  commandLine().listOptions();
  writeAll(kStderr, "  <password>\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Before any argument is looked at: no core file, no debugger of the same
  // user, no /proc/PID/mem reader gets at the password.
  vorbex::sysio::keepMemoryPrivate();
  restoreBrokenPipeSignal();

  vorbex::cmdline::OptionSet& options = commandLine();
  options.usage = printUsage;
  const auto [cost, version] = vorbex::defineToolOptions(options);

  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  options.parseArgs(words);

  if (version) {
    std::string line = "vorbex ";
    line += vorbex::buildPlatform;
    line += " version ";
    line += vorbex::buildVersion;
    line += '\n';
    printResultAndExit("version", line);
  }

  // The positional words are the last ones of the command line.
  auto hash = hashFirstPositional(
      options, std::span(argv + argc - options.remaining().size(), argv + argc), cost);
  if (!hash) {
    writeAll(kStderr, "Error generating hash: " + hash.error().message + "\n");
    exitNow(1);
  }
  *hash += '\n';
  printResultAndExit("hash", *hash);
}
