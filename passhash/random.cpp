#include "passhash/random.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "sysio/error_text.h"
#include "sysio/monotonic_clock.h"
#include "sysio/one_shot_timer.h"
#include "sysio/open_file.h"
#include "sysio/write_all.h"

namespace vorbex::passhash {
namespace {

Error deviceError(std::string_view operation, std::string_view path, int errnum) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += sysio::describeErrno(errnum);
  return Error{std::move(message)};
}

// A delay in seconds as the warning says it: "60", or "0.25" for a delay
// that is no whole number of seconds.
std::string secondsText(std::chrono::nanoseconds delay) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  std::string text = std::to_string(millis / 1000);
  if (const auto fraction = millis % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

}  // namespace

RandomSource::RandomSource(std::string devicePath, std::chrono::nanoseconds warnAfter,
                           int warnFd)
    : devicePath_(std::move(devicePath)), warnAfter_(warnAfter), warnFd_(warnFd) {}

RandomSource::RandomSource(sysio::UniqueFd device, std::string devicePath,
                           std::chrono::nanoseconds warnAfter, int warnFd)
    : devicePath_(std::move(devicePath)),
      warnAfter_(warnAfter),
      warnFd_(warnFd),
      device_(std::move(device)) {}

struct RandomSource::Watch {
  explicit Watch(std::chrono::nanoseconds start) : began(start) {}
  std::chrono::nanoseconds began;  // on sysio::monotonicNow's clock
  std::optional<sysio::OneShotTimer> timer;  // cancelled when the request returns
};

std::expected<void, Error> RandomSource::read(std::span<std::uint8_t> buffer) {
  // Only the first request is watched: it is the one that can meet a kernel
  // whose pool is not yet ready.
  std::optional<Watch> watch;
  if (!requested_) {
    requested_ = true;
    watch.emplace(sysio::monotonicNow());
  }
  // A device that could not be opened is tried again by the next request.
  // Opened without blocking: a device whose open would wait, such as a FIFO
  // that no writer has opened yet, then waits in the reads below, where the
  // warning watches it, and not silently in the open.
  if (!device_.valid()) {
    auto opened = sysio::openFile(devicePath_.c_str(), O_RDONLY | O_NONBLOCK);
    if (!opened) return std::unexpected(deviceError(opened.error().call, devicePath_, opened.error().error));
    device_ = std::move(*opened);
  }
  return readFully(buffer, watch ? &*watch : nullptr);
}

std::expected<void, Error> RandomSource::readFully(std::span<std::uint8_t> buffer,
                                                   Watch* watch) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    if (watch != nullptr) watchIfWaiting(*watch);
    // Until the device has data, an end or an error, rather than spin: a
    // read of a FIFO without a writer would report an end that has not come.
    pollfd ready{device_.get(), POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
    const ssize_t n = ::read(device_.get(), buffer.data() + filled, buffer.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return std::unexpected(Error{filled == 0 ? "EOF" : "unexpected EOF"});
    } else if (errno != EAGAIN && errno != EINTR) {
      return std::unexpected(deviceError("read", devicePath_, errno));
    }
  }
  return {};
}

// The timer costs a thread, and starting one takes longer here than all the
// rest of a cost-4 run's start, while a ready kernel never lets a read of its
// random device wait. So the timer starts only once a read is about to wait,
// set to what is left of `warnAfter` since the request began.
void RandomSource::watchIfWaiting(Watch& watch) const {
  if (watch.timer) return;
  pollfd ready{device_.get(), POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0) return;  // data, an error or the end: no wait
  const auto left = warnAfter_ - (sysio::monotonicNow() - watch.began);
  watch.timer.emplace(left, [this] { warnBlocked(); });
}

void RandomSource::warnBlocked() const {
  std::string line(kRandomComponent);
  line += ": blocked for ";
  line += secondsText(warnAfter_);
  line += " seconds waiting to read random data from the kernel\n";

  // A reader of standard error that has gone away must not end the run over
  // a mere warning: keep SIGPIPE from this thread and take back any that the
  // write raised.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  if (!sysio::writeAll(warnFd_, line) && errno == EPIPE) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

// Built on first use and never destroyed: the device stays open to the end
// of the process, and no exit handler is registered for it. pthread_once
// rather than a function's static: the C library's guard, not the C++
// runtime's.
RandomSource* systemSource = nullptr;
pthread_once_t systemSourceOpened = PTHREAD_ONCE_INIT;

void openSystemSource() {
  systemSource = new RandomSource(std::string(kRandomDevice), kRandomWarnAfter);
}

}  // namespace

std::expected<void, Error> readRandom(std::span<std::uint8_t> buffer) {
  pthread_once(&systemSourceOpened, openSystemSource);
  return systemSource->read(buffer);
}

}  // namespace vorbex::passhash
