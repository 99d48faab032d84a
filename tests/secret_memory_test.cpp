#include "sysio/secret_memory.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <thread>

#include "emulator.h"
#include "mapping_flags.h"
#include "sysio/standard_streams.h"
#include "sysio/write_all.h"

namespace vorbex::sysio {
namespace {

using vorbex::testing::hasFlag;
using vorbex::testing::mappingFlags;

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

  // A thread's first secret starts pages of its own: shared pages would put
  // it after this thread's secret, or over it.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto ours = reinterpret_cast<std::uintptr_t>(&*state);
  std::uintptr_t otherThreads = 0;
  std::thread([&] {
    Secret<Key> elsewhere;
    otherThreads = reinterpret_cast<std::uintptr_t>(&*elsewhere);
  }).join();
  EXPECT_EQ(otherThreads % page, 0u) << "the other thread's first secret is inside a page";
  EXPECT_FALSE(otherThreads >= ours / page * page && otherThreads < ours + sizeof(State))
      << "the other thread's secret shares this thread's pages";
}

// More than the pages hold gets zeroed space in a mapping of its own, kept
// out of core dumps like the pages, and gone once the secret is.
TEST(Secret, OutgrowsItsPagesIntoAMappingOfItsOwn) {
  if (const auto emulator = vorbex::testing::emulatorInUse())
    GTEST_SKIP() << *emulator << ", which shows its own mappings";
  struct Huge {
    std::array<std::uint8_t, 1 << 20> bytes;
  };
  const void* where = nullptr;
  {
    Secret<Key> before;
    Secret<Huge> huge;
    where = &*huge;
    for (std::size_t i = 0; i < huge->bytes.size(); i += 4096) ASSERT_EQ(huge->bytes[i], 0);
    huge->bytes.fill(1);
    const auto flags = mappingFlags(where);
    ASSERT_TRUE(flags.has_value()) << "no mapping holds the secret";
    EXPECT_TRUE(hasFlag(*flags, "dd")) << *flags;
    Secret<Key> after;  // the pages themselves are still free to use
    EXPECT_EQ(after->size, 0u);
    EXPECT_EQ(&*after, &*before + 1) << "the next secret is not in the pages";
  }
  EXPECT_FALSE(mappingFlags(where).has_value()) << "the secret's own mapping outlives it";
}

// Space given back out of turn would hand out space a live secret still
// holds: the run ends where it happens.
TEST(SecretDeathTest, OutOfOrderReleaseEndsTheRun) {
  EXPECT_DEATH(
      {
        std::optional<Secret<Key>> first(std::in_place);
        Secret<Key> second;
        first.reset();
      },
      "Fault in secret memory: space given back out of order");
}

// The refusals of the secret pages, each a fault of the program that ends
// the run where it happens rather than hand out space that is not what was
// asked: one secret more than may be alive at once, an alignment the pages
// cannot give, and space given back that was not the last taken, by its
// place or by its size.
TEST(SecretDeathTest, RefusalsEndTheRunWhereTheyHappen) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const struct {
    std::string name;
    std::function<void()> misuse;
    std::string message;
  } cases[] = {
      {"OneSecretTooMany",
       [] {
         for (std::size_t n = 0; n < kMaxSecretsAtOnce; ++n) takeSecretSpace(8, 8);
         writeAll(kStderr, "all taken\n");
         takeSecretSpace(8, 8);
       },
       "all taken\nFault in secret memory: too many secrets at once"},
      {"AlignedPastAPage", [page] { takeSecretSpace(8, 2 * page); },
       "Fault in secret memory: a secret aligned past a page"},
      {"GivenBackWithTheWrongSize",
       [] {
         void* data = takeSecretSpace(16, 8);
         giveBackSecretSpace(data, 8);
       },
       "Fault in secret memory: space given back out of order"},
      {"GivenBackNeverTaken",
       [] {
         unsigned char elsewhere[8];
         giveBackSecretSpace(elsewhere, sizeof elsewhere);
       },
       "Fault in secret memory: space given back that was never taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.misuse(), ::testing::KilledBySignal(SIGABRT), c.message);
  }
}

// Where no memory can be had for a secret, the run ends with status 1 and
// the reason, never with std::terminate: for a size more than the address
// space can hold (a sixteenth of all addresses, more than a 64-bit process
// may map on any processor today), and for one whose whole pages wrap round.
// A 32-bit process could map a sixteenth of its addresses, so its address
// space is limited to that, of which the process itself already takes a
// part. The sizes are asked of takeSecretSpace itself: no compiler has to
// make a type that large.
TEST(SecretDeathTest, NoMemoryEndsTheRunWithItsReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  if (const auto emulator = vorbex::testing::emulatorInUse(); emulator && sizeof(void*) < 8)
    GTEST_SKIP() << *emulator << ", which does not limit a 32-bit process's address space";
  constexpr std::size_t kVast = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 4);
  for (const std::size_t size : {kVast, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(size);
    auto holdIt = [size] {
      const rlimit small{kVast, kVast};
      ::setrlimit(RLIMIT_AS, &small);
      static_cast<unsigned char*>(takeSecretSpace(size, 1))[0] = 1;
    };
    EXPECT_EXIT(holdIt(), ::testing::ExitedWithCode(1),
                "^Error reserving memory for a secret: mmap: cannot allocate memory\n$");
  }
}

}  // namespace
}  // namespace vorbex::sysio
