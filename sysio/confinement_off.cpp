// The confinement of a build configured without it (VORBEX_CONFINE=OFF, the
// sanitizer builds): the run goes on unconfined, as on a kernel that refuses
// every step.
#include "sysio/confinement.h"

namespace vorbex::sysio {

Confinement confine(const char*) noexcept { return {}; }

int restrictFileSystem(const char*) noexcept { return 0; }

bool installCallFilter() noexcept { return false; }

}  // namespace vorbex::sysio
