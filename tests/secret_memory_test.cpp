#include "sysio/secret_memory.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "emulator.h"

namespace vorbex::sysio {
namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps.
std::optional<std::string> mappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (const auto dash = first.find('-');
        dash != std::string::npos && first.find(':') == std::string::npos) {
      inside = std::stoull(first.substr(0, dash), nullptr, 16) <= at &&
               at < std::stoull(first.substr(dash + 1), nullptr, 16);
    } else if (inside && first == "VmFlags:") {
      return line;
    }
  }
  return std::nullopt;
}

bool hasFlag(const std::string& flags, std::string_view flag) {
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == flag) return true;
  return false;
}

struct Key {
  std::array<std::uint8_t, 72> bytes;
  std::size_t size;
};

struct alignas(64) State {
  std::array<std::uint32_t, 1042> words;
};

// A secret starts zeroed and is zero again once it is gone; its pages stay
// mapped, so what it left there can be read.
TEST(Secret, StartsZeroedAndIsWipedWhenItGoes) {
  const std::uint8_t* left = nullptr;
  {
    Secret<Key> key;
    for (const std::uint8_t byte : key->bytes) ASSERT_EQ(byte, 0);
    key->bytes.fill(0xa5);
    key->size = 72;
    left = key->bytes.data();
  }
  for (std::size_t i = 0; i < 72; ++i) EXPECT_EQ(left[i], 0) << "byte " << i;
}

// Nested secrets get space of their own, at their alignment, and the space
// comes back in the order it was taken: the same scopes again get the same
// places, so repeated hashes never run the pages out.
TEST(Secret, NestedSecretsTakeAndGiveBackInTurn) {
  const void* firstKey = nullptr;
  const void* firstState = nullptr;
  for (int round = 0; round < 1000; ++round) {
    Secret<Key> key;
    Secret<State> state;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*state) % alignof(State), 0u);
    const auto* keyEnd = reinterpret_cast<const std::uint8_t*>(&*key) + sizeof(Key);
    EXPECT_GE(reinterpret_cast<const std::uint8_t*>(&*state), keyEnd) << "the two overlap";
    if (round == 0) {
      firstKey = &*key;
      firstState = &*state;
    }
    ASSERT_EQ(&*key, firstKey) << "round " << round;
    ASSERT_EQ(&*state, firstState) << "round " << round;
  }
}

// The pages hold secrets alone, are locked in RAM where the limit allows it,
// and are left out of core dumps. Each thread has pages of its own.
TEST(Secret, LivesInLockedUndumpedPagesOfItsThread) {
  if (const auto emulator = vorbex::testing::emulatorInUse())
    GTEST_SKIP() << *emulator << ", which shows its own mappings";
  Secret<State> state;
  const auto flags = mappingFlags(&*state);
  ASSERT_TRUE(flags.has_value()) << "no mapping holds the secret";
  EXPECT_TRUE(hasFlag(*flags, "dd")) << *flags;
  rlimit lockable{};
  ::getrlimit(RLIMIT_MEMLOCK, &lockable);
#if defined(__SANITIZE_ADDRESS__)
  const bool mlockWorks = false;  // AddressSanitizer makes mlock a no-op
#else
  const bool mlockWorks = true;
#endif
  if (mlockWorks && lockable.rlim_cur >= 64 * 1024) {
    EXPECT_TRUE(hasFlag(*flags, "lo")) << *flags;
  }

  const void* otherThreads = nullptr;
  std::thread([&] {
    Secret<State> elsewhere;
    otherThreads = &*elsewhere;
  }).join();
  EXPECT_NE(otherThreads, &*state);
}

// More than the pages hold still gets zeroed, wiped space, from the heap.
TEST(Secret, OutgrowsItsPagesIntoTheHeap) {
  struct Huge {
    std::array<std::uint8_t, 1 << 20> bytes;
  };
  Secret<Huge> huge;
  for (std::size_t i = 0; i < huge->bytes.size(); i += 4096) ASSERT_EQ(huge->bytes[i], 0);
  huge->bytes.fill(1);
  Secret<Key> after;  // the pages themselves are still free to use
  EXPECT_EQ(after->size, 0u);
}

}  // namespace
}  // namespace vorbex::sysio
