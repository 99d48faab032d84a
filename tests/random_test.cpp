#include "passhash/random.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"

namespace vorbex::passhash {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The warning line of a source whose delay is `seconds`: it says how long
// it has waited.
std::string warningAfter(std::string_view seconds) {
  return "random: blocked for " + std::string(seconds) +
         " seconds waiting to read random data from the kernel\n";
}

// A scratch folder of stand-in devices.
class RandomSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorbex-random-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::vector<std::uint8_t>& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return path.string();
  }

  fs::path dir_;
};

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
  // Everything written so far, once the write end is closed.
  std::string drain() {
    write.reset();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(read.get(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  // Waits until there is something to read, for at most `limit`: a writer
  // that waits for the warning this way never races the timer's thread,
  // however late a loaded machine runs it.
  void awaitData(std::chrono::milliseconds limit) const {
    pollfd ready{read.get(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(limit.count()));
  }
  sysio::UniqueFd read;
  sysio::UniqueFd write;
};

TEST_F(RandomSourceTest, DeviceFailuresCarryTheirTexts) {
  const std::string missing = (dir_ / "missing").string();
  const std::string directory = dir_.string();
  const std::string empty = file("empty", {});
  const std::string shortDevice = file("short", counting(5));
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{missing, "open " + missing + ": no such file or directory"},
                        Case{directory, "read " + directory + ": is a directory"},
                        Case{empty, "EOF"}, Case{shortDevice, "unexpected EOF"}}) {
    SCOPED_TRACE(c.path);
    RandomSource source(c.path, 10s);
    std::array<std::uint8_t, 16> salt;
    const auto result = source.read(salt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(RandomSourceTest, KeepsTheDeviceOpenBetweenRequests) {
  const std::string path = file("device", counting(20));
  RandomSource source(path, 10s);
  std::array<std::uint8_t, 16> first;
  ASSERT_TRUE(source.read(first).has_value());
  // Gone from the file system, still readable through the open descriptor.
  fs::remove(path);
  std::array<std::uint8_t, 4> second;
  ASSERT_TRUE(source.read(second).has_value());
  const auto expected = counting(20);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), expected.begin() + 16));
}

// A device that could not be opened is tried again by the next request,
// which then reads it, rather than reading a descriptor that was never open.
TEST_F(RandomSourceTest, TriesAFailedOpenAgain) {
  const std::string path = (dir_ / "late").string();
  RandomSource source(path, 10s);
  std::array<std::uint8_t, 16> salt;
  const auto missing = source.read(salt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + path + ": no such file or directory");

  file("late", counting(16));
  ASSERT_TRUE(source.read(salt).has_value());
  const auto expected = counting(16);
  EXPECT_TRUE(std::equal(salt.begin(), salt.end(), expected.begin()));
}

// A device that hands out a few bytes at a time, one that at first has
// nothing and says so with EAGAIN, and a reader whose blocked reads a signal
// ends with EINTR: each still fills the whole buffer.
enum class Delivery { Trickle, NonBlocking, Interrupted };

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

TEST_F(RandomSourceTest, ReadsPastShortReadsEagainAndEintr) {
  // Without SA_RESTART, as a program using the source might have it.
  struct sigaction action = {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t reader = ::pthread_self();

  for (const Delivery delivery : {Delivery::Trickle, Delivery::NonBlocking, Delivery::Interrupted}) {
    SCOPED_TRACE(delivery == Delivery::Trickle       ? "trickle"
                 : delivery == Delivery::NonBlocking ? "non-blocking"
                                                     : "interrupted");
    if (delivery == Delivery::Interrupted) {
      if (const auto reason = vorbex::testing::emulatorBreaksInterruptedCalls()) {
        ::sigaction(SIGUSR1, &previous, nullptr);
        GTEST_SKIP() << *reason;
      }
    }
    Pipe pipe;
    if (delivery == Delivery::NonBlocking) {
      ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
    }
    interruptions = 0;
    const auto bytes = counting(16);
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::this_thread::sleep_for(5ms);
        if (delivery == Delivery::Interrupted) {
          // The reader is blocked on the empty pipe when the signal comes.
          // On a busy machine the reader may not run before the next one
          // is sent, and two pending signals merge into one: each waits
          // for the handler of the one before.
          const int handled = interruptions.load() + 1;
          ::pthread_kill(reader, SIGUSR1);
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          while (interruptions.load() < handled && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
          }
          std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(::write(pipe.write.get(), bytes.data() + at, std::min<std::size_t>(3, 16 - at)), 0);
      }
    });
    RandomSource source(std::move(pipe.read), "pipe", 10s);
    std::array<std::uint8_t, 16> salt{};
    const auto result = source.read(salt);
    writer.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(std::equal(salt.begin(), salt.end(), bytes.begin()));
    if (delivery == Delivery::Interrupted) {
      EXPECT_EQ(interruptions.load(), 6);
    }
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// A later request, which no timer watches, meets a device that has nothing
// yet just as the first does: it waits for the rest rather than fail. The
// rest comes once the request has taken what was there, so the request's
// next read finds the device empty.
TEST_F(RandomSourceTest, ALaterRequestWaitsPastEagain) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
  const int device = pipe.read.get();
  const auto bytes = counting(32);
  ASSERT_EQ(::write(pipe.write.get(), bytes.data(), 24), 24);
  RandomSource source(std::move(pipe.read), "pipe", 10s);
  std::array<std::uint8_t, 16> first;
  ASSERT_TRUE(source.read(first).has_value());
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int waiting = 1; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
      ASSERT_EQ(::ioctl(device, FIONREAD, &waiting), 0);
    }
    ASSERT_EQ(::write(pipe.write.get(), bytes.data() + 24, 8), 8);
  });
  std::array<std::uint8_t, 16> second{};
  const auto result = source.read(second);
  writer.join();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 16));
}

// The warning goes out once, for the first request only, and only when it
// is still blocked when the timer fires: also when the device gave part of
// the request at once and then went silent.
TEST_F(RandomSourceTest, WarnsOnceWhenTheFirstRequestBlocks) {
  for (const std::size_t readyAtOnce : {std::size_t{0}, std::size_t{8}}) {
    SCOPED_TRACE(readyAtOnce);
    Pipe device;
    Pipe warnings;
    RandomSource source(std::move(device.read), "silent", 20ms, warnings.write.get());
    auto deliver = [&](std::size_t count) {
      const auto bytes = counting(count);
      ASSERT_EQ(::write(device.write.get(), bytes.data(), count), static_cast<ssize_t>(count));
    };
    std::array<std::uint8_t, 16> salt;
    for (int request = 0; request < 2; ++request) {
      const std::size_t atOnce = request == 0 ? readyAtOnce : 0;
      if (atOnce > 0) deliver(atOnce);
      std::thread writer([&, request, atOnce] {
        // The first request's warning is awaited; a second one, which must
        // not come, is given the time to.
        if (request == 0) {
          warnings.awaitData(10s);
        } else {
          std::this_thread::sleep_for(300ms);
        }
        deliver(salt.size() - atOnce);
      });
      EXPECT_TRUE(source.read(salt).has_value());
      writer.join();
    }
    EXPECT_EQ(warnings.drain(), warningAfter("0.02"));
  }
}

// Users are told of a minute, and the process-wide reader gives them one;
// every source says the delay it has waited.
TEST(RandomSourceWarning, ComesAfterAMinuteAndSaysSo) {
  EXPECT_EQ(kRandomWarnAfter, 60s);
  struct Case {
    std::chrono::milliseconds delay;
    std::string_view seconds;
  };
  for (const Case c : {Case{10ms, "0.01"}, Case{1000ms, "1"}}) {
    SCOPED_TRACE(c.seconds);
    Pipe device;
    Pipe warnings;
    RandomSource source(std::move(device.read), "silent", c.delay, warnings.write.get());
    std::thread writer([&] {
      warnings.awaitData(c.delay + 10s);
      const auto bytes = counting(16);
      ASSERT_EQ(::write(device.write.get(), bytes.data(), bytes.size()), 16);
    });
    std::array<std::uint8_t, 16> salt;
    EXPECT_TRUE(source.read(salt).has_value());
    writer.join();
    EXPECT_EQ(warnings.drain(), warningAfter(c.seconds));
  }
}

// The warning is due `warnAfter` after the first request began, however the
// wait for the device is broken up: by an open that waits for the device
// (a FIFO with no writer yet), or by a few bytes that come before the mark.
// So it comes before that event plus a whole `warnAfter`, where a timer that
// started afresh at a later wait would put it. After it, a few more bytes
// and more silence bring no second warning.
enum class FirstEvent { OpenLetThrough, FewBytes };

TEST_F(RandomSourceTest, WarningCountsFromTheStartOfTheRequest) {
  constexpr auto kWarnAfter = 800ms;
  for (const FirstEvent event : {FirstEvent::OpenLetThrough, FirstEvent::FewBytes}) {
    SCOPED_TRACE(event == FirstEvent::OpenLetThrough ? "open let through" : "few bytes");
    const std::string fifo = (dir_ / "fifo").string();
    Pipe device;
    Pipe warnings;
    std::optional<RandomSource> source;
    if (event == FirstEvent::OpenLetThrough) {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      source.emplace(fifo, kWarnAfter, warnings.write.get());
    } else {
      source.emplace(std::move(device.read), "silent", kWarnAfter, warnings.write.get());
    }
    const auto bytes = counting(16);
    std::chrono::steady_clock::time_point eventAt;
    std::chrono::steady_clock::time_point warnedAt;
    std::thread other([&] {
      std::this_thread::sleep_for(kWarnAfter / 2);
      eventAt = std::chrono::steady_clock::now();
      sysio::UniqueFd writer;
      std::size_t sent = 0;
      auto send = [&](std::size_t count) {
        ASSERT_EQ(::write(writer.get(), bytes.data() + sent, count), static_cast<ssize_t>(count));
        sent += count;
      };
      if (event == FirstEvent::OpenLetThrough) {
        // Blocks until the source's open has met it.
        writer.reset(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
      } else {
        writer = std::move(device.write);
        send(4);
      }
      warnings.awaitData(10s);
      warnedAt = std::chrono::steady_clock::now();
      send(4);
      std::this_thread::sleep_for(kWarnAfter * 3 / 2);
      send(bytes.size() - sent);
    });
    std::array<std::uint8_t, 16> salt;
    const auto result = source->read(salt);
    other.join();
    source.reset();
    fs::remove(fifo);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(warnings.drain(), warningAfter("0.8"));
    EXPECT_LT(warnedAt - eventAt, kWarnAfter)
        << "the warning came "
        << std::chrono::duration<double>(warnedAt - eventAt).count() << " s after the event";
  }
}

// The limit leaves the open and the read room on a slow or emulated machine,
// and the wait outlasts it, so that a timer left running would be heard.
TEST_F(RandomSourceTest, DoesNotWarnWhenTheDeviceAnswers) {
  Pipe warnings;
  RandomSource source(file("device", counting(16)), 300ms, warnings.write.get());
  std::array<std::uint8_t, 16> salt;
  ASSERT_TRUE(source.read(salt).has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(warnings.drain(), "");
}

// A warning that meets a standard error with no reader must not end the run
// by SIGPIPE, whatever the signal's disposition.
TEST(RandomSourceWarning, IntoABrokenPipeIsNotFatal) {
  auto warnIntoBrokenPipe = [] {
        ::signal(SIGPIPE, SIG_DFL);
        Pipe device;
        Pipe warnings;
        warnings.read.reset();
        RandomSource source(std::move(device.read), "silent", 10ms, warnings.write.get());
        std::thread writer([&] {
          std::this_thread::sleep_for(200ms);
          const auto bytes = counting(16);
          if (::write(device.write.get(), bytes.data(), bytes.size()) != 16) std::_Exit(3);
        });
        std::array<std::uint8_t, 16> salt;
        const bool filled = source.read(salt).has_value();
        writer.join();
        std::_Exit(filled ? 0 : 4);
  };
  EXPECT_EXIT(warnIntoBrokenPipe(), ::testing::ExitedWithCode(0), "");
}

// The number of threads of this process.
std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A warning that cannot be written for another reason than a reader gone
// (here a full disk) is lost, and nothing else: the request still fills,
// and the timer's thread ends. The device's bytes come once that thread
// has come and gone; a run stuck for half a minute is ended by the alarm.
TEST(RandomSourceWarning, ThatCannotBeWrittenIsLostAndNothingElse) {
  auto warnIntoAFullDisk = [] {
    ::alarm(30);
    const sysio::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) std::_Exit(3);
    Pipe device;
    RandomSource source(std::move(device.read), "silent", 10ms, full.get());
    const std::size_t alone = threadCount() + 1;  // with the writer below
    std::thread writer([&] {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      bool timerCame = false;
      while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t now = threadCount();
        if (now > alone) timerCame = true;
        if (timerCame && now == alone) break;
        std::this_thread::sleep_for(1ms);
      }
      const auto bytes = counting(16);
      if (::write(device.write.get(), bytes.data(), bytes.size()) != 16) std::_Exit(4);
    });
    std::array<std::uint8_t, 16> salt{};
    const bool filled = source.read(salt).has_value();
    writer.join();
    const auto bytes = counting(16);
    std::_Exit(filled && std::equal(salt.begin(), salt.end(), bytes.begin()) ? 0 : 5);
  };
  EXPECT_EXIT(warnIntoAFullDisk(), ::testing::ExitedWithCode(0), "");
}

TEST(ReadRandom, FillsFromTheSystemDevice) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_TRUE(readRandom(a).has_value());
  ASSERT_TRUE(readRandom(b).has_value());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vorbex::passhash
