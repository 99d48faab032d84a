#include "sysio/secret_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sysio/secret_memory.h"
#include "sysio/wipe.h"

namespace vorbex::sysio {
namespace {

std::size_t guardBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// kSecretStackBytes, or the C library's least stack where that is more,
// in whole pages.
std::size_t stackBytes() {
  const long least = ::sysconf(_SC_THREAD_STACK_MIN);
  std::size_t size = kSecretStackBytes;
  if (least > 0 && static_cast<std::size_t>(least) > size) size = static_cast<std::size_t>(least);
  const std::size_t page = guardBytes();
  return (size + page - 1) / page * page;
}

struct Call {
  void (*call)(void*);
  void* work;
};

void* runCall(void* arg) {
  const Call& call = *static_cast<const Call*>(arg);
  call.call(call.work);
  return nullptr;
}

}  // namespace

SecretStack::SecretStack() noexcept
    : size_(stackBytes()),
      mapping_(mapSecretPages(guardBytes() + size_)),
      stack_(mapping_ + guardBytes()) {
  // Stacks grow down on every processor the tool is built for.
  ::mprotect(mapping_, guardBytes(), PROT_NONE);
}

SecretStack::~SecretStack() {
  ::mprotect(mapping_, guardBytes(), PROT_READ | PROT_WRITE);
  unmapSecretPages(mapping_, guardBytes() + size_);
}

std::expected<void, SystemError> SecretStack::runOnStack(void (*call)(void*), void* work) noexcept {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    return std::unexpected(SystemError{"pthread_attr_init", error});
  // A stack refused here would leave the thread on one the C library maps
  // for it, ordinary memory: that must end the run, not go unnoticed.
  if (const int error = ::pthread_attr_setstack(&attributes, stack_, size_); error != 0) {
    ::pthread_attr_destroy(&attributes);
    return std::unexpected(SystemError{"pthread_attr_setstack", error});
  }
  Call request{call, work};
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, runCall, &request);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(SystemError{"pthread_create", error});
  ::pthread_join(thread, nullptr);
  // The thread has ended, and the C library keeps nothing of it on a stack
  // that it was given: what the work left there can go.
  secureWipe(stack_, size_);
  return {};
}

}  // namespace vorbex::sysio
