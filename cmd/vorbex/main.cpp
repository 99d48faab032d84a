// vorbex: prints the bcrypt hash of the password given on its command line.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "build_info.h"
#include "cmd/vorbex/out_of_memory.h"
#include "cmd/vorbex/tool_options.h"
#include "cmdline/option_set.h"
#include "passhash/bcrypt.h"
#include "passhash/random.h"
#include "sysio/confinement.h"
#include "sysio/data_not_executable.h"
#include "sysio/error_text.h"
#include "sysio/exit_now.h"
#include "sysio/ordinary_stack.h"
#include "sysio/private_memory.h"
#include "sysio/standard_streams.h"
#include "sysio/taken_arguments.h"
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

// A file-size limit (ulimit -f) that the line overruns fails the run as a
// full disk does, with status 1 and the reason: never a kill by SIGXFSZ that
// says nothing and leaves part of a hash behind.
void refuseFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

// The first code of ours that runs, from the executable's pre-initialisation
// array: before the C++ run-time's and our own static initialisers, and
// before main. The password is on our command line, where other users can
// read it in the process list, and where a same-user process can read it
// through /proc/PID/mem until we are non-dumpable: both end here, on every
// path. The parse has not run yet, so every word goes, not only the
// password: a passphrase typed without quotes arrives as several words, and
// a password given after -cost is taken for its value. First of all, room on
// the stack for it and what follows up to main's switch; then, before any
// mapping of ours, the personality under which they would be executable.
void takeCommandLine(int argc, char** argv, char**) {
  if (!vorbex::sysio::haveStartRoom()) vorbex::failAllocation();
  vorbex::sysio::keepDataNotExecutable();
  vorbex::sysio::keepMemoryPrivate();
  vorbex::sysio::takeArguments(argc, argv);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const runFirst)(int, char**,
                                                                       char**) = takeCommandLine;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The hash of the first positional word at `cost`. Once bcrypt's part of the
// password is in secret memory of its own, the command line's copy goes.
std::expected<std::string, vorbex::passhash::Error> hashFirstPositional(
    const vorbex::cmdline::OptionSet& options, std::int64_t cost) {
  const vorbex::passhash::Password password(bytesOf(options.positional(0)));
  vorbex::sysio::wipeTakenArguments();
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

// The run, on a stack with room for it.
[[noreturn]] void run() {
  // An allocation that fails ends the run with status 1 and a reason: the
  // tool's own operator new does it (cmd/vorbex/cxx_runtime.cpp).
  restoreBrokenPipeSignal();
  refuseFileSizeSignal();
  // Before the parse looks at any argument: from here on a fault exploited
  // through the password can do no more than a run does. A kernel that
  // refuses a step leaves the run less confined, never different.
  vorbex::sysio::confine(vorbex::passhash::kRandomDevice.data());

  vorbex::cmdline::OptionSet& options = commandLine();
  options.usage = printUsage;
  const auto [cost, version] = vorbex::defineToolOptions(options);
  options.parseArgs(vorbex::sysio::takenArguments());

  if (version) {
    std::string line = "vorbex ";
    line += vorbex::buildPlatform;
    line += " version ";
    line += vorbex::buildVersion;
    line += '\n';
    printResultAndExit("version", line);
  }

  auto hash = hashFirstPositional(options, cost);
  if (!hash) {
    writeAll(kStderr, "Error generating hash: " + hash.error().message + "\n");
    exitNow(1);
  }
  *hash += '\n';
  printResultAndExit("hash", *hash);
}

}  // namespace

int main() {
  // A stack limit that lets the run start leaves the main thread's stack
  // too small for it only when very low (ulimit -s 8): then it runs on one
  // of its own.
  vorbex::sysio::runWithStackRoom(run);
  vorbex::failAllocation();
}
