// The two texts fixed when the tool is built, shown by its version line.
#pragma once

#include <string_view>

namespace vorbex {

// The system and processor that the compiler targeted, joined by a slash,
// for example "linux/amd64". vorbex builds for Linux with glibc alone
// (sysio takes its error texts from glibc), so the system is always Linux.
#if !defined(__linux__)
#error "vorbex builds for Linux with glibc"
#endif
inline constexpr std::string_view buildPlatform =
    "linux"
    "/"
#if defined(__x86_64__)
    "amd64"
#elif defined(__aarch64__)
    "arm64"
#elif defined(__i386__)
    "386"
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "ppc64le"
#elif defined(__s390x__)
    "s390x"
#elif defined(__arm__)
    "arm"
#elif defined(__mips__) && defined(__mips64) && defined(__MIPSEL__)
    "mips64le"
#elif defined(__loongarch64)
    "loong64"
#else
    "unknown"
#endif
    ;

// Seven hex digits of the source revision, the UTC build date and the UTC
// build time: "rrrrrrr.YYYYMMDD.hhmmss". Written by the build.
extern const std::string_view buildVersion;

}  // namespace vorbex
