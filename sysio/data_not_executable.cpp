/*
 * Reads the process's personality and, where READ_IMPLIES_EXEC is set, writes it back without that
 * bit.
 */
#include "sysio/data_not_executable.h"

#include <sys/personality.h>

namespace vorbex::sysio {

void keepDataNotExecutable() noexcept {
  constexpr unsigned long kQuery = 0xffffffff;  // asks without changing
  const int current = ::personality(kQuery);
  // A failed query's -1 has every bit set and would pass the flag test, so it is ruled out first.
  if (current != -1 && (current & READ_IMPLIES_EXEC) != 0)
    ::personality(static_cast<unsigned long>(current) & ~static_cast<unsigned long>(READ_IMPLIES_EXEC));
}

}  // namespace vorbex::sysio
