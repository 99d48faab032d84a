// Runs of the built vorbex binary, seen from outside: what reaches standard
// output and standard error, and how the process ends.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "passhash/bcrypt.h"
#include "passhash/radix64.h"
#include "child_process.h"
#include "sysio/error_text.h"
#include "emulator.h"
#include "sanitizer.h"
#include "kernel_offers.h"
#include "sysio/unique_fd.h"
#include "tool_run.h"

namespace {

using namespace std::chrono_literals;
using vorbex::sysio::describeErrno;
using vorbex::sysio::UniqueFd;
using vorbex::testing::becomeUser;
using vorbex::testing::capturedStream;
using vorbex::testing::caseName;
using vorbex::testing::emulatorInUse;
using vorbex::testing::ExecLine;
using vorbex::testing::exitedWith;
using vorbex::testing::failSystemCall;
using vorbex::testing::killedBy;
using vorbex::testing::kNobody;
using vorbex::testing::Outcome;
using vorbex::testing::PrintTo;
using vorbex::testing::setStandardStreams;
using vorbex::testing::StreamEnds;
using vorbex::testing::ToolRun;

constexpr const char* kBinary = VORBEX_BINARY;

// What a help request prints, and what follows every rejection message.
constexpr std::string_view kUsage =
    "  -cost int\n"
    "    \tbcrypt cost (default 12)\n"
    "  -version\n"
    "    \tprint version and exit\n"
    "  <password>\n";
static_assert(kUsage.size() == 94);


// ---------------------------------------------------------------------------
// Starting the binary

// Where one of the child's output streams goes.
enum class Sink {
  Capture,      // a pipe that the test reads to its end
  ClosedPipe,   // a pipe whose read end is closed before the child starts
  DevFull,      // /dev/full: every write fails with ENOSPC
  Closed,       // no open descriptor at all
  FailedClose,  // a pipe that the test reads, whose close fails with EIO
  FullNonBlocking,  // a pipe made non-blocking and filled to the brim with "x"
  SizeLimited,  // a file under a file-size limit shorter than any result line
};

// The file-size limit of Sink::SizeLimited, in bytes.
constexpr rlim_t kSizeLimit = 30;

// How the child finds SIGPIPE when the tool starts; both survive the exec.
enum class PipeSignal { Default, Ignored, Blocked };

struct Launch {
  std::vector<std::string> args;  // after argv[0]; any bytes but NUL
  std::string argv0 = "vorbex";
  Sink out = Sink::Capture;
  Sink err = Sink::Capture;
  bool inClosed = false;  // standard input closed rather than /dev/null
  PipeSignal pipeSignal = PipeSignal::Default;
  bool coresAllowed = false;   // start with an unlimited core size limit
  std::optional<uid_t> user{};  // run as this user (the test must be root)
  std::string folder{};        // working folder, when not the test's own
  // Resource limits to start under, as a shell's ulimit sets them.
  std::vector<std::pair<int, rlim_t>> limits{};
  // How long the test leaves the captured streams unread, and whether it
  // then closes them instead of reading them.
  std::chrono::milliseconds readerAsleep{0};
  bool readerLeaves = false;
};

StreamEnds openSink(Sink sink) {
  StreamEnds ends;
  if (sink == Sink::Closed) return ends;
  if (sink == Sink::DevFull) {
    ends.child.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!ends.child.valid()) failSystemCall("open /dev/full");
    return ends;
  }
  if (sink == Sink::SizeLimited) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) failSystemCall("tmpfile");
    ends.child.reset(::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0));
    std::fclose(file);
    if (!ends.child.valid()) failSystemCall("fcntl");
    return ends;
  }
  ends = capturedStream();
  if (sink == Sink::ClosedPipe) ends.reader.reset();  // no reader is left
  if (sink == Sink::FullNonBlocking) {
    // The flag belongs to the pipe's open file, which the child shares.
    if (::fcntl(ends.child.get(), F_SETFL, O_NONBLOCK) != 0) failSystemCall("fcntl");
    const std::string filler(4096, 'x');
    while (::write(ends.child.get(), filler.data(), filler.size()) > 0) {
    }
    if (errno != EAGAIN) failSystemCall("filling a pipe");
  }
  return ends;
}

// A seccomp filter under which close(1) fails with EIO and every other call
// goes through: an output whose last buffered data a file system could only
// find unwritable at the close. The tool makes only its own architecture's
// calls, so the filter needs no check of the architecture.
class FailingCloseOfStdout {
 public:
  FailingCloseOfStdout() {
    constexpr std::uint32_t kLowWord =
        offsetof(seccomp_data, args[0]) + (std::endian::native == std::endian::big ? 4 : 0);
    filter_ = {{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLowWord),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    program_ = {static_cast<unsigned short>(filter_.size()), filter_.data()};
  }

  // In the forked child, async-signal-safe; the filter survives the exec.
  bool install() const noexcept {
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_, 0, 0) == 0;
  }

 private:
  std::array<sock_filter, 6> filter_;
  sock_fprog program_;
};

// Starts one run of the binary, set up as `launch` says.
ToolRun start(const Launch& launch) {
  UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.valid()) failSystemCall("open /dev/null");
  StreamEnds out = openSink(launch.out);
  StreamEnds err = openSink(launch.err);

  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> words;
  words.push_back(launch.argv0);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  ExecLine line(kBinary, words);
  char* envp[] = {nullptr};
  struct sigaction action = {};
  action.sa_handler = launch.pipeSignal == PipeSignal::Ignored ? SIG_IGN : SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  const int maskHow = launch.pipeSignal == PipeSignal::Blocked ? SIG_BLOCK : SIG_UNBLOCK;
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  const std::array<int, 3> sources = {launch.inClosed ? -1 : in.get(), out.child.get(),
                                      err.child.get()};
  std::vector<std::pair<int, rlimit>> limits;
  for (const auto& [resource, value] : launch.limits) limits.push_back({resource, {value, value}});
  const FailingCloseOfStdout failingClose;
  const bool closeFails = launch.out == Sink::FailedClose;

  return ToolRun::start(
      [&] {
        if (!setStandardStreams(sources)) ::_exit(126);
        if (launch.coresAllowed && ::setrlimit(RLIMIT_CORE, &unlimited) != 0) ::_exit(126);
        if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0) ::_exit(126);
        if (launch.user && !becomeUser(*launch.user)) ::_exit(126);
        for (const auto& [resource, limit] : limits)
          if (::setrlimit(resource, &limit) != 0) ::_exit(126);
        ::sigaction(SIGPIPE, &action, nullptr);
        ::sigprocmask(maskHow, &pipeOnly, nullptr);
        if (closeFails && !failingClose.install()) ::_exit(126);
        line.exec(envp);
      },
      std::move(out), std::move(err));
}

Outcome run(const Launch& launch) {
  ToolRun tool = start(launch);
  std::this_thread::sleep_for(launch.readerAsleep);
  if (launch.readerLeaves) tool.closeReaders();
  return tool.finish();
}
Outcome run(std::vector<std::string> args) { return run(Launch{.args = std::move(args)}); }

// ---------------------------------------------------------------------------
// The hash line

// Whether `line` is a hash line of `password` at `cost`: the form first, then
// the same text recomputed from the salt that the line carries, which holds
// only when the tool hashed the password byte for byte.
testing::AssertionResult isHashLineOf(std::string_view line, std::string_view password,
                                      int cost) {
  const std::string costDigits = (cost < 10 ? "0" : "") + std::to_string(cost);
  const std::regex form("\\$2a\\$" + costDigits + "\\$[./A-Za-z0-9]{53}\n");
  if (!std::regex_match(line.begin(), line.end(), form))
    return testing::AssertionFailure() << "not a hash line at cost " << cost;

  const auto saltBytes = vorbex::passhash::decodeRadix64(line.substr(7, 22));
  if (!saltBytes || saltBytes->size() != vorbex::passhash::kSaltBytes)
    return testing::AssertionFailure() << "the salt does not decode to 16 bytes";
  vorbex::passhash::Salt salt;
  std::copy(saltBytes->begin(), saltBytes->end(), salt.begin());

  const std::string expected =
      vorbex::passhash::hashPasswordWithSalt(
          vorbex::passhash::Password(std::span(
              reinterpret_cast<const std::uint8_t*>(password.data()), password.size())),
          *vorbex::passhash::Cost::from(cost), salt).value() +
      "\n";
  if (line != expected)
    return testing::AssertionFailure()
           << "the same salt gives " << expected << " for the expected password";
  return testing::AssertionSuccess();
}

struct HashCase {
  std::string name;
  std::vector<std::string> args;
  std::string password;  // what must have been hashed
  int cost;              // and at which cost
};

class HashLine : public testing::TestWithParam<HashCase> {};

TEST_P(HashLine, IsTheHashOfTheFirstPositional) {
  const HashCase& c = GetParam();
  const Outcome outcome = run(c.args);
  EXPECT_EQ(outcome.status, exitedWith(0));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(isHashLineOf(outcome.out, c.password, c.cost)) << "stdout: " << outcome.out;
}

std::string hundredBytes() {
  std::string text;
  while (text.size() < 100) text += "0123456789";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, HashLine,
    testing::Values(
        HashCase{"Plain", {"-cost=4", "hunter2"}, "hunter2", 4},
        HashCase{"Blanks", {"-cost=4", " two  words "}, " two  words ", 4},
        HashCase{"NonAscii", {"-cost=4", "p\xc3\xa4ssw\xc3\xb6rd"}, "p\xc3\xa4ssw\xc3\xb6rd", 4},
        HashCase{"InvalidUtf8", {"-cost=4", "\xff\xfe"}, "\xff\xfe", 4},
        HashCase{"HundredBytes", {"-cost=4", hundredBytes()}, hundredBytes(), 4},
        HashCase{"EmptyArgument", {"-cost=4", ""}, "", 4},
        HashCase{"NoPositional", {"-cost=4"}, "", 4},
        HashCase{"FirstOfSeveral", {"-cost=4", "first", "second", "third"}, "first", 4},
        HashCase{"DashPasswordAfterDoubleDash", {"-cost=4", "--", "-dash-password"},
                 "-dash-password", 4},
        HashCase{"VersionFalse", {"-version=false", "-cost=4", "pw"}, "pw", 4},
        HashCase{"CostBelowFourMeansTen", {"-cost=3", "pw"}, "pw", 10},
        // The default cost itself is the point here, so these two run at 12.
        HashCase{"NoArguments", {}, "", 12},
        HashCase{"OptionAfterPasswordIsPositional", {"pw", "-version"}, "pw", 12}),
    caseName);

TEST(MainFlowHashLine, SaltIsFreshInEveryRun) {
  const Outcome first = run({"-cost=4", "same"});
  const Outcome second = run({"-cost=4", "same"});
  ASSERT_TRUE(isHashLineOf(first.out, "same", 4));
  ASSERT_TRUE(isHashLineOf(second.out, "same", 4));
  EXPECT_NE(first.out, second.out);
}

// ---------------------------------------------------------------------------
// The version line

struct VersionCase {
  std::string name;
  std::vector<std::string> args;
  std::string argv0 = "vorbex";
};

// The machine as its kernel names it to a process of this build: the 32-bit
// name for a 32-bit build on a 64-bit kernel, the emulated processor under
// qemu-user.
std::string machineOfThisTest() {
  if constexpr (sizeof(void*) == 4) {
    // A 64-bit kernel names itself to 32-bit programs only under this
    // personality; the switch lasts as long as the test, which needs no other.
    const int current = ::personality(0xffffffff);
    if (current != -1) ::personality(static_cast<unsigned long>(current) | PER_LINUX32);
  }
  utsname names{};
  if (::uname(&names) != 0) failSystemCall("uname");
  return names.machine;
}

// The platform that users of the machine that runs the test must see in the
// version line, in the names of the Go toolchain that the line follows:
// "linux/amd64" on x86_64. Nothing for a machine this table does not know.
std::optional<std::string> platformOfThisMachine() {
  utsname names{};
  if (::uname(&names) != 0) failSystemCall("uname");
  if (std::string_view(names.sysname) != "Linux") return std::nullopt;
  const std::string machine = machineOfThisTest();
  const bool little = std::endian::native == std::endian::little;
  struct Name {
    std::string_view machine;
    std::string_view platform;
  };
  const Name kNames[] = {
      {"x86_64", "amd64"},       {"i386", "386"},         {"i486", "386"},
      {"i586", "386"},           {"i686", "386"},         {"aarch64", "arm64"},
      {"armv5tel", "arm"},       {"armv6l", "arm"},       {"armv7l", "arm"},
      {"armv8l", "arm"},         {"riscv64", "riscv64"},  {"ppc64le", "ppc64le"},
      {"ppc64", "ppc64"},        {"s390x", "s390x"},      {"loongarch64", "loong64"},
      {"mips64", little ? "mips64le" : "mips64"},
  };
  for (const Name& name : kNames)
    if (name.machine == machine) return "linux/" + std::string(name.platform);
  return std::nullopt;
}

class VersionLine : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionLine, IsPrintedAlone) {
  const VersionCase& c = GetParam();
  const Outcome outcome = run({.args = c.args, .argv0 = c.argv0});
  EXPECT_EQ(outcome.status, exitedWith(0));
  EXPECT_EQ(outcome.err, "");
  const std::optional<std::string> platform = platformOfThisMachine();
  if (!platform) GTEST_SKIP() << "the test has no name for machine " << machineOfThisTest();
  const std::string head = "vorbex " + *platform + " version ";
  const std::regex stamp("[0-9a-f]{7}\\.[0-9]{8}\\.[0-9]{6}\n");
  EXPECT_TRUE(outcome.out.starts_with(head) &&
              std::regex_match(outcome.out.begin() + static_cast<std::ptrdiff_t>(head.size()),
                               outcome.out.end(), stamp))
      << "expected " << head << "and a version stamp; stdout: " << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, VersionLine,
    testing::Values(VersionCase{"Alone", {"-version"}},
                    VersionCase{"WithPassword", {"-version", "pw"}},
                    // 40 would fail hashing: the version line never gets there.
                    VersionCase{"WithCostOutOfRange", {"-cost", "40", "-version"}},
                    VersionCase{"UnderAnotherName", {"-version"}, "something-else"}),
    caseName);

// ---------------------------------------------------------------------------
// Help requests and rejected command lines

struct HelpCase {
  std::string name;
  std::vector<std::string> args;
};

class HelpRequest : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpRequest, PrintsOnlyTheUsage) {
  const Outcome outcome = run(GetParam().args);
  EXPECT_EQ(outcome.status, exitedWith(0));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, kUsage);
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, HelpRequest,
    testing::Values(HelpCase{"H", {"-h"}}, HelpCase{"Help", {"-help"}},
                    HelpCase{"DoubleDashHelp", {"--help"}},
                    HelpCase{"AfterVersion", {"-version", "-h"}},
                    HelpCase{"BeforeVersion", {"-h", "-version"}},
                    // The listing shows the default, not what the line set.
                    HelpCase{"AfterCostSet", {"-cost=5", "-h"}},
                    // The parse stops at the help request.
                    HelpCase{"BeforeBadValue", {"-h", "-cost=x"}}),
    caseName);

struct RejectCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // the line before the usage, without its newline
};

class RejectedCommandLine : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedCommandLine, PrintsMessageAndUsage) {
  const RejectCase& c = GetParam();
  const Outcome outcome = run(c.args);
  EXPECT_EQ(outcome.status, exitedWith(2));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.message + "\n" + std::string(kUsage));
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, RejectedCommandLine,
    testing::Values(
        RejectCase{"UndefinedName", {"-bogus"}, "flag provided but not defined: -bogus"},
        RejectCase{"CostWithoutValue", {"-cost"}, "flag needs an argument: -cost"},
        RejectCase{"CostNotANumber", {"-cost=x"}, "invalid value \"x\" for flag -cost: parse error"},
        RejectCase{"CostOutOfInt64",
                   {"-cost=9223372036854775808", "pw"},
                   "invalid value \"9223372036854775808\" for flag -cost: value out of range"},
        RejectCase{"VersionNotABoolean",
                   {"-version=yes"},
                   "invalid boolean value \"yes\" for -version: parse error"},
        RejectCase{"ThreeDashes", {"---help"}, "bad flag syntax: ---help"},
        RejectCase{"NoName", {"-=5"}, "bad flag syntax: -=5"},
        // The message must stay one line whatever bytes the value holds.
        RejectCase{"ValueWithNewlineAndBadByte",
                   {"-cost=\n\xff"},
                   "invalid value \"\\n\\xff\" for flag -cost: parse error"},
        // A version request does not outrank a bad cost.
        RejectCase{"VersionWithBadCost",
                   {"-version", "-cost", "x"},
                   "invalid value \"x\" for flag -cost: parse error"},
        RejectCase{"BadValueBeforeHelp",
                   {"-cost=x", "-h"},
                   "invalid value \"x\" for flag -cost: parse error"}),
    caseName);

// ---------------------------------------------------------------------------
// Hashing errors

struct HashErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string line;
};

class HashError : public testing::TestWithParam<HashErrorCase> {};

TEST_P(HashError, PrintsTheErrorLine) {
  const HashErrorCase& c = GetParam();
  const Outcome outcome = run(c.args);
  EXPECT_EQ(outcome.status, exitedWith(1));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, HashError,
    testing::Values(
        HashErrorCase{"NoPassword",
                      {"-cost=32"},
                      "Error generating hash: bcrypt: cost 32 is outside allowed range (4,31)\n"},
        HashErrorCase{"WithPassword",
                      {"-cost=32", "pw"},
                      "Error generating hash: bcrypt: cost 32 is outside allowed range (4,31)\n"},
        HashErrorCase{"LargestInt64",
                      {"-cost=9223372036854775807"},
                      "Error generating hash: bcrypt: cost 9223372036854775807 is outside "
                      "allowed range (4,31)\n"}),
    caseName);

// ---------------------------------------------------------------------------
// Output streams that fail

enum class Stream { Out, Err };

struct PipeCase {
  std::string name;
  std::vector<std::string> args;
  Stream closed;  // the stream that the run writes to
  PipeSignal pipeSignal;
};

class BrokenPipe : public testing::TestWithParam<PipeCase> {};

// The tool must die like any filter whose reader has gone, even when its
// parent started it with SIGPIPE ignored or blocked.
TEST_P(BrokenPipe, EndsTheRunBySigpipe) {
  const PipeCase& c = GetParam();
  Launch launch{.args = c.args, .pipeSignal = c.pipeSignal};
  (c.closed == Stream::Out ? launch.out : launch.err) = Sink::ClosedPipe;
  EXPECT_EQ(run(launch).status, killedBy(SIGPIPE));
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, BrokenPipe,
    testing::Values(
        PipeCase{"HashLine", {"-cost=4", "pw"}, Stream::Out, PipeSignal::Default},
        PipeCase{"HashLineSignalIgnored", {"-cost=4", "pw"}, Stream::Out, PipeSignal::Ignored},
        PipeCase{"HashLineSignalBlocked", {"-cost=4", "pw"}, Stream::Out, PipeSignal::Blocked},
        PipeCase{"VersionLineSignalIgnored", {"-version"}, Stream::Out, PipeSignal::Ignored},
        PipeCase{"Usage", {"-h"}, Stream::Err, PipeSignal::Default},
        PipeCase{"UsageSignalIgnored", {"-h"}, Stream::Err, PipeSignal::Ignored},
        PipeCase{"RejectionSignalBlocked", {"-bogus"}, Stream::Err, PipeSignal::Blocked},
        PipeCase{"HashErrorSignalIgnored", {"-cost=32"}, Stream::Err, PipeSignal::Ignored}),
    caseName);

// A result line that did not reach standard output is a failed run, whatever
// the reason; the reason is the system's own text.
struct LostResultCase {
  std::string name;
  std::vector<std::string> args;
  Sink out;
  std::string message;
};

class LostResult : public testing::TestWithParam<LostResultCase> {};

TEST_P(LostResult, FailsTheRunWithTheReason) {
  const LostResultCase& c = GetParam();
  // qemu-user takes no seccomp filter from its guest.
  if (c.out == Sink::FailedClose)
    if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  Launch launch{.args = c.args, .out = c.out};
  if (c.out == Sink::SizeLimited) launch.limits = {{RLIMIT_FSIZE, kSizeLimit}};
  const Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, exitedWith(1));
  EXPECT_EQ(outcome.err, c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, LostResult,
    testing::Values(
        LostResultCase{"HashLineDiskFull", {"-cost=4", "pw"}, Sink::DevFull,
                       "Error writing hash: " + describeErrno(ENOSPC)},
        LostResultCase{"HashLineOutputClosed", {"-cost=4", "pw"}, Sink::Closed,
                       "Error writing hash: " + describeErrno(EBADF)},
        LostResultCase{"VersionLineDiskFull", {"-version"}, Sink::DevFull,
                       "Error writing version: " + describeErrno(ENOSPC)},
        LostResultCase{"VersionLineOutputClosed", {"-version"}, Sink::Closed,
                       "Error writing version: " + describeErrno(EBADF)},
        LostResultCase{"HashLinePastFileSizeLimit", {"-cost=4", "pw"}, Sink::SizeLimited,
                       "Error writing hash: " + describeErrno(EFBIG)},
        LostResultCase{"VersionLinePastFileSizeLimit", {"-version"}, Sink::SizeLimited,
                       "Error writing version: " + describeErrno(EFBIG)},
        // The line was handed over whole; only the close tells that it is lost.
        LostResultCase{"HashLineCloseFails", {"-cost=4", "pw"}, Sink::FailedClose,
                       "Error writing hash: " + describeErrno(EIO)},
        LostResultCase{"VersionLineCloseFails", {"-version"}, Sink::FailedClose,
                       "Error writing version: " + describeErrno(EIO)}),
    caseName);

// A stream that someone made non-blocking, whose reader is behind: the run
// waits for room and every line arrives whole after what the pipe held, or,
// when the reader goes away instead, ends by SIGPIPE as on any pipe.
struct SlowReaderCase {
  std::string name;
  std::vector<std::string> args;
  Stream slow;
  bool readerLeaves;
  std::string status;
  std::string lines;  // what follows the pipe's filler; "" for a hash line of "pw"
};

class SlowReader : public testing::TestWithParam<SlowReaderCase> {};

TEST_P(SlowReader, GetsEveryLineWhole) {
  const SlowReaderCase& c = GetParam();
  Launch launch{.args = c.args, .readerAsleep = 300ms, .readerLeaves = c.readerLeaves};
  (c.slow == Stream::Out ? launch.out : launch.err) = Sink::FullNonBlocking;
  const Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, c.status);
  if (c.readerLeaves) return;
  const std::string& text = c.slow == Stream::Out ? outcome.out : outcome.err;
  const std::string lines = text.substr(std::min(text.find_first_not_of('x'), text.size()));
  if (c.lines.empty())
    EXPECT_TRUE(isHashLineOf(lines, "pw", 4)) << lines;
  else if (c.lines == "vorbex ")  // a version line, whose words VersionLine pins
    EXPECT_TRUE(std::regex_match(
        lines, std::regex("vorbex linux/[a-z0-9]+ version [0-9a-f]{7}\\.[0-9]{8}\\.[0-9]{6}\n")))
        << lines;
  else
    EXPECT_EQ(lines, c.lines);
}

// What /proc/PID/stat says of process `pid`: the state of its main thread,
// its number of threads and the processor time that all of them have used.
struct ProcessStat {
  char state = '?';
  long threads = 0;
  std::chrono::milliseconds cpuTime{0};
};

ProcessStat processStat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  // The fields after the command's closing parenthesis start at the third,
  // the state; utime and stime are the 14th and 15th, in clock ticks, and
  // num_threads the 20th.
  std::istringstream fields(text.substr(close + 2));
  ProcessStat seen;
  fields >> seen.state;
  std::string field;
  for (int i = 4; i < 14; ++i) fields >> field;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  for (int i = 16; i < 20; ++i) fields >> field;
  fields >> seen.threads;
  seen.cpuTime = std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
  return seen;
}

// While the reader is behind, the run waits for room without using the
// processor.
TEST_P(SlowReader, WaitsWithoutSpinning) {
  if (const auto emulator = emulatorInUse())
    GTEST_SKIP() << *emulator << " spends processor time of its own";
  const SlowReaderCase& c = GetParam();
  Launch launch{.args = c.args};
  (c.slow == Stream::Out ? launch.out : launch.err) = Sink::FullNonBlocking;
  ToolRun tool = start(launch);
  // However loaded the machine, measure only once the run waits for room:
  // its hash's thread has ended, and its one thread sleeps with its
  // processor time standing still (a run that spins never gets there).
  auto waiting = [](const ProcessStat& a, const ProcessStat& b) {
    return a.state == 'S' && b.state == 'S' && a.threads == 1 && b.threads == 1 &&
           a.cpuTime == b.cpuTime;
  };
  ProcessStat before = processStat(tool.pid());
  bool settled = false;
  for (const auto deadline = vorbex::testing::Clock::now() + 60s;
       !settled && vorbex::testing::Clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    const ProcessStat now = processStat(tool.pid());
    settled = waiting(before, now);
    before = now;
  }
  ASSERT_TRUE(settled) << "the run never settled down to wait";
  std::this_thread::sleep_for(200ms);
  const auto used = processStat(tool.pid()).cpuTime - before.cpuTime;
  if (c.readerLeaves) tool.closeReaders();
  EXPECT_EQ(tool.finish().status, c.status);
  EXPECT_LT(used, 20ms) << "of processor time over a 200 ms wait";
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, SlowReader,
    testing::Values(
        SlowReaderCase{"HashLine", {"-cost=4", "pw"}, Stream::Out, false, exitedWith(0), ""},
        SlowReaderCase{"VersionLine", {"-version"}, Stream::Out, false, exitedWith(0),
                       "vorbex "},
        SlowReaderCase{"Rejection", {"-bogus"}, Stream::Err, false, exitedWith(2),
                       "flag provided but not defined: -bogus\n" + std::string(kUsage)},
        SlowReaderCase{"HashError", {"-cost=32"}, Stream::Err, false, exitedWith(1),
                       "Error generating hash: bcrypt: cost 32 is outside allowed range (4,31)\n"},
        SlowReaderCase{"HashLineReaderLeaves", {"-cost=4", "pw"}, Stream::Out, true,
                       killedBy(SIGPIPE), ""},
        SlowReaderCase{"UsageReaderLeaves", {"-h"}, Stream::Err, true, killedBy(SIGPIPE), ""}),
    caseName);

// Standard error that takes nothing, and a closed standard input, change
// nothing: the message has nowhere to go, and the run ends as it would have.
struct QuietCase {
  std::string name;
  std::vector<std::string> args;
  Sink err;
  bool inClosed;
  int exitCode;
  bool printsHash;  // of "pw" at cost 4, else nothing on standard output
};

class UnwritableErrorStream : public testing::TestWithParam<QuietCase> {};

TEST_P(UnwritableErrorStream, LeavesTheRunAlone) {
  const QuietCase& c = GetParam();
  const Outcome outcome = run({.args = c.args, .err = c.err, .inClosed = c.inClosed});
  EXPECT_EQ(outcome.status, exitedWith(c.exitCode));
  if (c.printsHash)
    EXPECT_TRUE(isHashLineOf(outcome.out, "pw", 4)) << "stdout: " << outcome.out;
  else
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, UnwritableErrorStream,
    testing::Values(QuietCase{"HashLine", {"-cost=4", "pw"}, Sink::DevFull, false, 0, true},
                    // The random device must not take the place of a closed
                    // stream, or our lines could reach it.
                    QuietCase{"HashLineInputAndErrorClosed", {"-cost=4", "pw"}, Sink::Closed,
                              true, 0, true},
                    QuietCase{"Usage", {"-h"}, Sink::DevFull, false, 0, false},
                    QuietCase{"Rejection", {"-bogus"}, Sink::DevFull, false, 2, false},
                    QuietCase{"HashError", {"-cost=32"}, Sink::DevFull, false, 1, false}),
    caseName);

// ---------------------------------------------------------------------------
// The password in the process list

std::string readCmdline(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.valid()) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Polls the running child until `done` holds or it ends; false when it
// never held within a few seconds.
template <typename Check>
bool waitFor(ToolRun& child, Check done);

// Waits until the run hashes: its hash's thread has started, so its set-up
// is done. False when it never did within a few seconds.
bool waitForHash(ToolRun& child) {
  return waitFor(child, [&] {
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8)) >= 2;
    return false;
  });
}

template <typename Check>
bool waitFor(ToolRun& child, Check done) {
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline && child.running();
       std::this_thread::sleep_for(2ms)) {
    if (done()) return true;
  }
  return false;
}

// The command line that /proc shows once the child has exec'd and hidden its
// words: the program's name, then each word turned into as many zero bytes,
// so that not one byte of any of them is left.
std::string hiddenCommandLine(const Launch& launch) {
  std::string text = launch.argv0 + '\0';
  for (const std::string& word : launch.args) text += std::string(word.size(), '\0') + '\0';
  return text;
}

struct HiddenCase {
  std::string name;
  std::vector<std::string> args;
  // The stream left full, on which the run waits: the run is held where it
  // writes its one line, whatever path it took to it.
  Stream held;
};

class PasswordInProcessList : public testing::TestWithParam<HiddenCase> {};

// Every word of the command line is gone from the process list before the
// run does anything else, on every path: held at the hash line, at a
// version line, at the listing or at the message that rejects the command
// line, each byte of each word is blank.
TEST_P(PasswordInProcessList, IsBlankOnEveryPath) {
  // The process list shows the emulator's own copy of the command line,
  // which the tool cannot reach.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  const HiddenCase& c = GetParam();
  Launch launch{.args = c.args, .argv0 = "vorbex-hide"};
  (c.held == Stream::Out ? launch.out : launch.err) = Sink::FullNonBlocking;
  const std::string hidden = hiddenCommandLine(launch);

  ToolRun child = start(launch);
  std::string seen;
  EXPECT_TRUE(waitFor(child, [&] { return (seen = readCmdline(child.pid())) == hidden; }))
      << "last command line seen: " << testing::PrintToString(seen);
  EXPECT_TRUE(child.running()) << "the run ended before the check could tell";
  // The child's destructor kills it: its line is not needed.
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, PasswordInProcessList,
    testing::Values(HiddenCase{"HashLine", {"-cost=4", "quokka-zebra-7731"}, Stream::Out},
                    // A passphrase typed without quotes: only "correct" is
                    // hashed, and none of the four words may stay visible.
                    HiddenCase{"UnquotedPassphrase",
                               {"-cost=4", "correct", "horse", "battery", "staple"},
                               Stream::Out},
                    HiddenCase{"AfterDoubleDash", {"-cost", "4", "--", "-quokka"}, Stream::Out},
                    HiddenCase{"OneByte", {"-cost=4", "q"}, Stream::Out},
                    HiddenCase{"Version", {"-version", "quokka-zebra-7731"}, Stream::Out},
                    HiddenCase{"Help", {"-h", "quokka-zebra-7731"}, Stream::Err},
                    // The password taken for the cost's value: rejected, and
                    // echoed in the message, but not in the process list.
                    HiddenCase{"Rejection", {"-cost", "quokka zebra 7731"}, Stream::Err},
                    HiddenCase{"HashError", {"-cost=32", "--", "quokka-zebra-7731"},
                               Stream::Err}),
    caseName);

// ---------------------------------------------------------------------------
// The process's memory

// The owner of the process's /proc/PID/status, which stands for every file
// of its /proc entry.
uid_t procFilesOwner(pid_t pid) {
  struct stat entry = {};
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  if (::stat(path.c_str(), &entry) != 0) failSystemCall("stat /proc/PID/status");
  return entry.st_uid;
}

// The first `count` words after `label` on the line of /proc/PID/`file`
// that begins with it, joined by a blank, as the kernel words them:
// procWords(pid, "limits", "Max core file size", 2) gives "0 0".
std::string procWords(pid_t pid, const std::string& file, std::string_view label,
                      int count) {
  std::ifstream entries("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(entries, line)) {
    if (!line.starts_with(label)) continue;
    std::istringstream rest(line.substr(label.size()));
    std::string words;
    std::string word;
    for (int i = 0; i < count && rest >> word; ++i) words += (words.empty() ? "" : " ") + word;
    return words;
  }
  return "no line " + std::string(label);
}

constexpr uid_t kAnotherUser = 65533;

// /proc/PID/cmdline as `ps` run by user `reader` sees it.
std::string readCmdlineAs(pid_t pid, uid_t reader) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  StreamEnds out = capturedStream();
  const int sink = out.child.get();
  return ToolRun::start(
             [&] {
               if (!becomeUser(reader)) ::_exit(126);
               const int fd = ::open(path.c_str(), O_RDONLY);
               if (fd < 0) ::_exit(1);
               char buffer[4096];
               ssize_t n;
               while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                 if (::write(sink, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
               ::_exit(n == 0 ? 0 : 1);
             },
             std::move(out))
      .finish()
      .out;
}

// AddressSanitizer turns mlock into a call that succeeds and locks nothing.
constexpr bool kMlockWorks = !vorbex::testing::kAddressSanitizer;

// Started with cores allowed, the run takes the core limit down to 0 and
// makes itself non-dumpable before it looks at its arguments. Run as another
// user than the test, its /proc entries then belong to root, which keeps
// same-user debuggers and /proc/PID/mem readers out; its command line stays
// readable for ps, run by any user.
TEST(MainFlowMemory, IsNotDumpableAndHasNoCoreLimit) {
  // The emulator's process is the one that /proc describes.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  Launch launch{.args = {"-cost=15", "quokka-zebra-7731"}, .coresAllowed = true};
  if (::geteuid() == 0) {
    launch.user = kNobody;
  }
  const std::string hidden = hiddenCommandLine(launch);
  ToolRun child = start(launch);
  ASSERT_TRUE(waitForHash(child)) << "the run never started its hash";
  EXPECT_EQ(readCmdline(child.pid()), hidden) << "the command line is not hidden";
  EXPECT_EQ(procWords(child.pid(), "limits", "Max core file size", 2), "0 0");
  EXPECT_EQ(procFilesOwner(child.pid()), 0u) << "its /proc files were not handed to root";
  if (::geteuid() == 0) {
    EXPECT_EQ(readCmdlineAs(child.pid(), kAnotherUser), hidden) << "as user " << kAnotherUser;
  }
  EXPECT_TRUE(child.running()) << "the run ended before the check could tell";
}

// While it hashes, the pages that hold the password and the cipher state are
// locked in RAM, where the machine allows it.
TEST(MainFlowMemory, KeepsItsSecretsInRam) {
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  if (!kMlockWorks) GTEST_SKIP() << "AddressSanitizer turns mlock into a no-op";
  rlimit lockable{};
  ::getrlimit(RLIMIT_MEMLOCK, &lockable);
  if (lockable.rlim_cur < 64 * 1024)
    GTEST_SKIP() << "the locked-memory limit (" << lockable.rlim_cur << " bytes) is too small";
  Launch launch{.args = {"-cost=15", "quokka-zebra-7731"}};
  const std::string hidden = hiddenCommandLine(launch);
  ToolRun child = start(launch);
  ASSERT_TRUE(waitForHash(child)) << "the run never started its hash";
  EXPECT_EQ(readCmdline(child.pid()), hidden) << "the command line is not hidden";
  EXPECT_NE(procWords(child.pid(), "status", "VmLck:", 1), "0") << "no page of the run is locked in RAM";
  EXPECT_TRUE(child.running()) << "the run ended before the check could tell";
}

// A SIGABRT in the middle of a hash, with cores allowed at the start, dumps
// no core: the wait status would say so, and a core file in the run's
// working folder would hold the password.
TEST(MainFlowMemory, SigabrtWhileHashingDumpsNoCore) {
  // qemu-user catches the signal and writes the guest's core by itself.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  char folder[] = "/tmp/vorbex-core-XXXXXX";
  if (::mkdtemp(folder) == nullptr) failSystemCall("mkdtemp");
  const std::string password = "quokka-zebra-7731";
  Launch launch{.args = {"-cost=15", password}, .coresAllowed = true, .folder = folder};
  {
    ToolRun child = start(launch);
    ASSERT_TRUE(waitForHash(child)) << "the run never started its hash";
    ::kill(child.pid(), SIGABRT);
    EXPECT_EQ(child.finish().status, killedBy(SIGABRT));
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.push_back(entry.path().filename());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content.find(password), std::string::npos) << entry.path() << " holds the password";
  }
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(left.empty()) << "files left in the working folder: "
                            << testing::PrintToString(left);
}

// ---------------------------------------------------------------------------
// The confinement

struct ConfinedCase {
  std::string name;
  std::vector<std::string> args;
  Sink out = Sink::Capture;
  Sink err = Sink::Capture;
};

class ConfinedRun : public testing::TestWithParam<ConfinedCase> {};

// The run is confined before it looks at its arguments: in the middle of a
// hash, and while a full stream holds up the version line, the listing or
// the parse's own rejection, /proc shows no_new_privs and the filter.
TEST_P(ConfinedRun, IsConfinedBeforeItsArgumentsCount) {
  if (const auto reason = vorbex::testing::whyNoSeccompFilter()) GTEST_SKIP() << *reason;
  const ConfinedCase& c = GetParam();
  ToolRun child = start({.args = c.args, .out = c.out, .err = c.err});
  std::string filter;
  EXPECT_TRUE(waitFor(child, [&] { return (filter = procWords(child.pid(), "status", "Seccomp:", 1)) == "2"; }))
      << "Seccomp: " << filter << " while it ran";
  EXPECT_EQ(procWords(child.pid(), "status", "NoNewPrivs:", 1), "1");
  EXPECT_TRUE(child.running()) << "the run ended before the check could tell";
}

INSTANTIATE_TEST_SUITE_P(
    MainFlow, ConfinedRun,
    testing::Values(ConfinedCase{"Hashing", {"-cost=15", "quokka-zebra-7731"}},
                    ConfinedCase{"VersionLineHeldUp", {"-version"}, Sink::FullNonBlocking},
                    ConfinedCase{"UsageHeldUp", {"-h"}, Sink::Capture, Sink::FullNonBlocking},
                    ConfinedCase{"RejectionHeldUp", {"-cost", "12x", "--", "pw"}, Sink::Capture,
                                 Sink::FullNonBlocking}),
    caseName);

// ---------------------------------------------------------------------------
// Tiny limits

// Whether a run ended before any code of the tool's could run: the kernel
// refused the exec, or the dynamic loader could not map the libraries (it
// says so and ends with 127).
bool endedBeforeTheTool(const Outcome& outcome) { return outcome.status == exitedWith(127); }

// The one line of a run that ended with status 1 for want of something.
const std::regex kReasonLine("Error [a-z ]+: [^\n]+\n");

using vorbex::testing::kAddressSanitizer;

// The hash runs on a stack of its own, which no stack limit shrinks, and the
// rest of the run on one of its own where the limit leaves the ordinary one
// too small: under every limit that lets the tool start, it hashes, or, where
// its first code finds no room even for the switch, ends with status 1 for
// want of memory. Near the smallest such limit the loader or the C library's
// start faults in some runs and not in others, and so might the tool's own
// code, as where the stack's top falls varies: each limit is run many times,
// and those where the static build's start faulted most often (8 and 12 KiB)
// many more. With cores allowed, such a fault leaves a core, coming before
// the tool's first code makes the run non-dumpable; a run killed without one
// was killed in the tool's code.
TEST(MainFlowLimits, AStackLimitThatLetsTheToolStartGivesAHashOrAReason) {
  // qemu-user's own stack takes the limit.
  if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's run-time turns cores off before the tool's first code";
  char folder[] = "/tmp/vorbex-stack-XXXXXX";
  if (::mkdtemp(folder) == nullptr) failSystemCall("mkdtemp");
  auto underLimit = [&](rlim_t kib) {
    return run({.args = {"-cost=4", "pw"},
                .coresAllowed = true,
                .folder = folder,
                .limits = {{RLIMIT_STACK, kib * 1024}}});
  };
  const std::string loadersFault = killedBy(SIGSEGV) + " (core dumped)";
  // A process that faults before making itself non-dumpable, as the test's
  // own child, must leave a core here for the loader's faults to be told.
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  const std::string dumpable = ToolRun::start([&] {
                                 if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) ::_exit(126);
                                 if (::chdir(folder) != 0) ::_exit(126);
                                 ::signal(SIGSEGV, SIG_DFL);
                                 ::raise(SIGSEGV);
                                 ::_exit(126);
                               }).finish().status;
  if (dumpable != loadersFault) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "a fault leaves no core here (" << dumpable
                 << "; see /proc/sys/kernel/core_pattern), so the loader's cannot be told from the "
                    "tool's";
  }
  constexpr rlim_t kMostJudged = 64;
  constexpr int kRunsEach = 12;
  constexpr int kRunsWhereTheStartFaults = 200;
  const std::string noRoom = "Error allocating memory: cannot allocate memory\n";
  int hashed = 0;
  for (rlim_t kib = 8; kib <= kMostJudged; ++kib) {
    SCOPED_TRACE("ulimit -s " + std::to_string(kib));
    const int runs = kib == 8 || kib == 12 ? kRunsWhereTheStartFaults : kRunsEach;
    for (int n = 0; n < runs; ++n) {
      const Outcome outcome = underLimit(kib);
      if (outcome.status == loadersFault) continue;
      // Only a limit this small can leave the first code without room.
      if (kib < 16 && outcome.status == exitedWith(1) && outcome.err == noRoom && outcome.out.empty())
        continue;
      ASSERT_EQ(outcome.status, exitedWith(0)) << outcome.err;
      EXPECT_TRUE(isHashLineOf(outcome.out, "pw", 4)) << outcome.out;
      ++hashed;
    }
  }
  std::filesystem::remove_all(folder);
  EXPECT_GT(hashed, 0) << "no stack limit up to " << kMostJudged << " KiB let the tool start";
}

// Under an address-space limit that lets the tool start but not finish, it
// ends with status 1 and one line that says what it could not have, on
// every path: never with an abort or a fault. The sweep goes from the
// smallest limit that lets the tool start to a little past the smallest
// that lets it hash, in steps smaller than any allocation it makes.
TEST(MainFlowLimits, RunningOutOfMemoryIsAReasonNotACrash) {
  if (const auto emulator = emulatorInUse())
    GTEST_SKIP() << *emulator << ", which applies no address-space limit";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs terabytes of address space";
  auto underLimit = [](const std::vector<std::string>& args, rlim_t kib) {
    return run({.args = args, .limits = {{RLIMIT_AS, kib * 1024}}});
  };
  const std::vector<std::string> hash = {"-cost=4", "pw"};
  rlim_t starts = 1024;
  while (starts < 1024 * 1024 && endedBeforeTheTool(underLimit(hash, starts))) starts += 256;
  rlim_t hashes = starts;
  while (hashes < 1024 * 1024 && underLimit(hash, hashes).status != exitedWith(0)) hashes += 256;
  ASSERT_LT(hashes, 1024u * 1024) << "no limit up to 1 GiB let the tool hash";

  // Every page on the hash's way, and every fourth on the other paths,
  // which allocate less and in fewer places. A run that had its memory ends
  // as it does without a limit, byte for byte but for the hash's salt: the
  // parse's own status 2 is met only where the command line is wrong, and
  // only with the parse's message.
  int reasons = 0;
  for (const auto& [args, step] :
       {std::pair{hash, rlim_t{4}}, std::pair{std::vector<std::string>{"-version"}, rlim_t{16}},
        std::pair{std::vector<std::string>{"-h"}, rlim_t{16}},
        std::pair{std::vector<std::string>{"-bogus"}, rlim_t{16}}}) {
    const Outcome unlimited = run(args);
    const bool hashing = args == hash;
    for (rlim_t kib = starts > 512 ? starts - 512 : 0; kib <= hashes + 512; kib += step) {
      const Outcome outcome = underLimit(args, kib);
      if (endedBeforeTheTool(outcome)) continue;
      SCOPED_TRACE(args.front() + " under ulimit -v " + std::to_string(kib));
      if (outcome.status == exitedWith(1)) {
        ++reasons;
        EXPECT_TRUE(std::regex_match(outcome.err, kReasonLine)) << outcome.err;
        EXPECT_EQ(outcome.out, "");
      } else {
        EXPECT_EQ(outcome.status, unlimited.status) << outcome.err;
        EXPECT_EQ(outcome.err, unlimited.err);
        if (hashing) {
          EXPECT_TRUE(isHashLineOf(outcome.out, "pw", 4)) << outcome.out;
        } else {
          EXPECT_EQ(outcome.out, unlimited.out);
        }
      }
    }
  }
  EXPECT_GT(reasons, 0) << "no limit between " << starts << " and " << hashes
                        << " KiB left the tool short of memory";
}

// What the system refuses the run is named in its reason: the call that
// failed, and why.
TEST(MainFlowLimits, ARefusedCallIsNamedInTheReason) {
  struct Case {
    std::string name;
    Launch launch;
    bool needsRoot;
    std::string err;
    bool sanitizerCopes = true;  // AddressSanitizer's run-time runs under the limit
    bool emulatorCopes = true;   // so does a user-mode emulator
  };
  const std::vector<Case> cases = {
      // Standard input closed: the device gets descriptor 0, and no number
      // above the standard streams is left to move it to.
      {"NoDescriptorAboveTheStandardOnes",
       {.args = {"-cost=4", "pw"}, .inClosed = true, .limits = {{RLIMIT_NOFILE, 3}}},
       false,
       "Error generating hash: fcntl /dev/urandom: invalid argument\n",
       // It retries dup() for ever when it can have no descriptor.
       false},
      // A user at its limit of processes can start no thread for the hash.
      {"NoThreadForTheHash",
       {.args = {"-cost=4", "pw"}, .user = kNobody, .limits = {{RLIMIT_NPROC, 0}}},
       true,
       "Error generating hash: pthread_create: resource temporarily unavailable\n",
       true,
       // qemu-user starts threads of its own, which the limit refuses too.
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    if (kAddressSanitizer && !c.sanitizerCopes) continue;
    if (emulatorInUse() && !c.emulatorCopes) continue;
    const Outcome outcome = run(c.launch);
    EXPECT_EQ(outcome.status, exitedWith(1));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// ---------------------------------------------------------------------------
// The lock refused

// Whether some mapping of the process is left out of core dumps.
bool hasUndumpedMapping(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(smaps, line);) {
    if (!line.starts_with("VmFlags:")) continue;
    std::istringstream flags(line.substr(8));
    for (std::string flag; flags >> flag;)
      if (flag == "dd") return true;
  }
  return false;
}

// A user without the right to lock memory, under a locked-memory limit of
// nothing (ulimit -l 0, as on many desktops), has every mlock refused: the
// run goes on with its secret pages unlocked but still out of core dumps,
// and prints the hash. Root locks past any limit, so the run is another
// user's.
TEST(MainFlowLockRefused, HashesWithItsPagesUnlockedButUndumped) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a run as a user without CAP_IPC_LOCK";
  const Launch launch{.args = {"-cost=15", "quokka-zebra-7731"},
                      .user = kNobody,
                      .limits = {{RLIMIT_MEMLOCK, 0}}};
  ToolRun child = start(launch);
  // The emulator's process is the one that /proc describes.
  if (!emulatorInUse()) {
    ASSERT_TRUE(waitForHash(child)) << "the run never started its hash: " << child.finish().err;
    EXPECT_EQ(procWords(child.pid(), "status", "VmLck:", 1), "0") << "a page is locked after all";
    EXPECT_TRUE(hasUndumpedMapping(child.pid())) << "no page of the run is left out of core dumps";
    EXPECT_TRUE(child.running()) << "the run ended before the check could tell";
  }
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.status, exitedWith(0));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(isHashLineOf(outcome.out, "quokka-zebra-7731", 15)) << outcome.out;
}

// ---------------------------------------------------------------------------
// Executable memory

// Under READ_IMPLIES_EXEC, as `setarch i386 -X` starts it, nothing the tool
// maps from its first code on is executable: its secret pages, locked and
// left out of dumps, show no `ex` among their flags in /proc/PID/smaps while
// it hashes. Only a 32-bit exec keeps the personality, and only a run that
// the kernel starts itself shows its own mappings: under qemu-user the test
// starts the tool natively, where the machine runs i386 programs.

#if defined(__i386__)
// The VmFlags of each mapping of `pid` whose flags hold `flag`.
std::vector<std::string> mappingFlagsWith(pid_t pid, std::string_view flag) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<std::string> found;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.starts_with("VmFlags:")) continue;
    std::istringstream words(line.substr(8));
    for (std::string word; words >> word;)
      if (word == flag) found.push_back(line);
  }
  return found;
}
#endif

TEST(MainFlowMemory, NothingItMapsIsExecutableUnderReadImpliesExec) {
#if !defined(__i386__)
  GTEST_SKIP() << "a 64-bit exec clears READ_IMPLIES_EXEC itself; only a 32-bit build can show "
                  "the tool clearing it";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "the tool's /proc files belong to root once it is non-dumpable";
  const pid_t pid = ::fork();
  if (pid < 0) failSystemCall("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 1) != 1 || ::dup2(null, 2) != 2) ::_exit(125);
    if (::personality(READ_IMPLIES_EXEC) == -1) ::_exit(125);
    // By itself, not through an emulator: the kernel's own run of it.
    char* argv[] = {const_cast<char*>("vorbex"), const_cast<char*>("-cost=18"),
                    const_cast<char*>("pw"), nullptr};
    ::execv(kBinary, argv);
    ::_exit(126);
  }
  // The secret pages of the command line are there from the first code on,
  // the hash's stack and key material once it hashes.
  std::vector<std::string> secret;
  for (const auto deadline = vorbex::testing::Clock::now() + 20s;
       vorbex::testing::Clock::now() < deadline && (secret = mappingFlagsWith(pid, "dd")).size() < 3;)
    std::this_thread::sleep_for(5ms);
  const std::vector<std::string> executableAtExec = mappingFlagsWith(pid, "ex");
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 125)
    GTEST_SKIP() << "this machine does not run the i386 tool by itself (status "
                 << WEXITSTATUS(status) << ")";
  ASSERT_GE(secret.size(), 3U) << "the run never showed its secret pages";
  // The control: what the kernel mapped at exec, the program's writable
  // segment among it, is executable under the personality.
  std::size_t writableAndExecutable = 0;
  for (const std::string& line : executableAtExec)
    if (line.find(" wr ") != std::string::npos) ++writableAndExecutable;
  if (writableAndExecutable == 0)
    GTEST_SKIP() << "READ_IMPLIES_EXEC made no mapping of the exec executable here";
  for (const std::string& line : secret)
    EXPECT_EQ(line.find(" ex "), std::string::npos) << "a secret mapping is executable: " << line;
#endif
}

}  // namespace
