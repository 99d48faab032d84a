#include "sysio/private_memory.h"

#include <sys/resource.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vorbex::sysio {

void keepMemoryPrivate() noexcept {
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // The limit stops core files where that switch does not exist, too.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace vorbex::sysio
