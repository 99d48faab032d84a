#include "sysio/taken_arguments.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "emulator.h"
#include "mapping_flags.h"

namespace vorbex::sysio {
namespace {

using vorbex::testing::hasFlag;
using vorbex::testing::mappingFlags;

// The words are copied out of the command line, which keeps their lengths
// but no byte of them, into pages left out of core dumps; wiping the copies
// leaves zero bytes behind.
TEST(TakenArguments, CopyTheWordsAndBlankTheOriginals) {
  char program[] = "vorbex";
  char cost[] = "-cost=4";
  char password[] = "quokka zebra";
  char empty[] = "";
  std::array<char*, 5> argv = {program, cost, password, empty, nullptr};
  takeArguments(4, argv.data());
  const auto words = takenArguments();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "-cost=4");
  EXPECT_EQ(words[1], "quokka zebra");
  EXPECT_EQ(words[2], "");
  EXPECT_EQ(std::string(program), "vorbex");
  EXPECT_EQ(std::string(cost, sizeof cost), std::string(sizeof cost, '\0'));
  EXPECT_EQ(std::string(password, sizeof password), std::string(sizeof password, '\0'));

  if (!vorbex::testing::emulatorInUse()) {
    const auto flags = mappingFlags(words[1].data());
    ASSERT_TRUE(flags.has_value()) << "no mapping holds the copies";
    EXPECT_TRUE(hasFlag(*flags, "dd")) << *flags;
  }
  wipeTakenArguments();
  EXPECT_EQ(words[1], std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0", 12));
}

}  // namespace
}  // namespace vorbex::sysio
