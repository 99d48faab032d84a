#include "sysio/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vorbex::sysio {
namespace {

TEST(DescribeErrno, SystemTextInLowerCaseOrTheNumber) {
  const struct {
    int errnum;
    std::string want;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      // Numbers that the system has no text for; strerror would make one up.
      {4095, "errno 4095"},
      {-1, "errno -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeErrno(c.errnum), c.want) << "errno " << c.errnum;
  }
}

}  // namespace
}  // namespace vorbex::sysio
