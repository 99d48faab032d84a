// The confinement, tried in forked children: after it, each child either
// does what a run of the tool does, or is refused, or is killed by SIGSYS.
// A kernel that offers no Landlock, or takes no seccomp filter (qemu-user),
// cannot judge the cases that need it; they report themselves skipped.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "child_process.h"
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

}  // namespace
