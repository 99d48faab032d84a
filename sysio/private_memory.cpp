#include "sysio/private_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vorbex::sysio {

void keepMemoryPrivate() noexcept {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Where fs.suid_dumpable is 2, a non-dumpable process still dumps core (to
  // a file only root may read, or to a crash handler); the limit stops that.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace vorbex::sysio
