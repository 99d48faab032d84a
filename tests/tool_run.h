// Starting the built tool in a child process and reading what it writes: the
// one harness of every test that runs the binary (and of the few helper
// children those tests start).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "sysio/unique_fd.h"

namespace vorbex::testing {

using Clock = std::chrono::steady_clock;

// A user and group that own nothing of the test's.
inline constexpr uid_t kNobody = 65534;

// What a finished run wrote to its captured streams, and how it ended.
struct Outcome {
  std::string out;
  std::string err;
  std::string status;  // as describeWaitStatus gives it
};

// One of the child's standard streams: the end the child gets and the end
// the test reads. An invalid `child` leaves the stream closed in the child;
// an invalid `reader` means nobody reads it.
struct StreamEnds {
  sysio::UniqueFd child;
  sysio::UniqueFd reader;
};

// A pipe whose read end stays with the test.
StreamEnds capturedStream();

// One exec of the tool, made before the fork: the child may only call
// exec(). The binary, and the emulator's library root where it has one of its
// own, are held open and reached by descriptor, so that a child that has
// become another user starts the tool wherever the build tree lies.
class ExecLine {
 public:
  // `argv` holds at least argv[0]; under an emulator the emulator runs `binary`.
  ExecLine(const std::string& binary, const std::vector<std::string>& argv);
  ExecLine(const ExecLine&) = delete;
  ExecLine& operator=(const ExecLine&) = delete;

  // In the forked child, async-signal-safe: execs the tool with environment
  // `envp`. Returns only when that fails, with errno set.
  void exec(char** envp) noexcept;

 private:
  sysio::UniqueFd binary_;
  sysio::UniqueFd libraryRoot_;
  ToolCommand command_;
  std::vector<char*> argv_;
};

// In a forked child, async-signal-safe. Drops to user `uid` and the group of
// the same number, with no supplementary groups.
bool becomeUser(uid_t uid) noexcept;

// In a forked child, async-signal-safe. Puts `sources[n]` on descriptor n, or
// leaves descriptor n closed where the source is -1.
bool setStandardStreams(const std::array<int, 3>& sources) noexcept;

// One started child. A child still running when this goes away is killed and
// reaped, so that a failed assertion leaves nothing behind.
class ToolRun {
 public:
  // Forks. The child runs `inChild`, which makes only async-signal-safe calls
  // and ends in an exec or _exit. The parent keeps the read ends of `out`
  // and `err` and lets go of the child's.
  static ToolRun start(const std::function<void()>& inChild, StreamEnds out = {},
                       StreamEnds err = {});

  ToolRun(ToolRun&& other) noexcept;
  ToolRun& operator=(ToolRun&&) = delete;
  ~ToolRun();

  pid_t pid() const { return pid_; }

  // True while the child has not ended (a zombie counts as ended).
  bool running();

  // What the child has written so far.
  const std::string& out() const { return outText_; }
  const std::string& err() const { return errText_; }

  // Reads the captured streams until `done` holds, both are at their end,
  // or `deadline` passes; says whether `done` holds.
  bool collectUntil(const std::function<bool()>& done,
                    Clock::time_point deadline = Clock::time_point::max());

  // Lets go of the test's ends of the captured streams, as a reader that
  // goes away does.
  void closeReaders() {
    out_.reset();
    err_.reset();
  }

  // Reads the captured streams to their end and waits for the child. One
  // that has not closed them by `deadline` is killed and said to be stuck.
  Outcome finish(Clock::time_point deadline = Clock::time_point::max());

 private:
  ToolRun(pid_t pid, sysio::UniqueFd out, sysio::UniqueFd err);
  bool reap(int options);

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  sysio::UniqueFd out_;
  sysio::UniqueFd err_;
  std::string outText_;
  std::string errText_;
};

}  // namespace vorbex::testing
