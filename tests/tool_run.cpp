/*
 * Runs a program in a child process and gathers what it prints. An ExecLine opens files and builds
 * the argument array before the fork, and its exec is then called in the child. ToolRun::start
 * forks and keeps the read ends, collectUntil moves their bytes into two strings, and finish joins
 * those with the wait status. The reaped_ flag ties the rest together: once it is set, pid_ is
 * neither signalled nor waited for again.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "child_process.h"

namespace vorbex::testing {

using sysio::UniqueFd;

// Close-on-exec keeps both ends out of programs started later; a write end inherited there would
// hold back the end of the stream.
StreamEnds capturedStream() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) failSystemCall("pipe2");
  StreamEnds ends;
  ends.reader.reset(fds[0]);
  ends.child.reset(fds[1]);
  return ends;
}

namespace {

std::string byDescriptor(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace

ExecLine::ExecLine(const std::string& binary, const std::vector<std::string>& argv)
    : binary_(::open(binary.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!binary_.valid()) failSystemCall(("open " + binary).c_str());
  std::optional<std::string> libraryRoot;
  if (const auto root = emulatorLibraryRoot()) {
    libraryRoot_.reset(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!libraryRoot_.valid()) failSystemCall("open the emulator's library root");
    libraryRoot = byDescriptor(libraryRoot_);
  }
  command_ = toolCommand(byDescriptor(binary_), argv, libraryRoot);
  // These pointers lead into the strings of command_.words, so the words must not change or move
  // from here on.
  for (std::string& word : command_.words) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

void ExecLine::exec(char** envp) noexcept {
  if (emulatorCommand().empty()) {
    ::fexecve(binary_.get(), argv_.data(), envp);
    return;
  }
  // The emulator opens what it names as /proc/self/fd/N after the exec.
  for (const UniqueFd* fd : {&binary_, &libraryRoot_})
    if (fd->valid() && ::fcntl(fd->get(), F_SETFD, 0) != 0) return;
  ::execve(command_.program.c_str(), argv_.data(), envp);
}

// The user id goes last, and a false result can leave the ids partly changed, so the child should
// not carry on after it.
bool becomeUser(uid_t uid) noexcept {
  // Groups first: without root's rights they can no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

bool setStandardStreams(const std::array<int, 3>& sources) noexcept {
  for (int fd = 0; fd < 3; ++fd) {
    const int source = sources[static_cast<std::size_t>(fd)];
    // dup2 leaves close-on-exec off the new descriptor, so it outlives the exec although the pipe
    // end it came from does not. EBADF from close means the descriptor was closed already.
    if (source < 0 ? ::close(fd) < 0 && errno != EBADF : ::dup2(source, fd) < 0) return false;
  }
  return true;
}

ToolRun ToolRun::start(const std::function<void()>& inChild, StreamEnds out, StreamEnds err) {
  const pid_t pid = ::fork();
  if (pid < 0) failSystemCall("fork");
  if (pid == 0) {
    // If inChild returns, _exit ends the child without running the exit handlers or flushing the
    // stdio buffers copied from the parent.
    inChild();
    ::_exit(127);
  }
  // The child's ends must close here, not when the caller's full expression
  // ends, or a read to the end of the stream would wait for ourselves.
  out.child.reset();
  err.child.reset();
  return ToolRun(pid, std::move(out.reader), std::move(err.reader));
}

ToolRun::ToolRun(pid_t pid, UniqueFd out, UniqueFd err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

// The source is marked as reaped so that its destructor does nothing; with pid_ at -1, its kill
// would otherwise go to every process the user may signal.
ToolRun::ToolRun(ToolRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      reaped_(std::exchange(other.reaped_, true)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      outText_(std::move(other.outText_)),
      errText_(std::move(other.errText_)) {}

ToolRun::~ToolRun() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

// With WNOHANG, waitpid gives 0 for a child still running, so reaped_ stays false; with 0 the call
// blocks until the child ends.
bool ToolRun::reap(int options) {
  pid_t done;
  do done = ::waitpid(pid_, &status_, options);
  while (done < 0 && errno == EINTR);
  if (done < 0) failSystemCall("waitpid");
  reaped_ = done == pid_;
  return reaped_;
}

bool ToolRun::running() { return !reaped_ && !reap(WNOHANG); }

bool ToolRun::collectUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    std::array<pollfd, 2> fds;
    std::array<std::string*, 2> texts;
    std::array<UniqueFd*, 2> owners;
    nfds_t count = 0;
    for (auto [fd, text] : {std::pair{&out_, &outText_}, std::pair{&err_, &errText_}}) {
      if (!fd->valid()) continue;
      fds[count] = {fd->get(), POLLIN, 0};
      texts[count] = text;
      owners[count++] = fd;
    }
    if (count == 0) return done();
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounding up turns 0.3 ms left into a timeout of 1, not 0, which would make poll return at
      // once and the loop spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) return done();
      timeout = static_cast<int>(left.count());
    }
    if (::poll(fds.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      failSystemCall("poll");
    }
    for (nfds_t k = 0; k < count; ++k) {
      // A closed write end may report only POLLHUP, so any event leads to a read, and its 0 marks
      // the end.
      if (fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failSystemCall("read");
      if (n == 0)
        owners[k]->reset();
      else
        texts[k]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

Outcome ToolRun::finish(Clock::time_point deadline) {
  const bool closed = collectUntil([this] { return !out_.valid() && !err_.valid(); }, deadline);
  // After a kill, the result keeps the text read so far.
  if (!closed && !reaped_) ::kill(pid_, SIGKILL);
  if (!reaped_) reap(0);
  return {outText_, errText_, closed ? describeWaitStatus(status_) : "still running: killed"};
}

}  // namespace vorbex::testing
