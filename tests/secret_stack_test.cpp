#include "sysio/secret_stack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "emulator.h"
#include "mapping_flags.h"
#include "sanitizer.h"

namespace vorbex::sysio {
namespace {

using vorbex::testing::kAddressSanitizer;
using vorbex::testing::hasFlag;
using vorbex::testing::mappingFlags;

// The work runs on another thread, whose locals lie on this stack, and
// whatever it left there is gone once run returns.
TEST(SecretStack, RunsTheWorkOnItAndWipesItAfter) {
  SecretStack stack;
  const auto bytes = stack.bytes();
  const unsigned char* local = nullptr;
  pthread_t worker{};
  auto work = [&] {
    volatile unsigned char marks[512];
    for (auto& mark : marks) mark = 0xa5;
    local = const_cast<const unsigned char*>(&marks[0]);
    worker = ::pthread_self();
  };
  ASSERT_TRUE(stack.run(work).has_value());
  EXPECT_FALSE(::pthread_equal(worker, ::pthread_self())) << "the work ran on the caller's thread";
  // AddressSanitizer may keep a frame whose address is taken on a fake
  // stack of its own, in its heap.
  if (!kAddressSanitizer) {
    EXPECT_TRUE(local >= bytes.data() && local < bytes.data() + bytes.size())
        << "the work's locals are not on the secret stack";
  }
  const auto left = std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
  EXPECT_EQ(left, bytes.end()) << "byte " << (left - bytes.begin()) << " of the stack is not wiped";
}

// The stack has the secret pages' properties: left out of core dumps, and
// locked where the machine allows it.
TEST(SecretStack, IsLeftOutOfCoreDumps) {
  if (const auto emulator = vorbex::testing::emulatorInUse())
    GTEST_SKIP() << *emulator << ", which shows its own mappings";
  SecretStack stack;
  const auto flags = mappingFlags(stack.bytes().data());
  ASSERT_TRUE(flags.has_value()) << "no mapping holds the stack";
  EXPECT_TRUE(hasFlag(*flags, "dd")) << *flags;
}

// A run that overflows the stack by one byte meets the guard page: a fault
// where it happens, never a quiet write into whatever lies below. A guard
// page left writable lets the write through, and the child ends normally.
// AddressSanitizer catches the fault itself and exits instead.
TEST(SecretStackDeathTest, AnOverflowFaultsOnTheGuardPage) {
  auto overflow = [] {
    SecretStack stack;
    auto* const below = const_cast<unsigned char*>(stack.bytes().data()) - 1;
    auto work = [below] { *static_cast<volatile unsigned char*>(below) = 0xa5; };
    (void)stack.run(work);
    std::_Exit(0);
  };
  const auto diedOfTheFault = [](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return kAddressSanitizer && WIFEXITED(status) && WEXITSTATUS(status) != 0;
  };
  EXPECT_EXIT(overflow(), diedOfTheFault, "");
}

}  // namespace
}  // namespace vorbex::sysio
