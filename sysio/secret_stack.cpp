#include "sysio/secret_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sysio/secret_memory.h"
#include "sysio/wipe.h"

namespace vorbex::sysio {
namespace {

std::size_t guardBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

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
    : mapping_(mapSecretPages(guardBytes() + kSecretStackBytes)),
      stack_(mapping_ + guardBytes()) {
  // Stacks grow down on every processor the tool is built for.
  ::mprotect(mapping_, guardBytes(), PROT_NONE);
}

SecretStack::~SecretStack() {
  ::mprotect(mapping_, guardBytes(), PROT_READ | PROT_WRITE);
  unmapSecretPages(mapping_, guardBytes() + kSecretStackBytes);
}

std::expected<void, SystemError> SecretStack::runOnStack(void (*call)(void*), void* work) noexcept {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    return std::unexpected(SystemError{"pthread_attr_init", error});
  ::pthread_attr_setstack(&attributes, stack_, kSecretStackBytes);
  Call request{call, work};
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, runCall, &request);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(SystemError{"pthread_create", error});
  ::pthread_join(thread, nullptr);
  // The thread has ended, and the C library keeps nothing of it on a stack
  // that it was given: what the work left there can go.
  secureWipe(stack_, kSecretStackBytes);
  return {};
}

}  // namespace vorbex::sysio
