#include "sysio/data_not_executable.h"

#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "sysio/secret_memory.h"

namespace vorbex::sysio {
namespace {

// Whether the mapping that holds `address` may be executed, as
// /proc/self/maps says.
bool executable(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash;
    std::string rights;
    fields >> std::hex >> start >> dash >> end >> rights;
    if (start <= at && at < end) return rights.size() > 2 && rights[2] == 'x';
  }
  return false;
}

void* anonymousPage() {
  return ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// In a child started under READ_IMPLIES_EXEC, as `setarch -X` starts a
// 32-bit program: what it maps for data after the call is not executable.
TEST(KeepDataNotExecutable, SparesWhatIsMappedAfterIt) {
  constexpr int kNotJudged = 77;
  const pid_t pid = ::fork();
  if (pid < 0) vorbex::testing::failSystemCall("fork");
  if (pid == 0) {
    if (::personality(READ_IMPLIES_EXEC) == -1) ::_exit(kNotJudged);
    if (!executable(anonymousPage())) ::_exit(kNotJudged);  // the control
    keepDataNotExecutable();
    const unsigned char* secret = mapSecretPages(4096);
    void* heap = std::malloc(4 << 20);  // past the threshold: a mapping of its own
    const bool spared = !executable(anonymousPage()) && !executable(secret) &&
                        heap != nullptr && !executable(heap);
    ::_exit(spared ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotJudged)
    GTEST_SKIP() << "READ_IMPLIES_EXEC makes no readable mapping executable here (an emulator "
                    "such as qemu-user keeps the rights the program asks for)";
  EXPECT_EQ(vorbex::testing::describeWaitStatus(status), vorbex::testing::exitedWith(0));
}

}  // namespace
}  // namespace vorbex::sysio
