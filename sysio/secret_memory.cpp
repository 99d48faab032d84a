#include "sysio/secret_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorbex::sysio {
namespace {

// Room for what one hash holds at once (the password, the key words and the
// cipher state, some 4.5 KiB) with some to spare.
constexpr std::size_t kSecretPages = 4;

struct SecretPages {
  unsigned char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  bool mapped = false;  // whether a mapping was tried
};

// Trivially destructible, so that no handler runs for it at the thread's end.
constinit thread_local SecretPages pages;

void mapSecretPages() {
  pages.mapped = true;
  const std::size_t size = kSecretPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
#if defined(MADV_DONTDUMP)
  ::madvise(base, size, MADV_DONTDUMP);
#endif
  // Best effort: a refused lock leaves the pages as they are.
  ::mlock(base, size);
  pages.base = static_cast<unsigned char*>(base);
  pages.size = size;
}

bool inSecretPages(const void* data) {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto base = reinterpret_cast<std::uintptr_t>(pages.base);
  return pages.base != nullptr && at >= base && at < base + pages.size;
}

}  // namespace

void* takeSecretSpace(std::size_t size, std::size_t alignment) noexcept {
  if (!pages.mapped) mapSecretPages();
  if (pages.base != nullptr) {
    const std::size_t at = (pages.used + alignment - 1) & ~(alignment - 1);
    if (at <= pages.size && size <= pages.size - at) {
      pages.used = at + size;
      return pages.base + at;
    }
  }
  return ::operator new(size, std::align_val_t{alignment});
}

void giveBackSecretSpace(void* data, std::size_t alignment) noexcept {
  if (inSecretPages(data)) {
    pages.used = static_cast<std::size_t>(static_cast<unsigned char*>(data) - pages.base);
    return;
  }
  ::operator delete(data, std::align_val_t{alignment});
}

}  // namespace vorbex::sysio
