// The confinement, tried in forked children: after it, each child either
// does what a run of the tool does, or is refused, or is killed by SIGSYS.
// A kernel that offers no Landlock, or takes no seccomp filter (qemu-user),
// cannot judge the cases that need it; they report themselves skipped.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <arpa/inet.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "child_process.h"
#include "emulator.h"
#include "kernel_offers.h"
#include "sysio/confinement.h"
#include "sysio/private_memory.h"

namespace {

using vorbex::testing::caseName;
using vorbex::testing::describeWaitStatus;
using vorbex::testing::exitedWith;
using vorbex::testing::failSystemCall;
using vorbex::testing::killedBy;
using vorbex::testing::PrintTo;
namespace fs = std::filesystem;

// What a case needs of the kernel to be judged.
enum class Needs { Nothing, Landlock, Filter };

// The files the children try, made by the test.
struct Files {
  std::string readable;  // the one file the confinement leaves readable
  std::string other;     // a file beside it
  std::string folder;    // the folder of both
};

// A child's deed after the confinement; its return is the child's exit
// code, 0 where the outcome is the confined one.
using Deed = int (*)(const Files&);

struct ConfinementCase {
  std::string name;
  Needs needs;
  Deed deed;
  std::string status;  // the child's end, as describeWaitStatus words it
};

void* nothing(void*) { return nullptr; }

// The hash's thread: a stack of the caller's own, as the tool gives it.
int threadOnOwnStack() {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return 2;
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstack(&attributes, stack, kStack) != 0 ||
      pthread_create(&thread, &attributes, nothing, nullptr) != 0 ||
      pthread_join(thread, nullptr) != 0)
    return 3;
  return ::munmap(stack, kStack) == 0 ? 0 : 4;
}

const ConfinementCase kCases[] = {
    // What a run does goes on.
    {"ReadsTheReadableFile", Needs::Nothing,
     [](const Files& files) {
       const int fd = ::open(files.readable.c_str(), O_RDONLY | O_CLOEXEC);
       char byte;
       return fd >= 0 && ::read(fd, &byte, 1) == 1 && ::close(fd) == 0 ? 0 : 1;
     },
     exitedWith(0)},
    {"WritesToStandardOutputAndError", Needs::Nothing,
     [](const Files&) { return ::write(1, "o", 1) == 1 && ::write(2, "e", 1) == 1 ? 0 : 1; },
     exitedWith(0)},
    {"StartsAndJoinsThreads", Needs::Nothing,
     [](const Files&) {
       pthread_t thread;
       if (pthread_create(&thread, nullptr, nothing, nullptr) != 0 ||
           pthread_join(thread, nullptr) != 0)
         return 1;
       return threadOnOwnStack();
     },
     exitedWith(0)},
    {"AbortsBySigabrt", Needs::Nothing, [](const Files&) -> int { std::abort(); },
     killedBy(SIGABRT)},
    // Files: nothing else opened, listed, written or run.
    {"OpensNoOtherFile", Needs::Landlock,
     [](const Files& files) {
       return ::open(files.other.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES ? 0 : 1;
     },
     exitedWith(0)},
    {"ListsNoFolder", Needs::Landlock,
     [](const Files& files) {
       return ::open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0 && errno == EACCES
                  ? 0
                  : 1;
     },
     exitedWith(0)},
    {"OpensNothingToWrite", Needs::Filter,
     [](const Files& files) { return ::open(files.readable.c_str(), O_WRONLY | O_CLOEXEC) < 0 ? 1 : 2; },
     killedBy(SIGSYS)},
    {"RunsNoProgram", Needs::Filter,
     [](const Files&) {
       char* argv[] = {const_cast<char*>("true"), nullptr};
       char* envp[] = {nullptr};
       ::execve("/bin/true", argv, envp);
       return 1;
     },
     killedBy(SIGSYS)},
    {"StartsNoProcess", Needs::Filter,
     [](const Files&) {
       const pid_t pid = ::fork();
       if (pid == 0) ::_exit(0);
       return 1;
     },
     killedBy(SIGSYS)},
    {"MakesNoSocket", Needs::Filter,
     [](const Files&) { return ::socket(AF_INET, SOCK_STREAM, 0) < 0 ? 1 : 2; }, killedBy(SIGSYS)},
    {"WritesToNoOtherDescriptor", Needs::Filter,
     [](const Files&) {
       // 3 is the pipe that the child made before the confinement.
       return ::write(3, "x", 1) == 1 ? 1 : 2;
     },
     killedBy(SIGSYS)},
};

// Why this machine cannot judge what a case needs; nothing when it can.
std::optional<std::string> whyNotJudged(Needs needs) {
  switch (needs) {
    case Needs::Nothing: return std::nullopt;
    case Needs::Landlock: return vorbex::testing::whyNoLandlock();
    case Needs::Filter: return vorbex::testing::whyNoSeccompFilter();
  }
  return std::nullopt;
}

class Confined : public testing::TestWithParam<ConfinementCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vorbex-confinement-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "readable") << "r";
    std::ofstream(folder_ / "other") << "o";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(Confined, DoesOnlyWhatARunDoes) {
  const ConfinementCase& c = GetParam();
  if (const auto reason = whyNotJudged(c.needs)) GTEST_SKIP() << *reason;
  const Files files{(folder_ / "readable").string(), (folder_ / "other").string(), folder_.string()};
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) failSystemCall("pipe");
  const pid_t child = ::fork();
  if (child < 0) failSystemCall("fork");
  if (child == 0) {
    // The pipe's write end on 3; the standard streams to /dev/null.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) != 1 || ::dup2(null, 2) != 2 || ::dup2(pipeEnds[1], 3) != 3)
      ::_exit(125);
    // As the tool does first: a kill writes no core.
    vorbex::sysio::keepMemoryPrivate();
    vorbex::sysio::confine(files.readable.c_str());
    ::_exit(c.deed(files));
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) failSystemCall("waitpid");
  EXPECT_EQ(describeWaitStatus(status), c.status);
}

INSTANTIATE_TEST_SUITE_P(Confinement, Confined, testing::ValuesIn(kCases), caseName);

// ---------------------------------------------------------------------------
// Landlock alone, in children with no filter: each right a run must not have
// is refused by Landlock itself, as on a build or a kernel without the filter.

// What a Landlock child may try: the files of the confined cases, and a TCP
// port on which the test listens.
struct LandlockScene {
  Files files;
  std::uint16_t port;  // in network order
};

// A child's deed under Landlock alone; 0 where the outcome is the confined one.
using LandlockDeed = int (*)(const LandlockScene&);

struct LandlockCase {
  std::string name;
  int abi;  // the first Landlock ABI that has the right
  LandlockDeed deed;
};

// Whether the call's result is Landlock's refusal.
bool refused(long result, int error = EACCES) { return result < 0 && errno == error; }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = port;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const LandlockCase kLandlockCases[] = {
    {"ReadsTheReadableFile", 1,
     [](const LandlockScene& scene) {
       const int fd = ::open(scene.files.readable.c_str(), O_RDONLY | O_CLOEXEC);
       char byte;
       return fd >= 0 && ::read(fd, &byte, 1) == 1 ? 0 : 1;
     }},
    {"WritesNotTheReadableFile", 1,
     [](const LandlockScene& scene) {
       return refused(::open(scene.files.readable.c_str(), O_WRONLY | O_CLOEXEC)) &&
                      refused(::open(scene.files.readable.c_str(), O_RDWR | O_CLOEXEC))
                  ? 0
                  : 1;
     }},
    {"OpensNoOtherFile", 1,
     [](const LandlockScene& scene) {
       return refused(::open(scene.files.other.c_str(), O_RDONLY | O_CLOEXEC)) ? 0 : 1;
     }},
    {"ListsNoFolder", 1,
     [](const LandlockScene& scene) {
       return refused(::open(scene.files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) ? 0
                                                                                               : 1;
     }},
    {"MakesNoFileOrFolder", 1,
     [](const LandlockScene& scene) {
       const std::string made = scene.files.folder + "/made";
       return refused(::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) &&
                      refused(::mkdir(made.c_str(), 0700)) && refused(::mkfifo(made.c_str(), 0600))
                  ? 0
                  : 1;
     }},
    {"MakesNoSymbolicLink", 1,
     [](const LandlockScene& scene) {
       const std::string link = scene.files.folder + "/link";
       return refused(::symlink(scene.files.readable.c_str(), link.c_str())) ? 0 : 1;
     }},
    {"RemovesNoFile", 1,
     [](const LandlockScene& scene) { return refused(::unlink(scene.files.other.c_str())) ? 0 : 1; }},
    {"RunsNoProgram", 1,
     [](const LandlockScene&) {
       char* argv[] = {const_cast<char*>("true"), nullptr};
       char* envp[] = {nullptr};
       return refused(::execve("/bin/true", argv, envp)) ? 0 : 1;
     }},
    {"TruncatesNoFile", 3,
     [](const LandlockScene& scene) {
       // Reading the file is allowed; cutting it short is not, by either way.
       return refused(::truncate(scene.files.readable.c_str(), 0)) &&
                      refused(::open(scene.files.readable.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC))
                  ? 0
                  : 1;
     }},
    {"BindsNoTcpPort", 4,
     [](const LandlockScene&) {
       const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
       const sockaddr_in any = loopback(0);
       return fd >= 0 && refused(::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any))
                  ? 0
                  : 1;
     }},
    {"ConnectsToNoTcpPort", 4,
     [](const LandlockScene& scene) {
       const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
       const sockaddr_in listening = loopback(scene.port);
       return fd >= 0 && refused(::connect(fd, reinterpret_cast<const sockaddr*>(&listening),
                                           sizeof listening))
                  ? 0
                  : 1;
     }},
    {"SignalsNoOtherProcess", 6,
     [](const LandlockScene&) { return refused(::kill(::getppid(), 0), EPERM) ? 0 : 1; }},
};

// The kernel's Landlock ABI; 0 where it has none.
int landlockAbi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// Starts a child that applies Landlock alone, with no_new_privs as the tool
// sets it first, and waits for its end. `limit`, when given, is the child's
// RLIMIT_NOFILE, set with descriptors 0, 1 and 2 alone open.
std::string underLandlockAlone(const LandlockScene& scene, LandlockDeed deed,
                               std::optional<rlimit> limit = std::nullopt) {
  const pid_t child = ::fork();
  if (child < 0) failSystemCall("fork");
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) != 1 || ::dup2(null, 2) != 2) ::_exit(125);
    if (limit && (::close_range(3, ~0U, 0) != 0 || ::setrlimit(RLIMIT_NOFILE, &*limit) != 0))
      ::_exit(125);
    vorbex::sysio::keepMemoryPrivate();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(125);
    if (vorbex::sysio::restrictFileSystem(scene.files.readable.c_str()) < 1) ::_exit(124);
    ::_exit(deed(scene));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) failSystemCall("waitpid");
  return describeWaitStatus(status);
}

// The folder of the confined cases, and a TCP listener on the loopback for
// the child to try.
class LandlockScratch : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vorbex-landlock-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "readable") << "r";
    std::ofstream(folder_ / "other") << "o";
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      failSystemCall("listen on the loopback");
    scene_ = {{(folder_ / "readable").string(), (folder_ / "other").string(), folder_.string()},
              address.sin_port};
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  int listener_ = -1;
  LandlockScene scene_;
};

class LandlockAlone : public LandlockScratch, public testing::WithParamInterface<LandlockCase> {};

TEST_P(LandlockAlone, RefusesWhatARunNeverDoes) {
  const LandlockCase& c = GetParam();
  if (const auto reason = vorbex::testing::whyNoLandlock()) GTEST_SKIP() << *reason;
  if (landlockAbi() < c.abi)
    GTEST_SKIP() << "the kernel's Landlock has ABI " << landlockAbi() << ", this right needs "
                 << c.abi;
  EXPECT_EQ(underLandlockAlone(scene_, c.deed), exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Confinement, LandlockAlone, testing::ValuesIn(kLandlockCases), caseName);

// Under a limit on descriptors that leaves fewer free than Landlock's
// set-up holds (a ruleset and the readable file's path), the limit is raised
// for the set-up where it can be, and Landlock is applied whole. Where it
// cannot, one descriptor short of the rule leaves every file readable but
// every other right denied, and none free leaves the run without Landlock.

// With standard input closed for room, whatever the limit: the readable
// file is read, the one beside it refused.
int readsOnlyTheReadableFile(const LandlockScene& scene) {
  if (::close(0) != 0) return 2;
  const int fd = ::open(scene.files.readable.c_str(), O_RDONLY | O_CLOEXEC);
  char byte;
  if (fd < 0 || ::read(fd, &byte, 1) != 1 || ::close(fd) != 0) return 3;
  return refused(::open(scene.files.other.c_str(), O_RDONLY | O_CLOEXEC)) ? 0 : 1;
}

// The same, one descriptor short of the rule: both files are read, and the
// other rights stay denied.
int readsAnyFileWritesNone(const LandlockScene& scene) {
  if (::close(0) != 0) return 2;
  for (const std::string& path : {scene.files.readable, scene.files.other}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd < 0 || ::read(fd, &byte, 1) != 1 || ::close(fd) != 0) return 3;
  }
  const std::string made = scene.files.folder + "/made";
  return refused(::open(scene.files.other.c_str(), O_WRONLY | O_CLOEXEC)) &&
                 refused(::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600))
             ? 0
             : 1;
}

// Whether this process may raise its hard limit on descriptors
// (CAP_SYS_RESOURCE), asked in a child of its own.
bool mayRaiseHardLimit() {
  const pid_t child = ::fork();
  if (child < 0) failSystemCall("fork");
  if (child == 0) {
    const rlimit low{4, 4};
    const rlimit higher{4, 5};
    ::_exit(::setrlimit(RLIMIT_NOFILE, &low) == 0 && ::setrlimit(RLIMIT_NOFILE, &higher) == 0 ? 0
                                                                                              : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) failSystemCall("waitpid");
  return status == 0;
}

struct DescriptorLimitCase {
  std::string name;
  rlimit limit;
  LandlockDeed raised;  // what a child whose limit is raised may do
  LandlockDeed kept;    // what it may do where the limit cannot be raised; null: no Landlock
};

class LandlockUnderDescriptorLimit : public LandlockScratch,
                                     public testing::WithParamInterface<DescriptorLimitCase> {};

TEST_P(LandlockUnderDescriptorLimit, IsAppliedAsFarAsTheLimitLets) {
  const DescriptorLimitCase& c = GetParam();
  if (const auto reason = vorbex::testing::whyNoLandlock()) GTEST_SKIP() << *reason;
  // The emulator keeps descriptors of its own in the same table.
  if (const auto emulator = vorbex::testing::emulatorInUse()) GTEST_SKIP() << *emulator;
  const bool raisable = c.limit.rlim_cur < c.limit.rlim_max || mayRaiseHardLimit();
  if (!raisable && c.kept == nullptr)
    GTEST_SKIP() << "the hard limit on descriptors cannot be raised here (no CAP_SYS_RESOURCE), "
                    "and with none free Landlock is left out, as the documents say";
  EXPECT_EQ(underLandlockAlone(scene_, raisable ? c.raised : c.kept, c.limit), exitedWith(0))
      << (raisable ? "with the limit raised" : "with the limit kept");
}

INSTANTIATE_TEST_SUITE_P(
    Confinement, LandlockUnderDescriptorLimit,
    testing::Values(
        DescriptorLimitCase{"NoneFree", {3, 3}, readsOnlyTheReadableFile, nullptr},
        DescriptorLimitCase{"OneFree", {4, 4}, readsOnlyTheReadableFile, readsAnyFileWritesNone},
        DescriptorLimitCase{"OneFreeBelowAHigherHardLimit", {4, 8}, readsOnlyTheReadableFile,
                            nullptr}),
    caseName);

// ---------------------------------------------------------------------------
// The filter alone, in children without Landlock: Landlock refuses some of
// the same opens, so each of the filter's rules is judged here by itself.
// Each child has standard input reading /dev/null, standard output on
// /dev/null, standard error on a pipe to the test, and on 3 a file it may
// read and write, as a caller may leave one open.

struct FilterCase {
  std::string name;
  int (*deed)(const char* path);  // `path`: the file behind 3
  std::string status;
  std::string message = {};  // a line standard error must hold
};

std::atomic<bool> handled{false};
void noteSignal(int) { handled = true; }

// A thread that runs `deed` and is joined.
int inThread(void* (*deed)(void*)) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, deed, nullptr) != 0) return 2;
  return pthread_join(thread, nullptr) == 0 ? 1 : 3;
}

int openWith(const char* path, int flags) {
  return ::open(path, flags | O_CLOEXEC, 0600) < 0 ? 2 : 1;
}

int adviseWith(int advice) {
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 2;
  return ::madvise(page, 4096, advice) == 0 ? 1 : 3;
}

const FilterCase kFilterCases[] = {
    // A handled signal returns from its handler; abort ends the process
    // from any of its threads; the C library's own fatal message is written.
    {"ReturnsFromASignalHandler",
     [](const char*) { return ::raise(SIGUSR1) == 0 && handled ? 0 : 1; }, exitedWith(0)},
    {"AbortsFromAnotherThread",
     [](const char*) { return inThread([](void*) -> void* { std::abort(); }); },
     killedBy(SIGABRT)},
    {"WritesTheLibrarysFatalMessage",
     [](const char*) {
       void* volatile block = std::malloc(32);
       std::free(block);
       std::free(block);
       return 1;
     },
     killedBy(SIGABRT), "free(): double free detected"},
    // A refused call from any thread ends the whole process, not the thread.
    {"EndsTheWholeProcessFromAnyThread",
     [](const char*) {
       return inThread([](void*) -> void* {
         ::socket(AF_INET, SOCK_STREAM, 0);
         return nullptr;
       });
     },
     killedBy(SIGSYS)},
    // Nothing reaches another descriptor through a standard one.
    {"MovesNothingOntoStandardOutput",
     [](const char*) {
       ::close(1);
       return ::fcntl(3, F_DUPFD_CLOEXEC, 1) == 1 && ::write(1, "x", 1) == 1 ? 1 : 2;
     },
     killedBy(SIGSYS)},
    {"DuplicatesNothingByDup2",
     [](const char*) { return ::dup2(3, 1) == 1 && ::write(1, "x", 1) == 1 ? 1 : 2; },
     killedBy(SIGSYS)},
    {"DuplicatesNothingByDup",
     [](const char*) {
       ::close(1);
       return ::dup(3) == 1 && ::write(1, "x", 1) == 1 ? 1 : 2;
     },
     killedBy(SIGSYS)},
    {"DuplicatesNothingByDup3",
     [](const char*) { return ::dup3(3, 1, O_CLOEXEC) == 1 ? 1 : 2; }, killedBy(SIGSYS)},
    {"ReadsNoStandardInputThroughACopy",
     [](const char*) {
       char byte;
       const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
       return copy >= 0 && ::read(copy, &byte, 1) >= 0 ? 1 : 2;
     },
     killedBy(SIGSYS)},
    {"ReadsNoStandardInput",
     [](const char*) {
       char byte;
       return ::read(0, &byte, 1) >= 0 ? 1 : 2;
     },
     killedBy(SIGSYS)},
    {"WritesToNoFileThroughAMapping",
     [](const char*) {
       void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
       return page != MAP_FAILED ? 1 : 2;
     },
     killedBy(SIGSYS)},
    // No open that changes a file.
    {"OpensNothingToWrite", [](const char* path) { return openWith(path, O_WRONLY); },
     killedBy(SIGSYS)},
    {"OpensNothingToReadAndWrite", [](const char* path) { return openWith(path, O_RDWR); },
     killedBy(SIGSYS)},
    {"EmptiesNoFile", [](const char* path) { return openWith(path, O_RDONLY | O_TRUNC); },
     killedBy(SIGSYS)},
    {"CreatesNoFile",
     [](const char* path) {
       return openWith((std::string(path) + ".new").c_str(), O_RDONLY | O_CREAT);
     },
     killedBy(SIGSYS)},
    {"OpensNothingToAppend",
     [](const char* path) { return openWith(path, O_RDONLY | O_APPEND); }, killedBy(SIGSYS)},
    {"MakesNoNamelessFile",
     [](const char* path) {
       return openWith(fs::path(path).parent_path().c_str(), O_RDONLY | O_TMPFILE);
     },
     killedBy(SIGSYS)},
    // madvise only as a run advises.
    {"PutsNoMemoryBackInDumps", [](const char*) { return adviseWith(MADV_DODUMP); },
     killedBy(SIGSYS)},
    {"FreesNoMemoryLazily", [](const char*) { return adviseWith(MADV_FREE); },
     killedBy(SIGSYS)},
};

class FilterAlone : public testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vorbex-filter-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "file") << "f";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(FilterAlone, DoesOnlyWhatARunDoes) {
  const FilterCase& c = GetParam();
  if (const auto reason = vorbex::testing::whyNoSeccompFilter()) GTEST_SKIP() << *reason;
  const std::string path = (folder_ / "file").string();
  int messages[2];
  if (::pipe(messages) != 0) failSystemCall("pipe");
  const pid_t child = ::fork();
  if (child < 0) failSystemCall("fork");
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int file = ::open(path.c_str(), O_RDWR);
    if (in < 0 || out < 0 || file < 0 || ::dup2(in, 0) != 0 || ::dup2(out, 1) != 1 ||
        ::dup2(messages[1], 2) != 2 || ::dup2(file, 3) != 3)
      ::_exit(125);
    struct sigaction handler {};
    handler.sa_handler = noteSignal;
    if (::sigaction(SIGUSR1, &handler, nullptr) != 0) ::_exit(125);
    vorbex::sysio::keepMemoryPrivate();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !vorbex::sysio::installCallFilter())
      ::_exit(126);
    ::_exit(c.deed(path.c_str()));
  }
  ::close(messages[1]);
  std::string written;
  char chunk[256];
  for (ssize_t n; (n = ::read(messages[0], chunk, sizeof chunk)) > 0;)
    written.append(chunk, static_cast<std::size_t>(n));
  ::close(messages[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) failSystemCall("waitpid");
  EXPECT_EQ(describeWaitStatus(status), c.status);
  if (!c.message.empty()) {
    EXPECT_NE(written.find(c.message), std::string::npos) << written;
  }
}

INSTANTIATE_TEST_SUITE_P(Filter, FilterAlone, testing::ValuesIn(kFilterCases), caseName);

}  // namespace
