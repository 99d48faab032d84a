// Keeping the memory the process maps for data from being executable.
#pragma once

namespace vorbex::sysio {

// Clears the READ_IMPLIES_EXEC personality (setarch -X, or inherited from
// an old 32-bit parent), under which the kernel makes every readable mapping
// executable too: the heap, the secret pages and the secret stack included.
// A 64-bit exec clears it already; a 32-bit one (i386 on its own kernel or
// on x86-64) keeps it. Only what is mapped after the call is spared; the
// mappings of the kernel and the loader before it keep their rights.
void keepDataNotExecutable() noexcept;

}  // namespace vorbex::sysio
