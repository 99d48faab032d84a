// The password, the key words made from it and the cipher state, looked for
// in the tool's own memory: while it hashes they may sit only in pages locked
// in RAM and left out of core dumps, the hash itself runs on a stack in such
// pages, and once it exits nothing of them is left anywhere it can write. The
// tool runs under ptrace, every one of its threads stopped at several moments
// of its hash and again at its exit, and every writable mapping is read
// through /proc/PID/mem; that needs CAP_SYS_PTRACE, since the tool makes
// itself non-dumpable, and a machine without it skips these tests. What exec
// copied onto its stack from the test (the environment, a fixed one of the
// test's own, and the path) must stand there exactly as handed over and is
// then left out: a likeness there, as make's pid in MAKEFLAGS can be, is
// chance, while a copy the tool wrote there spoils the likeness and fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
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
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "emulator.h"
#include "sanitizer.h"
#include "passhash/bcrypt.h"
#include "passhash/blowfish.h"
#include "passhash/radix64.h"

namespace {

using namespace std::chrono_literals;
using vorbex::testing::emulatorInUse;

constexpr std::string_view kBinary = VORBEX_BINARY;
// The name the tool is started under: long enough to be found by the same
// search as a secret, in the stack where the kernel puts the command line.
constexpr std::string_view kProgramName = "scanned-by-the-test";

using vorbex::testing::kAddressSanitizer;

// Why this machine cannot judge the tool's memory, or nothing.
std::optional<std::string> cannotInspect() {
  if (auto emulator = emulatorInUse()) return *emulator + ", whose memory is not the tool's";
  if (kAddressSanitizer)
    return std::string("AddressSanitizer maps terabytes of shadow memory and makes mlock a no-op");
  if (::geteuid() != 0)
    return std::string("reading a non-dumpable process's memory needs CAP_SYS_PTRACE (run as root)");
  return std::nullopt;
}

// Bytes that only a copy of a secret would hold, as numbers, each with the
// name of what it copies: eight bytes anywhere, or four bytes at an aligned
// place.
using Needles = std::unordered_map<std::uint64_t, std::string>;
using Words = std::unordered_map<std::uint32_t, std::string>;

std::uint64_t eightBytes(const void* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint32_t byteSwapped(std::uint32_t word) { return __builtin_bswap32(word); }

// Each pair of neighbouring words of `words`, in either order and either byte
// order: a copy that holds two of them side by side. `what` names the words,
// as "key words" or "subkeys of ...".
void addWordPairs(std::span<const std::uint32_t> words, std::string_view what, Needles& needles) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string name =
        std::string(what) + " " + std::to_string(i) + " and " + std::to_string(i + 1);
    for (const auto& [a, b] : {std::pair{words[i], words[i + 1]}, std::pair{words[i + 1], words[i]}}) {
      for (const auto& pair : {std::array{a, b}, std::array{byteSwapped(a), byteSwapped(b)}})
        needles.emplace(eightBytes(pair.data()), name);
    }
  }
}

// Single words, in either byte order. Zero is left out: it stands everywhere.
void addWords(std::span<const std::uint32_t> words, std::string_view what, Words& needles) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == 0) continue;
    const std::string name = std::string(what) + " " + std::to_string(i);
    needles.emplace(words[i], name);
    needles.emplace(byteSwapped(words[i]), name + ", its bytes reversed");
  }
}

vorbex::passhash::Password passwordOf(std::string_view password) {
  return vorbex::passhash::Password(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
}

// The key words of `password`: the password and its zero byte, repeated to
// 72 bytes, read as eighteen 32-bit words.
vorbex::passhash::SubkeyWords keyWords(std::string_view password) {
  vorbex::passhash::SubkeyWords words;
  vorbex::passhash::loadSubkeyWords(passwordOf(password).key(), words);
  return words;
}

// What is looked for where secrets may not be: runs of eight bytes anywhere,
// and single words in the ordinary stack, where a compiler spills them one
// by one. There a chance match is negligible: the few thousand words that
// the stack holds against a few dozen needles out of 2^32.
struct Traces {
  Needles runs;
  Words stackWords;

  void merge(Traces other) {
    runs.merge(other.runs);
    stackWords.merge(other.stackWords);
  }
};

// Every 8-byte run of the password, and its key words, in pairs and alone.
Traces passwordTraces(std::string_view password) {
  Traces traces;
  for (std::size_t at = 0; at + 8 <= password.size(); ++at) {
    const std::string bytes = "bytes " + std::to_string(at) + " to " + std::to_string(at + 7);
    traces.runs.emplace(eightBytes(password.data() + at), bytes + " of the password");
  }
  const auto words = keyWords(password);
  addWordPairs(words, "key words", traces.runs);
  addWords(words, "key word", traces.stackWords);
  return traces;
}

// A key schedule's traces: each neighbouring pair of its S-box entries and
// subkeys, which are also the blocks its encryptions produced, and each of
// its subkeys alone. `expansions` made the schedule.
Traces stateTraces(const vorbex::passhash::BlowfishState& state, std::uint64_t expansions) {
  using namespace vorbex::passhash;
  const std::string of = " of the key schedule after " + std::to_string(expansions) + " expansions";
  Traces traces;
  addWordPairs(std::span(state.S.front().data(), kSboxes * kSboxEntries), "S-box entries" + of,
               traces.runs);
  addWordPairs(state.P, "subkeys" + of, traces.runs);
  addWords(state.P, "subkey" + of, traces.stackWords);
  return traces;
}

// The key schedules that a hash goes through, one expansion at a time: the
// salted one, then each expansion of the rounds, by the password's key
// words and by the salt's in turn. Made from what the hash line tells.
class Schedules {
 public:
  Schedules(std::string_view password, std::string_view hash) {
    using namespace vorbex::passhash;
    const auto salt = decodeRadix64(hash.substr(7, 22));
    const auto cost = hash.size() > 6 ? Cost::from(std::stoi(std::string(hash.substr(4, 2))))
                                      : Cost::from(0);
    valid_ = salt && salt->size() == kSaltBytes && cost;
    if (!valid_) return;
    expansions_ = 2 * cost->rounds();
    key_ = keyWords(password);
    loadSubkeyWords(*salt, saltKey_);
    state_ = initialState();
    expandKeySalted<kForm>(state_, key_, std::span(saltKey_).first<4>());
    previous_ = state_;
  }

  bool valid() const { return valid_; }
  // How many expansions made the current schedule: 0 for the salted one.
  std::uint64_t index() const { return index_; }
  bool atEnd() const { return index_ == expansions_; }
  const vorbex::passhash::BlowfishState& current() const { return state_; }
  const vorbex::passhash::BlowfishState& previous() const { return previous_; }
  // The first two subkeys, as eight bytes, of the current schedule and of
  // the state that the next expansion makes of it before its first
  // encryption, with the key words xored in: a thread stopped in that moment
  // holds the latter.
  std::array<std::uint64_t, 2> liveSubkeys() const {
    const vorbex::passhash::SubkeyWords& key = index_ % 2 == 0 ? key_ : saltKey_;
    const std::array<std::uint32_t, 2> xored = {state_.P[0] ^ key[0], state_.P[1] ^ key[1]};
    return {eightBytes(state_.P.data()), eightBytes(xored.data())};
  }

  void next() {
    previous_ = state_;
    vorbex::passhash::expandKey<kForm>(state_, index_ % 2 == 0 ? key_ : saltKey_);
    ++index_;
  }

 private:
  // Every round form makes the same schedules (passhash_test proves it).
  static constexpr vorbex::passhash::RoundForm kForm = vorbex::passhash::RoundForm::kShiftedOffset;
  bool valid_ = false;
  std::uint64_t expansions_ = 0;
  std::uint64_t index_ = 0;
  vorbex::passhash::SubkeyWords key_{};
  vorbex::passhash::SubkeyWords saltKey_{};
  vorbex::passhash::BlowfishState state_{};
  vorbex::passhash::BlowfishState previous_{};
};

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string name;
  bool locked = false;    // VmFlags "lo"
  bool undumped = false;  // VmFlags "dd"
  std::size_t sizeKb = 0;
  std::size_t lockedKb = 0;

  bool secret() const { return locked && undumped; }
  bool holds(std::uintptr_t address) const { return start <= address && address < end; }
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

// Where a stopped thread stands: its stack pointer, and whether it was in
// the middle of a system call or running the program's own code.
struct ThreadPlace {
  pid_t tid = 0;
  bool inSystemCall = false;
  std::uintptr_t stackPointer = 0;
};

// From /proc/PID/task/TID/syscall: "-1 SP PC" for a thread stopped in its
// own code, "NR ARGS... SP PC" for one in a system call.
std::optional<ThreadPlace> threadPlace(pid_t pid, pid_t tid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  std::vector<std::string> words;
  for (std::string word; file >> word;) words.push_back(word);
  if (words.size() < 3) return std::nullopt;
  return ThreadPlace{tid, words.front() != "-1",
                     std::stoull(words[words.size() - 2], nullptr, 16)};
}

// A place in the tool's memory: its address and the mapping that holds it.
std::string describe(const Mapping& mapping, std::uintptr_t address) {
  std::ostringstream text;
  text << std::hex << "0x" << address << " in " << mapping.start << "-" << mapping.end << " "
       << (mapping.name.empty() ? "(anonymous)" : mapping.name)
       << (mapping.locked ? " locked" : " not locked")
       << (mapping.undumped ? ", not dumped" : ", dumped");
  return text.str();
}

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;

  bool overlaps(std::uintptr_t at, std::size_t size) const { return at < end && start < at + size; }
};

// What exec copied to the top of the tool's stack, as the tool must hold it
// once it has blanked its command line: the strings of argv (the program's
// name, then a zero byte for each byte of the other words and for their
// ends), those of the environment and the path the tool was started by
// (AT_EXECFN), above which only a null pointer stands. All of it but argv's
// strings is what the test handed over; the tool neither reads nor writes
// it.
struct ExecCopies {
  std::string top;        // the bytes
  std::size_t argv = 0;   // how many of them, from the first, are argv's
  std::size_t path = 0;   // where the path starts among them

  ExecCopies(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             std::string_view executable) {
    top.append(arguments.front()).push_back('\0');
    for (std::size_t i = 1; i < arguments.size(); ++i) top.append(arguments[i].size() + 1, '\0');
    argv = top.size();
    for (const std::string& variable : environment) top.append(variable).push_back('\0');
    path = top.size();
    top.append(executable).push_back('\0');
  }
};

struct Hit {
  const Mapping* mapping;
  std::uintptr_t address;
  std::string what;  // the trace's name
};

// The bytes of each writable mapping and where each thread stood, at one
// moment at which every thread of the tool was stopped.
struct Snapshot {
  std::vector<Mapping> mappings;
  std::vector<std::string> bytes;  // one per mapping
  std::vector<ThreadPlace> threads;
  // What exec copied from the test, found there exactly as handed over.
  std::vector<Range> handedOver;
};

// The auxiliary vector that exec gave process `pid`: type to value.
std::map<unsigned long, std::uintptr_t> auxiliaryVector(pid_t pid) {
  std::map<unsigned long, std::uintptr_t> entries;
  std::ifstream file("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
  for (unsigned long entry[2]; file.read(reinterpret_cast<char*>(entry), sizeof entry);)
    entries.emplace(entry[0], entry[1]);
  return entries;
}

// The places of `snapshot` that hold exactly what exec copied from the test
// (`copies`), or the processor's names that the kernel gives every program
// (AT_PLATFORM, AT_BASE_PLATFORM: as this test got them): no copy of a secret
// can stand there, only a chance likeness, as make's pid in MAKEFLAGS can
// be. Where the bytes differ, which only the tool's own writes could do, the
// test fails and says where, and the place is searched as every other.
std::vector<Range> handedOver(const Snapshot& snapshot, pid_t pid, const ExecCopies& copies) {
  const auto stack = std::find_if(snapshot.mappings.begin(), snapshot.mappings.end(),
                                  [](const Mapping& m) { return m.name == "[stack]"; });
  if (stack == snapshot.mappings.end()) {
    ADD_FAILURE() << "the tool has no [stack]";
    return {};
  }
  const std::string_view bytes =
      snapshot.bytes[static_cast<std::size_t>(stack - snapshot.mappings.begin())];
  // Where the stack from `at` on first differs from `expected`; nothing
  // where it holds `expected`.
  const auto differs = [&](std::uintptr_t at, std::string_view expected) -> std::optional<std::string> {
    if (at < stack->start || at + expected.size() > stack->end)
      return describe(*stack, at) + ", outside the [stack]";
    const std::string_view found = bytes.substr(at - stack->start, expected.size());
    const auto first = std::mismatch(found.begin(), found.end(), expected.begin()).first;
    if (first == found.end()) return std::nullopt;
    return describe(*stack, at + static_cast<std::size_t>(first - found.begin()));
  };

  std::vector<Range> ranges;
  const auto auxiliary = auxiliaryVector(pid);
  const auto path = auxiliary.find(AT_EXECFN);
  if (path == auxiliary.end() || path->second < stack->start + copies.path ||
      path->second > stack->end) {
    ADD_FAILURE() << "the tool's auxiliary vector names no path in its [stack] (AT_EXECFN)";
    return ranges;
  }
  // The copies from argv's strings to the path, found where AT_EXECFN says
  // the path is, and then the null pointer up to the top of the [stack].
  const std::string_view top = copies.top;
  const std::uintptr_t topAt = path->second - copies.path;
  const std::uintptr_t topEnd = std::min<std::uintptr_t>(topAt + top.size(), stack->end);
  if (const auto place = differs(topAt, top.substr(0, copies.argv)))
    ADD_FAILURE() << "argv's strings, blanked, differ from what exec copied at " << *place;
  if (const auto place = differs(topAt + copies.argv, top.substr(copies.argv)))
    ADD_FAILURE() << "the environment and path that exec copied differ from what the test handed "
                     "over at " << *place;
  else if (const auto above = differs(topEnd, std::string(stack->end - topEnd, '\0')))
    ADD_FAILURE() << "the [stack] above the path that exec copied is not zero at " << *above;
  else
    ranges.push_back({topAt + copies.argv, stack->end});

  constexpr std::array<unsigned long, 2> kProcessorNames = {AT_PLATFORM, AT_BASE_PLATFORM};
  for (const unsigned long type : kProcessorNames) {
    const auto name = auxiliary.find(type);
    const auto* own = reinterpret_cast<const char*>(::getauxval(type));
    if (name == auxiliary.end() || own == nullptr) continue;
    const std::string_view expected(own, std::strlen(own) + 1);
    if (const auto place = differs(name->second, expected))
      ADD_FAILURE() << "the processor's name (auxiliary vector entry " << type << ") is not \""
                    << own << "\" at " << *place;
    else
      ranges.push_back({name->second, name->second + expected.size()});
  }
  return ranges;
}

Snapshot takeSnapshot(pid_t pid, const std::vector<pid_t>& threads, const ExecCopies& copies) {
  Snapshot snapshot{writableMappings(pid), {}, {}, {}};
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0) << "open /proc/PID/mem: " << std::strerror(errno);
  for (const Mapping& mapping : snapshot.mappings) {
    std::string& bytes = snapshot.bytes.emplace_back(mapping.end - mapping.start, '\0');
    const ssize_t n =
        mem < 0 ? -1 : ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(mapping.start));
    // A mapping that cannot be read could hold anything.
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()))
        << std::hex << "could not read " << mapping.start << "-" << mapping.end << " "
        << mapping.name << ": " << std::strerror(errno);
  }
  if (mem >= 0) ::close(mem);
  for (const pid_t tid : threads) {
    const auto place = threadPlace(pid, tid);
    EXPECT_TRUE(place.has_value()) << "no place for thread " << tid;
    if (place) snapshot.threads.push_back(*place);
  }
  snapshot.handedOver = handedOver(snapshot, pid, copies);
  return snapshot;
}

// Every place where one of `traces` stands: its runs anywhere in `mappings`
// that `where` accepts, its single words at aligned places of the [stack];
// never in what exec copied there as the test handed it over.
template <typename Where>
std::vector<Hit> search(const Snapshot& snapshot, const Traces& traces, Where where) {
  std::vector<Hit> hits;
  for (std::size_t m = 0; m < snapshot.mappings.size(); ++m) {
    const Mapping& mapping = snapshot.mappings[m];
    if (!where(mapping)) continue;
    std::vector<Range> leftOut;
    for (const Range& range : snapshot.handedOver)
      if (range.overlaps(mapping.start, mapping.end - mapping.start)) leftOut.push_back(range);
    const auto searched = [&](std::uintptr_t address, std::size_t size) {
      return std::none_of(leftOut.begin(), leftOut.end(),
                          [&](const Range& range) { return range.overlaps(address, size); });
    };
    const std::string& bytes = snapshot.bytes[m];
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
      const auto found = traces.runs.find(eightBytes(bytes.data() + at));
      if (found != traces.runs.end() && searched(mapping.start + at, 8))
        hits.push_back({&mapping, mapping.start + at, found->second});
    }
    if (mapping.name != "[stack]" || traces.stackWords.empty()) continue;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::uint32_t word;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      const auto found = traces.stackWords.find(word);
      if (found != traces.stackWords.end() && searched(mapping.start + at, 4))
        hits.push_back({&mapping, mapping.start + at, found->second});
    }
  }
  return hits;
}

std::vector<Hit> searchOutsideSecrets(const Snapshot& snapshot, const Traces& traces) {
  return search(snapshot, traces, [](const Mapping& m) { return !m.secret(); });
}

// How many `hits` there are of `what`, and what the first ten found where,
// one a line.
std::string describe(const std::vector<Hit>& hits, std::string_view what) {
  std::ostringstream text;
  text << hits.size() << (hits.size() == 1 ? " trace of " : " traces of ") << what;
  for (std::size_t i = 0; i < hits.size() && i < 10; ++i)
    text << "\n  " << hits[i].what << ", at " << describe(*hits[i].mapping, hits[i].address);
  return text.str();
}

// Whether the current schedule's first subkeys, as the rounds store them
// (or as the next expansion has just xored them), stand in the secret
// mappings of the snapshot: the schedule that was live at its moment.
bool holdsInSecret(const Snapshot& snapshot, const Schedules& schedules) {
  for (const std::uint64_t subkeys : schedules.liveSubkeys()) {
    for (std::size_t m = 0; m < snapshot.mappings.size(); ++m) {
      if (!snapshot.mappings[m].secret()) continue;
      const std::string& bytes = snapshot.bytes[m];
      for (std::size_t at = 0; at + 8 <= bytes.size(); at += 4)
        if (eightBytes(bytes.data() + at) == subkeys) return true;
    }
  }
  return false;
}

// The tool, started under ptrace with every thread it starts traced too, in
// `environment` alone: what the test's own runner put in the test's
// environment does not reach it.
class TracedRun {
 public:
  TracedRun(const std::vector<std::string>& args, std::vector<std::string> environment)
      : copies_(withName(args), environment, kBinary) {
    std::vector<std::string> argv = withName(args);
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    std::vector<char*> variables;
    for (std::string& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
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
      ::execve(binary.c_str(), pointers.data(), variables.data());
      ::_exit(127);
    }
    ::close(output[1]);
    output_ = output[0];
    int status = 0;
    ::waitpid(pid_, &status, 0);
    traced_ = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
    if (!traced_) return;
    ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
             PTRACE_O_TRACEEXIT | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
    threads_[pid_] = State::Stopped;
  }
  // A run that a failed assertion left behind is killed; threads held in
  // their exit stop, which SIGKILL does not end, are let go on. Those whose
  // stop was already taken (the exit that runToExit reached) report no other
  // until they go on, so they go on first: waiting for them would wait for
  // ever, and hide the failure behind a hang.
  ~TracedRun() {
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    for (const auto& [tid, state] : threads_)
      if (state == State::Stopped) ::ptrace(PTRACE_CONT, tid, nullptr, 0);
    for (int status = 0;;) {
      const pid_t tid = ::waitpid(-1, &status, __WALL);
      if (tid < 0) break;
      if (WIFSTOPPED(status)) ::ptrace(PTRACE_CONT, tid, nullptr, 0);
      if (tid == pid_ && !WIFSTOPPED(status)) break;
    }
  }
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;

  pid_t pid() const { return pid_; }
  // What exec copied to the top of the tool's stack.
  const ExecCopies& copies() const { return copies_; }
  // Whether the tool could be traced at all (Yama's ptrace_scope may forbid it).
  bool traced() const { return traced_; }

  std::vector<pid_t> threads() const {
    std::vector<pid_t> tids;
    for (const auto& [tid, state] : threads_) tids.push_back(tid);
    return tids;
  }

  // Runs the tool up to the end of its read of the random device, the last
  // system call before the hash's rounds, and lets it go on from there
  // without stops at system calls. False when it never got there.
  bool runToSaltRead() {
    mode_ = PTRACE_SYSCALL;
    resumeAll();
    bool inRead = false;
    for (;;) {
      const auto event = nextEvent();
      if (!event) return false;
      const auto [tid, status] = *event;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          inRead = info.entry.nr == SYS_read &&
                   readsRandomDevice(static_cast<int>(info.entry.args[0]));
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && inRead) {
          mode_ = PTRACE_CONT;
          resumeAll();
          return true;
        }
      }
      resume(tid, status);
    }
  }

  // Lets the tool run until its threads have had `time` more of the
  // processor (for `time`, where the kernel keeps no such count), taking up
  // the threads it starts. False when it ended first. Counted on the
  // processor, a look on a busy machine still comes well into the hash.
  bool runFor(std::chrono::milliseconds time) {
    const auto start = processorTime();
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
      if (start) {
        const auto now = processorTime();
        if (now && *now - *start >= time) return true;
      } else if (std::chrono::steady_clock::now() >= until) {
        return true;
      }
      const auto event = nextEvent(WNOHANG);
      if (ended_) return false;
      if (event) {
        resume(event->first, event->second);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  // Stops every thread of the tool where it stands. False when the tool
  // ended first.
  bool stopAll() {
    stopping_ = true;
    for (auto& [tid, state] : threads_)
      if (state == State::Running) ::syscall(SYS_tgkill, pid_, tid, SIGSTOP);
    while (std::any_of(threads_.begin(), threads_.end(),
                       [](const auto& thread) { return thread.second != State::Stopped; })) {
      const auto event = nextEvent();
      if (!event) return false;
      const auto [tid, status] = *event;
      // One that stops for another reason still has our SIGSTOP to come,
      // and is let go on to it.
      if (WSTOPSIG(status) != SIGSTOP && status >> 16 != PTRACE_EVENT_EXIT) resume(tid, status);
    }
    stopping_ = false;
    return true;
  }

  // Lets every stopped thread go on; the SIGSTOPs of stopAll are not passed on.
  void resumeAll() {
    for (auto& [tid, state] : threads_)
      if (state == State::Stopped) resume(tid, 0);
  }

  // Runs the tool to the stop at its exit, where its memory is still whole.
  bool runToExit() {
    resumeAll();
    for (;;) {
      const auto event = nextEvent();
      if (!event) return false;
      const auto [tid, status] = *event;
      if (tid == pid_ && status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) return true;
      resume(tid, status);
    }
  }

  // What the tool has written to its standard output so far; call it once
  // the tool is stopped at its exit.
  std::string output() const {
    std::string text;
    char buffer[256];
    for (;;) {
      const int flags = ::fcntl(output_, F_GETFL);
      ::fcntl(output_, F_SETFL, flags | O_NONBLOCK);
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Lets the tool, stopped at its exit, end; its exit status, or -1.
  int finish() {
    resumeAll();
    for (;;) {
      int status = 0;
      const pid_t tid = ::waitpid(-1, &status, __WALL);
      if (tid < 0) return -1;
      if (WIFSTOPPED(status)) {
        ::ptrace(PTRACE_CONT, tid, nullptr, 0);
      } else if (tid == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
  }

 private:
  static std::vector<std::string> withName(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(kProgramName)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Starting: announced by its creator, its first stop not yet seen.
  enum class State { Starting, Running, Stopped };

  // The next stop of any thread, which is then marked stopped. A new thread
  // is taken up and let go as the others are, or held while stopAll stops
  // them; threads that end are forgotten. Nothing once the tool has ended.
  // With WNOHANG, nothing too when no thread has stopped.
  std::optional<std::pair<pid_t, int>> nextEvent(int options = 0) {
    for (;;) {
      int status = 0;
      const pid_t tid = ::waitpid(-1, &status, __WALL | options);
      if (tid <= 0) {
        if (tid < 0) ended_ = true;
        return std::nullopt;
      }
      if (!WIFSTOPPED(status)) {
        threads_.erase(tid);
        if (tid == pid_) {
          ended_ = true;
          return std::nullopt;
        }
        continue;
      }
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) {
        unsigned long child = 0;
        ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child);
        // A new thread starts in a stop of its own, which may come first.
        threads_.try_emplace(static_cast<pid_t>(child), State::Starting);
        threads_[tid] = State::Stopped;
        resume(tid, 0);
        continue;
      }
      const auto found = threads_.find(tid);
      const bool starting = found == threads_.end() || found->second == State::Starting;
      threads_[tid] = State::Stopped;
      if (starting && WSTOPSIG(status) == SIGSTOP) {
        if (!stopping_) resume(tid, 0);
        continue;
      }
      return std::pair{tid, status};
    }
  }

  // Lets thread `tid` go on from the stop `status`, passing on a signal of
  // the program's own but none of ours.
  void resume(pid_t tid, int status) {
    int signal = 0;
    if (status != 0 && WIFSTOPPED(status) && status >> 16 == 0) {
      const int stop = WSTOPSIG(status);
      if (stop != SIGSTOP && stop != SIGTRAP && stop != (SIGTRAP | 0x80)) signal = stop;
    }
    ::ptrace(mode_, tid, nullptr, signal);
    threads_[tid] = State::Running;
  }

  // The processor time that the tool's threads have had, from the
  // scheduler's count in nanoseconds; nothing where the kernel keeps none. A
  // thread that has just ended counts for nothing.
  std::optional<std::chrono::nanoseconds> processorTime() const {
    std::chrono::nanoseconds total{0};
    for (const auto& [tid, state] : threads_) {
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(tid) +
                         "/schedstat");
      long long onProcessor = 0;
      if (stat >> onProcessor) {
        total += std::chrono::nanoseconds(onProcessor);
      } else if (tid == pid_) {
        return std::nullopt;
      }
    }
    return total;
  }

  bool readsRandomDevice(int fd) const {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
    return !error && target == "/dev/urandom";
  }

  ExecCopies copies_;
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the tool's standard output
  bool traced_ = false;
  bool ended_ = false;
  __ptrace_request mode_ = PTRACE_CONT;  // how threads are let go: with stops at system calls or not
  bool stopping_ = false;
  std::map<pid_t, State> threads_;
};

// The environment the tool is handed: a shell's few variables.
const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};

// The same, as a run under `make -j2 test` hands it on: make 4.4 names its
// jobserver's FIFO after its own pid in MAKEFLAGS. Here the pid's digits are
// the passphrase's key word 12 ("7731") as a little-endian processor stores
// it; whether they stand aligned depends on the lengths that follow, so
// MAKE_PIDS holds them at each of the four offsets.
const std::vector<std::string> kUnderMake = {
    "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MAKEFLAGS= -j2 --jobserver-auth=fifo:/tmp/GMfifo1377",
    "MAKELEVEL=1", "MAKE_PIDS=1377 1377 1377 1377"};

struct PasswordCase {
  const char* name;
  std::string password;
  std::vector<std::string> environment = kEnvironment;
};

std::string caseName(const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; }
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

const auto kPasswords = testing::Values(
    // Short enough for std::string to keep inside itself, on the stack.
    PasswordCase{"EightBytes", "Qx7#pW2m"},
    // Under make, whose variables hold the password's words by chance.
    PasswordCase{"Passphrase", "correct-quokka-7731-zebra-staple", kUnderMake},
    // Longer than what bcrypt uses: the bytes past the 72nd must go too.
    // Its words must stand nowhere else by chance: not "vorb", which the
    // tool's path in its stack holds.
    PasswordCase{"HundredBytes", std::string("Hq3!") + std::string(40, 'k') + "Zebr4#-" +
                                     std::string(49, 'Z')});

class SecretsAtExit : public testing::TestWithParam<PasswordCase> {};

// At its exit the tool holds no trace of the password, its key words or the
// cipher state in any memory it can write: the stack, the heap, its own data
// and the secret pages alike. The same search finds what must be there: the
// hash line it printed, and its name in its stack.
TEST_P(SecretsAtExit, NothingIsLeft) {
  if (const auto reason = cannotInspect()) GTEST_SKIP() << *reason;
  const std::string& password = GetParam().password;
  TracedRun run({"-cost=4", "--", password}, GetParam().environment);
  if (!run.traced()) GTEST_SKIP() << "this machine does not let a test trace its child";
  ASSERT_TRUE(run.runToExit()) << "the run never reached its exit";
  const Snapshot memory = takeSnapshot(run.pid(), {}, run.copies());
  const std::string hash = run.output();
  ASSERT_EQ(hash.size(), vorbex::passhash::kHashTextLength + 1) << hash;

  const auto all = [](const Mapping&) { return true; };
  Traces printed;
  printed.runs.emplace(eightBytes(hash.data() + hash.size() - 9), "the printed hash line");
  EXPECT_FALSE(search(memory, printed, all).empty()) << "the search missed the printed hash line";
  Traces name;
  name.runs.emplace(eightBytes(kProgramName.data()), "the program's name");
  EXPECT_FALSE(search(memory, name, [](const Mapping& m) { return m.name == "[stack]"; }).empty())
      << "the search missed the program's name in its stack";

  const auto passwordHits = search(memory, passwordTraces(password), all);
  EXPECT_TRUE(passwordHits.empty()) << describe(passwordHits, "the password");
  Schedules schedules(password, hash.substr(0, hash.size() - 1));
  ASSERT_TRUE(schedules.valid()) << hash;
  Traces state = stateTraces(schedules.current(), schedules.index());
  while (!schedules.atEnd()) schedules.next();
  state.merge(stateTraces(schedules.previous(), schedules.index() - 1));
  state.merge(stateTraces(schedules.current(), schedules.index()));
  const auto stateHits = search(memory, state, all);
  EXPECT_TRUE(stateHits.empty()) << describe(stateHits, "the cipher state");
  EXPECT_EQ(run.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, SecretsAtExit, kPasswords, caseName);

class SecretsWhileHashing : public testing::TestWithParam<PasswordCase> {};

// At several moments of a hash, with every thread stopped: the thread that
// runs the rounds stands on a stack in pages locked in RAM and left out of
// core dumps; the live key schedule is in such pages; and no copy of the
// password, of its key words or of the live schedule (the one being made,
// and the one it replaces) stands anywhere else. Each page that held a
// secret is still locked when the tool exits. The memory is read during the
// hash and searched once the hash line has told the salt.
TEST_P(SecretsWhileHashing, StayInLockedPagesOnALockedStack) {
  if (const auto reason = cannotInspect()) GTEST_SKIP() << *reason;
  const std::string& password = GetParam().password;
  // Cost 14 keeps the rounds busy for far longer than the looks take.
  TracedRun run({"-cost=14", "--", password}, GetParam().environment);
  if (!run.traced()) GTEST_SKIP() << "this machine does not let a test trace its child";
  ASSERT_TRUE(run.runToSaltRead()) << "the run never read its salt";
  std::vector<Snapshot> moments;
  for (const auto wait : {20ms, 40ms, 80ms}) {
    ASSERT_TRUE(run.runFor(wait) && run.stopAll()) << "the run ended before the look";
    moments.push_back(takeSnapshot(run.pid(), run.threads(), run.copies()));
    run.resumeAll();
  }
  ASSERT_TRUE(run.runToExit()) << "the run never reached its exit";
  const auto atExit = writableMappings(run.pid());
  const std::string hash = run.output();
  Schedules schedules(password, hash.substr(0, hash.size() - 1));
  ASSERT_TRUE(schedules.valid()) << hash;
  const Traces secrets = passwordTraces(password);

  for (std::size_t moment = 0; moment < moments.size(); ++moment) {
    SCOPED_TRACE("look " + std::to_string(moment + 1));
    const Snapshot& during = moments[moment];

    // Threads stopped in their own code, not in a system call, were running
    // the rounds: each must stand on a secret stack.
    std::size_t computing = 0;
    for (const ThreadPlace& thread : during.threads) {
      if (thread.inSystemCall) continue;
      ++computing;
      const auto mapping = std::find_if(during.mappings.begin(), during.mappings.end(),
                                        [&](const Mapping& m) { return m.holds(thread.stackPointer); });
      ASSERT_NE(mapping, during.mappings.end()) << "thread " << thread.tid << " has no stack";
      EXPECT_TRUE(mapping->secret()) << "thread " << thread.tid << " runs the hash on a stack at "
                                     << describe(*mapping, thread.stackPointer);
    }
    EXPECT_GE(computing, 1u) << "no thread was running the hash";

    while (!holdsInSecret(during, schedules) && !schedules.atEnd()) schedules.next();
    ASSERT_TRUE(holdsInSecret(during, schedules))
        << "the live key schedule is nowhere in locked, undumped memory";
    Traces live = secrets;
    live.merge(stateTraces(schedules.current(), schedules.index()));
    live.merge(stateTraces(schedules.previous(), std::max<std::uint64_t>(schedules.index(), 1) - 1));
    const auto hits = searchOutsideSecrets(during, live);
    EXPECT_TRUE(hits.empty()) << describe(hits, "a secret outside the secret pages");

    for (const Mapping& mapping : during.mappings) {
      if (!mapping.secret()) continue;
      const auto still = std::find_if(atExit.begin(), atExit.end(),
                                      [&](const Mapping& m) { return m.holds(mapping.start); });
      if (still == atExit.end()) continue;  // unmapped, once wiped
      EXPECT_TRUE(still->locked && still->lockedKb == still->sizeKb)
          << std::hex << still->start << "-" << still->end << ", which held secrets, has "
          << std::dec << still->lockedKb << " of its " << still->sizeKb
          << " kB locked at the exit";
    }
  }
  EXPECT_EQ(run.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, SecretsWhileHashing, kPasswords, caseName);

}  // namespace
