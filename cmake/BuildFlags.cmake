# The compile and link flags that Debian builds its packages with
# (dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all), so that every
# build of vorbex has them, the package's included. They are written here
# rather than read from dpkg-buildflags at configure time: a build on a
# machine without dpkg-dev gets the same binary, the result does not change
# with the machine's dpkg version or the folder that cmake was run from
# (dpkg-buildflags adds a -ffile-prefix-map for that folder), and the build
# type keeps its optimisation level (-O3 for Release) instead of dpkg's -O2.
# A distribution's build (CMAKE_BUILD_TYPE=None, dpkg's -O2) keeps its level
# but for the hash loop's file, compiled at -O3 after it (CMakeLists.txt).
# Flags from CXXFLAGS and LDFLAGS, as a Debian source package build passes
# them, still apply, before these.
#
# None of these flags reaches the hash loop: the key schedule's code comes
# out the same with them but for a branch-target mark at its entry, and the
# stack protector and stack-clash probes sit at the entry and exit of the
# hash function around it, once a hash; a hardened build hashes as fast as
# an unhardened one.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

# Debugging information in every build; the packages ship it apart, in
# vorbex-dbgsym, and the binary stripped (dh_strip, packaging/debian).
add_compile_options(-g)

# Sanitizer builds check more than these flags do, and _FORTIFY_SOURCE's
# checked copies of the C library functions would hide calls from
# AddressSanitizer's interceptors; they are test builds, never shipped.
option(VORBEX_HARDENING "Compile and link with Debian's hardening flags" ON)
if(NOT VORBEX_HARDENING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
set(CMAKE_REQUIRED_QUIET ON)
# clang takes a flag meant for another processor with no more than a warning
# about an unused argument, which -Werror turns into the refusal it is.
set(CMAKE_REQUIRED_FLAGS -Werror)
# Each flag that this compiler accepts for this target. -fcf-protection marks
# branch targets on x86, -mbranch-protection=standard on arm64; each is
# refused elsewhere, as -fstack-clash-protection is on a few targets.
# -Werror=format-security is tried with the -Wformat it needs.
set(vorbex_hardening_flags)
foreach(flags IN ITEMS -fstack-protector-strong -fstack-clash-protection
    -fcf-protection -mbranch-protection=standard
    "-Wformat -Werror=format-security" -Wdate-time)
  string(MAKE_C_IDENTIFIER "VORBEX_CXX_ACCEPTS ${flags}" accepted)
  check_cxx_compiler_flag("${flags}" ${accepted})
  if(${accepted})
    separate_arguments(flag_list UNIX_COMMAND "${flags}")
    add_compile_options(${flag_list})
    list(APPEND vorbex_hardening_flags ${flag_list})
  endif()
endforeach()

# _FORTIFY_SOURCE needs the optimiser, so a Debug build goes without (the C
# library would warn), as does one with -O0 in CXXFLAGS. A level already given
# in CXXFLAGS is left as it is.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE|(^| )-O0( |$)")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  list(APPEND vorbex_hardening_flags "-D_FORTIFY_SOURCE=2 (optimised builds)")
endif()

# Relocations read-only once resolved, and all of them resolved at start.
foreach(keyword IN ITEMS relro now)
  check_linker_flag(CXX LINKER:-z,${keyword} VORBEX_LINKER_ACCEPTS_Z_${keyword})
  if(VORBEX_LINKER_ACCEPTS_Z_${keyword})
    add_link_options(LINKER:-z,${keyword})
    list(APPEND vorbex_hardening_flags -Wl,-z,${keyword})
  endif()
endforeach()

unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_REQUIRED_FLAGS)

list(JOIN vorbex_hardening_flags " " vorbex_hardening_text)
message(STATUS "Hardening: ${vorbex_hardening_text}")
