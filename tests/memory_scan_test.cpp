// The password, the key words made from it and the cipher state, looked for
// in the tool's own memory: while it hashes they may sit only in pages locked
// in RAM and left out of core dumps, and once it exits nothing of them is left
// anywhere it can write. The tool runs under ptrace, stopped in the middle of its hash
// and again at its exit, and every writable mapping is read through
// /proc/PID/mem; that needs CAP_SYS_PTRACE, since the tool makes itself
// non-dumpable, and a machine without it skips these tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "emulator.h"
#include "passhash/bcrypt.h"
#include "passhash/blowfish.h"
#include "passhash/radix64.h"

namespace {

using namespace std::chrono_literals;
using vorbex::testing::emulatorInUse;

constexpr std::string_view kBinary = VORBEX_BINARY;
using vorbex::passhash::kKeyBytesUsed;
// The key is read as one word for each subkey.
constexpr std::size_t kKeyWords = vorbex::passhash::kSubkeys;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Why this machine cannot judge the tool's memory, or nothing.
std::optional<std::string> cannotInspect() {
  if (auto emulator = emulatorInUse()) return *emulator + ", whose memory is not the tool's";
  if (kSanitized)
    return std::string("AddressSanitizer maps terabytes of shadow memory and makes mlock a no-op");
  if (::geteuid() != 0)
    return std::string("reading a non-dumpable process's memory needs CAP_SYS_PTRACE (run as root)");
  return std::nullopt;
}

// Eight-byte strings that only a copy of a secret would hold, as numbers.
using Needles = std::unordered_set<std::uint64_t>;

std::uint64_t eightBytes(const char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint32_t byteSwapped(std::uint32_t word) { return __builtin_bswap32(word); }

// Each pair of neighbouring words of `words`, in either order and either byte
// order: a copy that holds two of them side by side.
void addWordPairs(std::span<const std::uint32_t> words, Needles& needles) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    for (const auto& [a, b] : {std::pair{words[i], words[i + 1]}, std::pair{words[i + 1], words[i]}}) {
      for (const auto& pair : {std::array{a, b}, std::array{byteSwapped(a), byteSwapped(b)}})
        needles.insert(eightBytes(reinterpret_cast<const char*>(pair.data())));
    }
  }
}

// Every 8-byte run of the password, and each pair of neighbouring key words
// (the key is the password and its zero byte, repeated to 72 bytes, read as
// eighteen 32-bit words).
Needles passwordTraces(std::string_view password) {
  Needles needles;
  for (std::size_t at = 0; at + 8 <= password.size(); ++at)
    needles.insert(eightBytes(password.data() + at));
  const vorbex::passhash::Password key(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  vorbex::passhash::SubkeyWords words;
  vorbex::passhash::loadSubkeyWords(key.key(), words);
  addWordPairs(words, needles);
  return needles;
}

// The key schedules that a hash of `password` passed through, taken from
// the hash text it printed: the one the salted schedule makes, which every
// later round replaces, and, when `finished`, the one the rounds end with,
// which encrypts the magic text. Each neighbouring pair of their S-box
// entries and subkeys is also a block that the schedule's encryptions
// produced.
Needles scheduleTraces(std::string_view password, std::string_view hash, bool finished) {
  using namespace vorbex::passhash;
  Needles needles;
  const auto salt = decodeRadix64(hash.substr(7, 22));
  const auto cost = Cost::from(std::stoi(std::string(hash.substr(4, 2))));
  EXPECT_TRUE(salt && salt->size() == kSaltBytes && cost) << "not a hash line: " << hash;
  if (!salt || salt->size() != kSaltBytes || !cost) return needles;

  const Password key(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  SubkeyWords keyWords;
  SubkeyWords saltWords;
  loadSubkeyWords(key.key(), keyWords);
  loadSubkeyWords(*salt, saltWords);
  BlowfishState state = initialState();
  // Every round form gives the same state (passhash_test proves it).
  constexpr RoundForm kForm = RoundForm::kShiftedOffset;
  expandKeySalted<kForm>(state, keyWords, std::span(saltWords).first<4>());
  auto addState = [&] {
    addWordPairs(std::span(state.S.front().data(), kSboxes * kSboxEntries), needles);
    addWordPairs(state.P, needles);
  };
  addState();
  if (!finished) return needles;
  for (std::uint64_t round = cost->rounds(); round != 0; --round) {
    expandKey<kForm>(state, keyWords);
    expandKey<kForm>(state, saltWords);
  }
  addState();
  return needles;
}

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string name;
  bool locked = false;    // VmFlags "lo"
  bool undumped = false;  // VmFlags "dd"
  std::size_t sizeKb = 0;
  std::size_t lockedKb = 0;
};

// The process's writable mappings, from /proc/PID/smaps.
std::vector<Mapping> writableMappings(pid_t pid) {
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool writable = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    const auto dash = first.find('-');
    if (dash != std::string::npos && first.find(':') == std::string::npos) {
      std::string perms, offset, device, inode, name;
      words >> perms >> offset >> device >> inode;
      std::getline(words >> std::ws, name);
      writable = perms.size() >= 2 && perms[0] == 'r' && perms[1] == 'w';
      if (writable)
        mappings.push_back({std::stoull(first.substr(0, dash), nullptr, 16),
                            std::stoull(first.substr(dash + 1), nullptr, 16), name});
      continue;
    }
    if (!writable) continue;
    Mapping& mapping = mappings.back();
    if (first == "Size:") words >> mapping.sizeKb;
    if (first == "Locked:") words >> mapping.lockedKb;
    if (first == "VmFlags:") {
      for (std::string flag; words >> flag;) {
        if (flag == "lo") mapping.locked = true;
        if (flag == "dd") mapping.undumped = true;
      }
    }
  }
  return mappings;
}

struct Hit {
  const Mapping* mapping;
  std::uintptr_t address;
};

// The bytes of each writable mapping, read at one moment.
struct Snapshot {
  std::vector<Mapping> mappings;
  std::vector<std::string> bytes;  // one per mapping
};

Snapshot takeSnapshot(pid_t pid) {
  Snapshot snapshot{writableMappings(pid), {}};
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0) << "open /proc/PID/mem: " << std::strerror(errno);
  for (const Mapping& mapping : snapshot.mappings) {
    std::string& bytes = snapshot.bytes.emplace_back();
    if (mem < 0 || mapping.name == "[vvar]" || mapping.name == "[vsyscall]") continue;
    bytes.resize(mapping.end - mapping.start);
    const ssize_t n = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(mapping.start));
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (mem >= 0) ::close(mem);
  return snapshot;
}

// Every place in the snapshot where one of `needles` stands, at any offset.
std::vector<Hit> search(const Snapshot& snapshot, const Needles& needles) {
  std::vector<Hit> hits;
  for (std::size_t m = 0; m < snapshot.mappings.size(); ++m) {
    const std::string& bytes = snapshot.bytes[m];
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at)
      if (needles.contains(eightBytes(bytes.data() + at)))
        hits.push_back({&snapshot.mappings[m], snapshot.mappings[m].start + at});
  }
  return hits;
}

std::string describe(const Hit& hit) {
  std::ostringstream text;
  text << std::hex << "0x" << hit.address << " in " << hit.mapping->start << "-"
       << hit.mapping->end << " " << (hit.mapping->name.empty() ? "(anonymous)" : hit.mapping->name)
       << (hit.mapping->locked ? " locked" : " not locked")
       << (hit.mapping->undumped ? ", not dumped" : ", dumped");
  return text.str();
}

// The tool, started under ptrace and stopped at the exec of its binary.
class TracedRun {
 public:
  explicit TracedRun(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vorbex"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const std::string binary(kBinary);

    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(output[1], 1);
      ::dup2(null, 2);
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
      ::execv(binary.c_str(), pointers.data());
      ::_exit(127);
    }
    ::close(output[1]);
    output_ = output[0];
    int status = 0;
    ::waitpid(pid_, &status, 0);
    traced_ = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
    if (traced_)
      ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
               PTRACE_O_TRACEEXIT | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  }
  // A run that a failed assertion left behind is killed; one held in its
  // exit stop, which SIGKILL does not end, is let go on.
  ~TracedRun() {
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    for (int status = 0; ::waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status);)
      ::ptrace(PTRACE_CONT, pid_, nullptr, 0);
  }
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the tool could be traced at all (Yama's ptrace_scope may forbid it).
  bool traced() const { return traced_; }

  // Runs the tool up to the end of its read of the random device, the last
  // system call before the hash's rounds. False when it never got there.
  bool runToSaltRead() {
    bool inRead = false;
    for (;;) {
      if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr) != 0) return false;
      int status = 0;
      if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) return false;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        inRead = info.entry.nr == SYS_read && readsRandomDevice(static_cast<int>(info.entry.args[0]));
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && inRead) {
        return true;
      }
    }
  }

  // Lets the tool run on until it has spent `time` without a system call,
  // and stops it there. False when it began to write or to exit first.
  bool stopAfterQuiet(std::chrono::milliseconds time) {
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr) != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + time;
    bool stopSent = false;
    for (;;) {
      int status = 0;
      const pid_t stopped = ::waitpid(pid_, &status, stopSent ? 0 : WNOHANG);
      if (stopped == 0) {
        if (std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        } else {
          ::kill(pid_, SIGSTOP);
          stopSent = true;
        }
        continue;
      }
      if (stopped != pid_ || !WIFSTOPPED(status)) return false;
      if (WSTOPSIG(status) == SIGSTOP) return true;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
            (info.entry.nr == SYS_write || info.entry.nr == SYS_exit_group))
          return false;
      }
      if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr) != 0) return false;
      deadline = std::chrono::steady_clock::now() + time;
    }
  }

  // Runs the tool to the stop at its exit, where its memory is still whole.
  bool runToExit() {
    int signal = 0;  // a stop signal of ours is not passed on
    for (;;) {
      if (::ptrace(PTRACE_CONT, pid_, nullptr, signal) != 0) return false;
      int status = 0;
      if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) return false;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) return true;
      signal = WSTOPSIG(status) == SIGSTOP || WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    }
  }

  // What the tool has written to its standard output so far; call it once
  // the tool is stopped at its exit.
  std::string output() const {
    std::string text;
    char buffer[256];
    pollfd ready{output_, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Lets the stopped tool end; its exit status, or -1.
  int finish() {
    ::ptrace(PTRACE_CONT, pid_, nullptr, 0);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool readsRandomDevice(int fd) const {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
    return !error && target == "/dev/urandom";
  }

  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the tool's standard output
  bool traced_ = false;
  bool reaped_ = false;
};

struct PasswordCase {
  const char* name;
  std::string password;
};

std::string caseName(const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; }
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

const auto kPasswords = testing::Values(
    // Short enough for std::string to keep inside itself, on the stack.
    PasswordCase{"EightBytes", "Qx7#pW2m"},
    PasswordCase{"Passphrase", "correct-quokka-7731-zebra-staple"},
    // Longer than what bcrypt uses: the bytes past the 72nd must go too.
    PasswordCase{"HundredBytes", std::string("Hq3!") + std::string(40, 'k') + "vorbex-" +
                                     std::string(49, 'Z')});

class SecretsAtExit : public testing::TestWithParam<PasswordCase> {};

// At its exit the tool holds no trace of the password, its key words or the
// cipher state in any memory it can write: the stack, the heap, its own data
// and the secret pages alike.
TEST_P(SecretsAtExit, NothingIsLeft) {
  if (const auto reason = cannotInspect()) GTEST_SKIP() << *reason;
  const std::string& password = GetParam().password;
  TracedRun run({"-cost=4", "--", password});
  if (!run.traced()) GTEST_SKIP() << "this machine does not let a test trace its child";
  ASSERT_TRUE(run.runToExit()) << "the run never reached its exit";
  const Snapshot memory = takeSnapshot(run.pid());
  ASSERT_FALSE(memory.mappings.empty());
  const std::string hash = run.output();

  const auto passwordHits = search(memory, passwordTraces(password));
  EXPECT_TRUE(passwordHits.empty()) << passwordHits.size()
                                    << " traces of the password or its key words, the first at "
                                    << describe(passwordHits.front());
  const auto stateHits = search(memory, scheduleTraces(password, hash, true));
  EXPECT_TRUE(stateHits.empty()) << stateHits.size() << " traces of the cipher state, the first at "
                                 << describe(stateHits.front());
  EXPECT_EQ(run.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, SecretsAtExit, kPasswords, caseName);

class SecretsWhileHashing : public testing::TestWithParam<PasswordCase> {};

// In the middle of a hash every copy of the password, of its key words and
// of the cipher state it has made lies in pages locked in RAM and left out
// of core dumps, and each of those pages is still locked when the tool
// exits: no lock ends before the run. The memory is read in the middle of
// the hash and searched once the hash line has told the salt.
TEST_P(SecretsWhileHashing, StayInLockedPagesToTheExit) {
  if (const auto reason = cannotInspect()) GTEST_SKIP() << *reason;
  const std::string& password = GetParam().password;
  // Cost 14 keeps the rounds busy for much longer than the look takes.
  TracedRun run({"-cost=14", "--", password});
  if (!run.traced()) GTEST_SKIP() << "this machine does not let a test trace its child";
  ASSERT_TRUE(run.runToSaltRead()) << "the run never read its salt";
  ASSERT_TRUE(run.stopAfterQuiet(50ms)) << "the hash was over before the look";
  const Snapshot during = takeSnapshot(run.pid());
  ASSERT_TRUE(run.runToExit()) << "the run never reached its exit";
  const auto atExit = writableMappings(run.pid());
  const std::string hash = run.output();

  // The key words in the machine's own order are what the rounds read.
  std::array<std::uint32_t, 2> firstWords{};
  std::string key = password.substr(0, kKeyBytesUsed) + '\0';
  while (key.size() < 8) key += key;
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t b = 0; b < 4; ++b)
      firstWords[i] = (firstWords[i] << 8) | static_cast<unsigned char>(key[4 * i + b]);
  ASSERT_FALSE(search(during, {eightBytes(reinterpret_cast<const char*>(firstWords.data()))}).empty())
      << "no key words in memory while the rounds run";

  Needles needles = passwordTraces(password);
  needles.merge(scheduleTraces(password, hash, false));
  const auto hits = search(during, needles);
  const auto exposed = std::find_if(hits.begin(), hits.end(), [](const Hit& hit) {
    return !hit.mapping->locked || !hit.mapping->undumped;
  });
  EXPECT_EQ(exposed, hits.end()) << "a trace of a secret at " << describe(*exposed);

  for (const Hit& hit : hits) {
    const auto mapping = std::find_if(atExit.begin(), atExit.end(), [&](const Mapping& m) {
      return m.start <= hit.address && hit.address < m.end;
    });
    ASSERT_NE(mapping, atExit.end()) << std::hex << "0x" << hit.address << " is gone at the exit";
    if (!mapping->locked || mapping->lockedKb != mapping->sizeKb) {
      ADD_FAILURE() << std::hex << "0x" << hit.address << ", which held a secret, is in "
                    << mapping->start << "-" << mapping->end << ", of whose " << std::dec
                    << mapping->sizeKb << " kB only " << mapping->lockedKb
                    << " are still locked at the exit";
      break;
    }
  }
  EXPECT_EQ(run.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, SecretsWhileHashing, kPasswords, caseName);

}  // namespace
