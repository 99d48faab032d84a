#include "sysio/secret_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sysio/standard_streams.h"
#include "sysio/write_all.h"

namespace vorbex::sysio {
namespace {

// Room for what one hash holds at once (the password, the key words and the
// cipher state, some 4.5 KiB) with some to spare.
constexpr std::size_t kSecretPages = 4;

struct Taken {
  unsigned char* data;
  std::size_t size;
  std::size_t usedBefore;  // the pages' mark before this one was taken
  bool ownMapping;         // a mapping of its own rather than room in the pages
};

// Trivially destructible, so that no handler runs for it at the thread's end.
struct SecretPages {
  unsigned char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  std::size_t count = 0;
  std::array<Taken, kMaxSecretsAtOnce> taken{};
};

constinit thread_local SecretPages pages;

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Ends the run where no memory can be had for a secret. The line is put
// together without the heap, which may be what ran out.
[[noreturn]] void cannotKeep(const char* call, int error) noexcept {
  const char* description = ::strerrordesc_np(error);
  char line[192];
  const int length = std::snprintf(line, sizeof line, "Error reserving memory for a secret: %s: ", call);
  const std::size_t start = static_cast<std::size_t>(length);
  std::snprintf(line + start, sizeof line - start, "%s\n",
                description != nullptr && *description != '\0' ? description : "unknown error");
  // Error texts start in lower case, as describeErrno gives them.
  if (line[start] >= 'A' && line[start] <= 'Z') line[start] = static_cast<char>(line[start] - 'A' + 'a');
  writeAll(kStderr, line);
  ::_exit(1);
}

// A fault of the program: ends the run with SIGABRT where it happens.
[[noreturn]] void fault(std::string_view what) noexcept {
  writeAll(kStderr, "Fault in secret memory: ");
  writeAll(kStderr, what);
  writeAll(kStderr, "\n");
  std::abort();
}

// `size` bytes rounded up to whole pages, or 0 when that wraps round.
std::size_t wholePages(std::size_t size) {
  const std::size_t page = pageSize();
  return size == 0 ? page : (size + page - 1) / page * page;
}

// `size` bytes (a multiple of the page size) of fresh memory kept out of core
// dumps and locked where the system allows it.
unsigned char* mapSecret(std::size_t size) noexcept {
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) cannotKeep("mmap", errno);
  if (::madvise(base, size, MADV_DONTDUMP) != 0) cannotKeep("madvise", errno);
  // A refused lock (RLIMIT_MEMLOCK, or no memory to lock) leaves the pages
  // unlocked, as documented; they still stay out of core dumps.
  if (::mlock(base, size) != 0 && errno != ENOMEM && errno != EPERM && errno != EAGAIN)
    cannotKeep("mlock", errno);
  return static_cast<unsigned char*>(base);
}

}  // namespace

unsigned char* mapSecretPages(std::size_t size) noexcept {
  const std::size_t whole = wholePages(size);
  if (whole < size) cannotKeep("mmap", ENOMEM);  // wrapped round
  return mapSecret(whole);
}

void unmapSecretPages(unsigned char* mapping, std::size_t size) noexcept {
  const std::size_t whole = wholePages(size);
  secureWipe(mapping, whole);
  if (::munmap(mapping, whole) != 0) fault("munmap of a secret's own mapping");
}

void* takeSecretSpace(std::size_t size, std::size_t alignment) noexcept {
  if (pages.count == kMaxSecretsAtOnce) fault("too many secrets at once");
  if (alignment > pageSize()) fault("a secret aligned past a page");
  if (pages.base == nullptr) {
    pages.size = kSecretPages * pageSize();
    pages.base = mapSecret(pages.size);
  }
  Taken& entry = pages.taken[pages.count];
  entry.usedBefore = pages.used;
  const std::size_t at = (pages.used + alignment - 1) & ~(alignment - 1);
  if (at <= pages.size && size <= pages.size - at) {
    entry.data = pages.base + at;
    entry.size = size;
    entry.ownMapping = false;
    pages.used = at + size;
  } else {
    entry.data = mapSecretPages(size);
    entry.ownMapping = true;
    entry.size = size;
  }
  ++pages.count;
  return entry.data;
}

void giveBackSecretSpace(void* data, std::size_t size) noexcept {
  if (pages.count == 0) fault("space given back that was never taken");
  const Taken& last = pages.taken[pages.count - 1];
  if (last.data != data || last.size != size) fault("space given back out of order");
  --pages.count;
  if (last.ownMapping) {
    unmapSecretPages(last.data, last.size);
  } else {
    pages.used = last.usedBefore;
  }
}

}  // namespace vorbex::sysio
