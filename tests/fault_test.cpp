// Runs of the built vorbex binary whose random device fails or stalls. Each
// run gets a private mount namespace with a tmpfs over /dev, so that
// "/dev/urandom" can be missing or be a stand-in of the test's choosing
// without touching the machine's own /dev. That takes root; elsewhere the
// tests report themselves skipped.

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "passhash/bcrypt.h"
#include "passhash/random.h"
#include "child_process.h"
#include "emulator.h"
#include "sysio/unique_fd.h"
#include "tool_run.h"

namespace {

using namespace std::chrono_literals;
using vorbex::sysio::UniqueFd;
using vorbex::testing::becomeUser;
using vorbex::testing::capturedStream;
using vorbex::testing::Clock;
using vorbex::testing::emulatorInUse;
using vorbex::testing::ExecLine;
using vorbex::testing::exitedWith;
using vorbex::testing::failSystemCall;
using vorbex::testing::kNobody;
using vorbex::testing::Outcome;
using vorbex::testing::PrintTo;
using vorbex::testing::setStandardStreams;
using vorbex::testing::StreamEnds;
using vorbex::testing::ToolRun;
namespace fs = std::filesystem;

constexpr const char* kBinary = VORBEX_BINARY;
// The warning of the tool's random source, which names its delay.
const std::string kWarning =
    "random: blocked for " + std::to_string(vorbex::passhash::kRandomWarnAfter.count()) +
    " seconds waiting to read random data from the kernel\n";


// ---------------------------------------------------------------------------
// The child's side: from fork to exec, system calls only.

// What the child does before the exec, in order. A failure reports its step
// and errno to the test through a pipe that the exec closes.
enum class Step {
  Unshare,
  MakeRootPrivate,
  KeepNullDevice,
  MountTmpfsOnDev,
  PutNullDeviceBack,
  MakeMountPoint,
  BindStandIn,
  BecomeNobody,
  RedirectStreams,
  Exec,
};

constexpr std::array<const char*, 10> kStepNames = {
    "unshare(CLONE_NEWNS)",
    "make / private",
    "keep the null device",
    "mount a tmpfs on /dev",
    "put /dev/null back",
    "make the device's mount point",
    "bind the stand-in device",
    "become user 65534",
    "redirect the standard streams",
    "exec the tool",
};
static_assert(kStepNames.size() == static_cast<std::size_t>(Step::Exec) + 1);

struct SetupFailure {
  int step;
  int error;
};

// Everything the child needs, made before the fork.
struct ChildPlan {
  const char* nullKeeper = nullptr;  // an empty file to hold the real /dev/null
  const char* device = nullptr;      // the stand-in for /dev/urandom; null: none
  bool deviceIsDirectory = false;
  bool asNobody = false;
  bool execTool = true;  // false: only check that the steps before it work
  std::array<int, 3> streams = {-1, -1, -1};  // what goes on 0, 1 and 2; -1: closed
  ExecLine* tool = nullptr;
  int reportFd = -1;
};

// Ends the child when `ok` is false, telling the test where and why.
void check(bool ok, Step step, int reportFd) {
  if (ok) return;
  const SetupFailure failure{static_cast<int>(step), errno};
  [[maybe_unused]] const ssize_t n = ::write(reportFd, &failure, sizeof failure);
  ::_exit(125);
}

[[noreturn]] void becomeTool(const ChildPlan& plan) {
  const int report = plan.reportFd;
  check(::unshare(CLONE_NEWNS) == 0, Step::Unshare, report);
  // Nothing mounted from here on may leak back into the machine's namespace.
  check(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
        Step::MakeRootPrivate, report);
  check(::mount("/dev/null", plan.nullKeeper, nullptr, MS_BIND, nullptr) == 0,
        Step::KeepNullDevice, report);
  check(::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") == 0,
        Step::MountTmpfsOnDev, report);
  const int null = ::open("/dev/null", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  check(null >= 0 && ::close(null) == 0 &&
            ::mount(plan.nullKeeper, "/dev/null", nullptr, MS_BIND, nullptr) == 0,
        Step::PutNullDeviceBack, report);
  if (plan.device != nullptr) {
    // A bind mount needs a mount point of the same kind as what it mounts.
    if (plan.deviceIsDirectory) {
      check(::mkdir("/dev/urandom", 0755) == 0, Step::MakeMountPoint, report);
    } else {
      const int fd = ::open("/dev/urandom", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      check(fd >= 0 && ::close(fd) == 0, Step::MakeMountPoint, report);
    }
    check(::mount(plan.device, "/dev/urandom", nullptr, MS_BIND, nullptr) == 0,
          Step::BindStandIn, report);
  }
  if (plan.asNobody) check(becomeUser(kNobody), Step::BecomeNobody, report);
  if (!plan.execTool) ::_exit(0);
  check(setStandardStreams(plan.streams), Step::RedirectStreams, report);
  // By descriptor: the build tree need not be reachable for nobody.
  char* envp[] = {nullptr};
  plan.tool->exec(envp);
  check(false, Step::Exec, report);
  ::_exit(125);
}

// ---------------------------------------------------------------------------
// The test's side

// A scratch folder for the stand-in devices, removed afterwards.
class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() /
            ("vorbex-fault-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::create_directories(path_);
    std::ofstream(path_ / "null").close();
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& path() const { return path_; }
  std::string nullKeeper() const { return (path_ / "null").string(); }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

// What takes the place of /dev/urandom.
enum class Device { Missing, File, Directory, Fifo, FifoWithoutWriter };

const fs::perms kEveryoneReads = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read;
const fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

struct Stage {
  Device device = Device::Missing;
  std::string content;  // a file's bytes
  fs::perms mode = kEveryoneReads;
  bool asNobody = false;  // run the tool as uid and gid 65534
};

Stage missing() { return {}; }

Stage file(std::string content, fs::perms mode = kEveryoneReads) {
  Stage stage;
  stage.device = Device::File;
  stage.content = std::move(content);
  stage.mode = mode;
  return stage;
}

Stage directory() {
  Stage stage;
  stage.device = Device::Directory;
  return stage;
}

Stage fifo() {
  Stage stage;
  stage.device = Device::Fifo;
  return stage;
}

// A FIFO that no writer holds open: an open of it for reading that waits
// for a writer would wait for ever.
Stage fifoWithoutWriter() {
  Stage stage;
  stage.device = Device::FifoWithoutWriter;
  return stage;
}

Stage asNobody(Stage stage) {
  stage.asNobody = true;
  return stage;
}


std::string describeSetupFailure(const SetupFailure& failure) {
  const char* step = failure.step >= 0 && failure.step < static_cast<int>(kStepNames.size())
                         ? kStepNames[static_cast<std::size_t>(failure.step)]
                         : "an unknown step";
  return std::string(step) + ": " + std::strerror(failure.error);
}

struct Started {
  ToolRun run;
  std::optional<SetupFailure> failure;  // nothing when every step before the exec worked
};

// Starts a child that carries out `plan`, and waits until it has exec'd the
// tool or failed a step before.
Started startChild(ChildPlan plan, StreamEnds out = {}, StreamEnds err = {}) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) failSystemCall("pipe2");
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  plan.reportFd = reportWrite.get();
  Started started{ToolRun::start([&plan] { becomeTool(plan); }, std::move(out), std::move(err)),
                  std::nullopt};
  reportWrite.reset();
  SetupFailure failure;
  ssize_t n;
  do n = ::read(reportRead.get(), &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) started.failure = failure;
  return started;
}

// Why the runs cannot have a device of their own here, or nothing when they
// can. Asked once: the answer does not change while the tests run.
const std::optional<std::string>& whyNoPrivateDevice() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0)
      return "replacing /dev/urandom needs root (a private mount namespace and a switch to "
             "uid 65534); running as uid " +
             std::to_string(::geteuid());
    Scratch scratch;
    const std::string nullKeeper = scratch.nullKeeper();
    Started probe = startChild({.nullKeeper = nullKeeper.c_str(),
                                .asNobody = true,
                                .execTool = false});
    const std::string status = probe.run.finish().status;
    if (probe.failure)
      return "cannot give the tool a /dev/urandom of its own here: " +
             describeSetupFailure(*probe.failure);
    if (status != exitedWith(0)) return "the namespace probe ended with " + status;
    return std::nullopt;
  }();
  return reason;
}

// The standard streams of a run: 0 from /dev/null, 1 and 2 captured, unless
// the run starts with them closed.
struct Streams {
  bool inClosed = false;
  bool outClosed = false;
  bool errClosed = false;
};

// One run of the tool in a namespace of its own.
class DeviceRun {
 public:
  DeviceRun(const Scratch& scratch, const Stage& stage, std::vector<std::string> args,
            Streams streams = {})
      : run_(start(scratch, stage, std::move(args), streams)) {}

  // What went wrong before the tool could start, if anything did.
  const std::optional<std::string>& setupFailure() const { return setupFailure_; }

  pid_t pid() const { return run_.pid(); }
  bool running() { return run_.running(); }
  const std::string& out() const { return run_.out(); }
  const std::string& err() const { return run_.err(); }

  // The stand-in FIFO, as the test holds it.
  int fifo() const { return fifo_.get(); }

  // Feeds the stand-in FIFO; one without a writer gets its writer here.
  void feed(std::span<const std::uint8_t> bytes) {
    if (!fifo_.valid()) fifo_.reset(::open(fifoPath_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fifo_.valid()) failSystemCall("open the FIFO to write");
    if (::write(fifo_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      failSystemCall("write to the FIFO");
  }

  bool collectUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    return run_.collectUntil(done, deadline);
  }
  Outcome finish(Clock::time_point deadline) { return run_.finish(deadline); }

 private:
  ToolRun start(const Scratch& scratch, const Stage& stage, std::vector<std::string> args,
                Streams streams) {
    const fs::path device = scratch.path() / "urandom";
    switch (stage.device) {
      case Device::Missing:
        break;
      case Device::File:
        std::ofstream(device, std::ios::binary) << stage.content;
        fs::permissions(device, stage.mode);
        break;
      case Device::Directory:
        fs::create_directory(device);
        break;
      case Device::Fifo:
        if (::mkfifo(device.c_str(), 0600) != 0) failSystemCall("mkfifo");
        // Held open for reading and writing, the FIFO lets the tool's open
        // through at once, as the real device does, and blocks only its reads.
        fifo_.reset(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!fifo_.valid()) failSystemCall("open the FIFO");
        break;
      case Device::FifoWithoutWriter:
        if (::mkfifo(device.c_str(), 0600) != 0) failSystemCall("mkfifo");
        fifoPath_ = device.string();
        break;
    }

    UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in.valid()) failSystemCall("open /dev/null");
    StreamEnds out = streams.outClosed ? StreamEnds{} : capturedStream();
    StreamEnds err = streams.errClosed ? StreamEnds{} : capturedStream();

    std::vector<std::string> words{"vorbex"};
    words.insert(words.end(), args.begin(), args.end());
    ExecLine line(kBinary, words);
    const std::string nullKeeper = scratch.nullKeeper();
    const std::string devicePath = device.string();

    const std::array<int, 3> sources = {streams.inClosed ? -1 : in.get(), out.child.get(),
                                        err.child.get()};
    Started started = startChild(
        {
            .nullKeeper = nullKeeper.c_str(),
            .device = stage.device == Device::Missing ? nullptr : devicePath.c_str(),
            .deviceIsDirectory = stage.device == Device::Directory,
            .asNobody = stage.asNobody,
            .streams = sources,
            .tool = &line,
        },
        std::move(out), std::move(err));
    if (started.failure) setupFailure_ = describeSetupFailure(*started.failure);
    return std::move(started.run);
  }

  UniqueFd fifo_;
  std::string fifoPath_;  // a FIFO's that no writer holds yet
  std::optional<std::string> setupFailure_;
  ToolRun run_;  // last: made by start(), which sets the members above
};

// Every run, stuck or not, is over well within this.
constexpr auto kRunLimit = 30s;

std::string bytesOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr vorbex::passhash::Salt kSalt = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                          0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// The hash line that the tool must print when its device hands out kSalt.
std::string hashLine(std::string_view password, int cost) {
  return vorbex::passhash::hashPasswordWithSalt(
             vorbex::passhash::Password(std::span(
                 reinterpret_cast<const std::uint8_t*>(password.data()), password.size())),
             *vorbex::passhash::Cost::from(cost), kSalt).value() +
         "\n";
}

class RandomDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto& reason = whyNoPrivateDevice()) GTEST_SKIP() << *reason;
  }
  Scratch scratch_;
};

// ---------------------------------------------------------------------------
// Devices that are missing, empty, short or unreadable

struct DeviceCase {
  std::string name;
  Stage stage;
  std::vector<std::string> args;
  std::string status;
  std::string out;
  std::string err;
};

class DeviceFault : public RandomDeviceTest,
                    public testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceFault, GivesTheErrorLineAndNoHash) {
  const DeviceCase& c = GetParam();
  DeviceRun run(scratch_, c.stage, c.args);
  ASSERT_FALSE(run.setupFailure()) << *run.setupFailure();
  const Outcome outcome = run.finish(Clock::now() + kRunLimit);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Fault, DeviceFault,
    testing::Values(
        DeviceCase{"Missing",
                   missing(),
                   {"-cost=4", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: open /dev/urandom: no such file or directory\n"},
        DeviceCase{"Empty",
                   file(""),
                   {"-cost=4", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: EOF\n"},
        DeviceCase{"FifteenBytes",
                   file(bytesOf(kSalt).substr(0, 15)),
                   {"-cost=4", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: unexpected EOF\n"},
        DeviceCase{"Directory",
                   directory(),
                   {"-cost=4", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: read /dev/urandom: is a directory\n"},
        DeviceCase{"UnreadableToTheUser",
                   asNobody(file(bytesOf(kSalt), kOwnerOnly)),
                   {"-cost=4", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: open /dev/urandom: permission denied\n"},
        // A cost out of range is settled before the device is opened.
        DeviceCase{"CostOutOfRangeWithDeviceMissing",
                   missing(),
                   {"-cost=32", "pw"},
                   exitedWith(1),
                   "",
                   "Error generating hash: bcrypt: cost 32 is outside allowed range (4,31)\n"},
        // The controls: the same stand-ins work when they hold enough bytes,
        // and the salt is the device's first sixteen.
        DeviceCase{"SixteenBytes",
                   file(bytesOf(kSalt)),
                   {"-cost=4", "pw"},
                   exitedWith(0),
                   hashLine("pw", 4),
                   ""},
        DeviceCase{"ReadableToTheUserAndLonger",
                   asNobody(file(bytesOf(kSalt) + std::string(24, 'x'))),
                   {"-cost=4", "pw"},
                   exitedWith(0),
                   hashLine("pw", 4),
                   ""}),
    vorbex::testing::caseName);

// ---------------------------------------------------------------------------
// What a run that waits for its device looks like from outside

// Polls until `done` holds, the run ends, or a few seconds pass; says
// whether `done` held.
template <typename Check>
bool waitFor(DeviceRun& run, Check done) {
  for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && run.running();
       std::this_thread::sleep_for(2ms)) {
    if (done()) return true;
  }
  return false;
}

// The state letter of the process's main thread, as /proc/PID/stat gives it.
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Whether the process's main thread sleeps in a read or in a wait for input:
// the calls its wait for the device is made of. Anywhere else, say between
// the open of the device and the move of its descriptor, it is not settled.
bool waitsForInput(pid_t pid) {
  if (stateOf(pid) != 'S') return false;
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(syscall >> number)) return false;
  return number == SYS_read || number == SYS_ppoll
#ifdef SYS_poll
         || number == SYS_poll
#endif
      ;
}

// Whether descriptor `fd` of process `pid` is the file that `file` is.
bool sameFile(pid_t pid, int fd, const struct stat& file) {
  struct stat seen = {};
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return ::stat(path.c_str(), &seen) == 0 && seen.st_dev == file.st_dev &&
         seen.st_ino == file.st_ino;
}

// Where the run's standard streams start closed, the random device must
// still open above them: a line meant for a standard stream must never reach
// it. The descriptors are looked at once the run sleeps in its wait for the
// silent device, after the open and any move of the descriptor are done.
struct DescriptorCase {
  std::string name;
  Streams streams;
};

class DeviceDescriptor : public RandomDeviceTest,
                         public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DeviceDescriptor, IsNeverAStandardOne) {
  // The emulator keeps descriptors of its own in the same table.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  DeviceRun run(scratch_, fifo(), {"-cost=4", "pw"}, GetParam().streams);
  ASSERT_FALSE(run.setupFailure()) << *run.setupFailure();
  struct stat device = {};
  if (::fstat(run.fifo(), &device) != 0) failSystemCall("fstat the FIFO");

  ASSERT_TRUE(waitFor(run, [&] { return waitsForInput(run.pid()); }))
      << "the run never waited for its device";
  bool open = false;
  for (int fd = 3; fd < 64 && !open; ++fd) open = sameFile(run.pid(), fd, device);
  EXPECT_TRUE(open) << "the run waits, but not with the device open above descriptor 2";
  for (int fd = 0; fd < 3; ++fd) EXPECT_FALSE(sameFile(run.pid(), fd, device)) << "descriptor " << fd;
}

INSTANTIATE_TEST_SUITE_P(
    Fault, DeviceDescriptor,
    testing::Values(
        DescriptorCase{"AllStreamsClosed", {.inClosed = true, .outClosed = true, .errClosed = true}},
        DescriptorCase{"InputClosed", {.inClosed = true}},
        DescriptorCase{"OutputClosed", {.outClosed = true}},
        DescriptorCase{"ErrorClosed", {.errClosed = true}},
        DescriptorCase{"OutputAndErrorClosed", {.outClosed = true, .errClosed = true}}),
    vorbex::testing::caseName);

// How long the pending timed wait of another thread of `pid` than its main
// one has left, as the kernel holds it: the warning timer's, once the run
// waits for its device. Nothing while no thread waits with a time limit.
std::optional<std::chrono::nanoseconds> pendingTimedWait(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& task : fs::directory_iterator(proc + "/task", error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    std::array<unsigned long long, 6> args{};
    if (!(syscall >> number)) continue;
    for (auto& arg : args) syscall >> std::hex >> arg;
    if (!syscall) continue;

    clockid_t clock;
    bool absolute;
    unsigned long long at;  // the address of the time in the run's memory
    bool wide = sizeof(long) == 8;  // the time's two fields are 64-bit
    if (number == SYS_futex
#ifdef SYS_futex_time64
        || number == SYS_futex_time64
#endif
    ) {
#ifdef SYS_futex_time64
      wide = wide || number == SYS_futex_time64;
#endif
      const auto op = static_cast<int>(args[1]);
      const int command = op & FUTEX_CMD_MASK;
      if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET) continue;
      absolute = command == FUTEX_WAIT_BITSET;
      clock = (op & FUTEX_CLOCK_REALTIME) != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC;
      at = args[3];
    } else if (number == SYS_clock_nanosleep
#ifdef SYS_clock_nanosleep_time64
               || number == SYS_clock_nanosleep_time64
#endif
    ) {
#ifdef SYS_clock_nanosleep_time64
      wide = wide || number == SYS_clock_nanosleep_time64;
#endif
      clock = static_cast<clockid_t>(args[0]);
      absolute = (args[1] & TIMER_ABSTIME) != 0;
      at = args[2];
    } else {
      continue;
    }
    if (at == 0) continue;  // no time limit

    UniqueFd memory(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    std::int64_t seconds;
    std::int64_t nanoseconds;
    if (wide) {
      std::array<std::int64_t, 2> time;
      if (::pread(memory.get(), time.data(), sizeof time, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(sizeof time))
        continue;
      seconds = time[0];
      nanoseconds = time[1];
    } else {
      std::array<std::int32_t, 2> time;
      if (::pread(memory.get(), time.data(), sizeof time, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(sizeof time))
        continue;
      seconds = time[0];
      nanoseconds = time[1];
    }
    std::chrono::nanoseconds left = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    if (absolute) {
      timespec now = {};
      ::clock_gettime(clock, &now);
      left -= std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    return left;
  }
  return std::nullopt;
}

// The tool's own reader of /dev/urandom warns a minute after its wait began:
// seen while the run waits for a silent device, its timer is due in 60 s less
// at most the time since the run was started.
TEST_F(RandomDeviceTest, WarningIsDueAMinuteAfterTheWaitBegan) {
  // The emulator's threads, not the tool's, are what /proc describes.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  const auto started = Clock::now();
  DeviceRun run(scratch_, fifo(), {"-cost=4", "pw"});
  ASSERT_FALSE(run.setupFailure()) << *run.setupFailure();
  std::optional<std::chrono::nanoseconds> due;
  ASSERT_TRUE(waitFor(run, [&] { return (due = pendingTimedWait(run.pid())).has_value(); }))
      << "the waiting run has no timer pending";
  const auto since = Clock::now() - started;
  EXPECT_LE(*due, 60s);
  EXPECT_GE(*due + since, 60s) << "due in " << std::chrono::duration<double>(*due).count()
                               << " s, " << std::chrono::duration<double>(since).count()
                               << " s after the start";
}

// ---------------------------------------------------------------------------
// A device that is slow to deliver

// A few bytes at a time are read on until the salt is whole.
TEST_F(RandomDeviceTest, TrickleFillsTheWholeSalt) {
  DeviceRun run(scratch_, fifo(), {"-cost=4", "pw"});
  ASSERT_FALSE(run.setupFailure()) << *run.setupFailure();
  for (std::size_t at = 0; at < kSalt.size(); at += 3) {
    std::this_thread::sleep_for(20ms);
    run.feed(std::span(kSalt).subspan(at, std::min<std::size_t>(3, kSalt.size() - at)));
  }
  const Outcome outcome = run.finish(Clock::now() + kRunLimit);
  EXPECT_EQ(outcome.status, exitedWith(0));
  EXPECT_EQ(outcome.out, hashLine("pw", 4));
  EXPECT_EQ(outcome.err, "");
}

// A device that stays silent past the 60-second mark: one warning line, and
// the hash as soon as the bytes come. The same for a FIFO that no writer has
// opened, whose open would wait as long. Both runs wait side by side, so the
// minute is spent once; CTest labels it slow.
class RandomDeviceSilent : public RandomDeviceTest {};

TEST_F(RandomDeviceSilent, WarnsOnceThenHashesWhenBytesCome) {
  struct Silent {
    const char* name;
    Stage stage;
  };
  const Silent kinds[] = {{"a silent device", fifo()},
                          {"a FIFO without a writer", fifoWithoutWriter()}};
  Scratch scratches[std::size(kinds)];  // a device of its own for each
  const auto start = Clock::now();
  std::vector<std::unique_ptr<DeviceRun>> runs;
  for (const Silent& kind : kinds) {
    runs.push_back(std::make_unique<DeviceRun>(scratches[runs.size()], kind.stage,
                                               std::vector<std::string>{"-cost=4", "pw"}));
    ASSERT_FALSE(runs.back()->setupFailure()) << kind.name << ": " << *runs.back()->setupFailure();
  }

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    DeviceRun& run = *runs[i];
    const bool warned =
        run.collectUntil([&] { return run.err().size() >= kWarning.size(); }, start + 75s);
    const auto warnedAfter = Clock::now() - start;
    ASSERT_TRUE(warned) << "no warning after 75 s; stderr: " << run.err();
    EXPECT_EQ(run.err(), kWarning);
    EXPECT_GE(std::chrono::duration<double>(warnedAfter).count(), 60.0) << "seconds before the warning";
  }

  // Some seconds more of silence: no second warning, no output, no exit.
  const auto quietUntil = Clock::now() + 2s;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    DeviceRun& run = *runs[i];
    run.collectUntil([] { return false; }, quietUntil);
    EXPECT_EQ(run.err(), kWarning);
    EXPECT_EQ(run.out(), "");
  }

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    DeviceRun& run = *runs[i];
    run.feed(kSalt);
    const Outcome outcome = run.finish(Clock::now() + kRunLimit);
    EXPECT_EQ(outcome.status, exitedWith(0));
    EXPECT_EQ(outcome.out, hashLine("pw", 4));
    EXPECT_EQ(outcome.err, kWarning);
  }
}

}  // namespace
