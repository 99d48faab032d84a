# Cross-compiles with Debian's cross compiler (g++-<triplet>) for the Debian
# architecture named by VORBEX_DEB_ARCH (such as arm64; check/architectures
# lists those of a release), against the target's libraries installed through
# multiarch (`dpkg --add-architecture`), and runs the target's programs -
# tests, test discovery, and the tool as the tests start it - under
# qemu-user. check/cross.sh sets all of this up.
#
#   cmake -S . -B build/cross-arm64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian-cross.cmake -DVORBEX_DEB_ARCH=arm64

if(NOT VORBEX_DEB_ARCH)
  message(FATAL_ERROR "debian-cross.cmake: set VORBEX_DEB_ARCH to a Debian architecture, e.g. arm64")
endif()
# The test compilations that CMake makes while configuring read this file
# again and need the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORBEX_DEB_ARCH)

# dpkg knows each architecture's GNU triplet (i686-linux-gnu for i386) and
# its multiarch folder (i386-linux-gnu), which need not be the same.
function(vorbex_deb_arch_value variable result)
  execute_process(
    COMMAND dpkg-architecture -a${VORBEX_DEB_ARCH} -q${variable}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR value STREQUAL "")
    message(FATAL_ERROR "debian-cross.cmake: dpkg-architecture (dpkg-dev) knows no architecture ${VORBEX_DEB_ARCH}")
  endif()
  set(${result} "${value}" PARENT_SCOPE)
endfunction()
vorbex_deb_arch_value(DEB_HOST_GNU_TYPE gnu_type)
vorbex_deb_arch_value(DEB_HOST_GNU_CPU gnu_cpu)
vorbex_deb_arch_value(DEB_HOST_MULTIARCH multiarch)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${gnu_cpu})
set(CMAKE_C_COMPILER ${gnu_type}-gcc)
set(CMAKE_CXX_COMPILER ${gnu_type}-g++)
# Libraries and package configurations are looked up in /usr/lib/<multiarch>.
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})

# qemu-user names some processors its own way.
set(qemu_cpu ${gnu_cpu})
if(gnu_cpu MATCHES "^i[3-6]86$")
  set(qemu_cpu i386)
elseif(gnu_cpu STREQUAL "powerpc64le")
  set(qemu_cpu ppc64le)
elseif(gnu_cpu STREQUAL "powerpc64")
  set(qemu_cpu ppc64)
elseif(gnu_cpu STREQUAL "powerpc")
  set(qemu_cpu ppc)
endif()
# "-L /": the target's dynamic loader and libraries are found where multiarch
# puts them (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu/...).
# The cross compiler's own sysroot, /usr/<triplet>, would do for loading, but
# there pthread_create hangs under qemu. VORBEX_TARGET_ROOT names another
# root of the target's libraries (check/cross.sh makes one from the target's
# packages when the archive lags behind the host; see there).
if(VORBEX_TARGET_ROOT)
  set(target_root ${VORBEX_TARGET_ROOT})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORBEX_TARGET_ROOT)
  # GoogleTest and libcrypt come from that root too.
  list(APPEND CMAKE_PREFIX_PATH ${VORBEX_TARGET_ROOT}/usr ${VORBEX_TARGET_ROOT})
else()
  set(target_root /)
endif()
# CMake is given the emulator as one program: a script in the build folder
# that starts qemu with its options. CMake 3.25 ran a list of words here as a
# command with arguments, but CMake 4's test discovery takes the list for one
# path.
# Debian 12's qemu-user-static names its programs qemu-<cpu>-static; from
# Debian 13 on, qemu-user's programs are the static ones.
find_program(qemu NAMES qemu-${qemu_cpu}-static qemu-${qemu_cpu} NO_CACHE)
if(NOT qemu)
  set(qemu qemu-${qemu_cpu}-static)
endif()
set(emulator ${CMAKE_BINARY_DIR}/qemu-${qemu_cpu})
file(CONFIGURE OUTPUT ${emulator} CONTENT
  "#!/bin/sh\n# Written by debian-cross.cmake.\nexec '${qemu}' -L '${target_root}' \"$@\"\n")
file(CHMOD ${emulator} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
# The tests that start the tool start qemu itself with these words: the
# script lies in the build folder, which a test that runs the tool as another
# user cannot count on that user reaching.
set(VORBEX_EMULATOR_WORDS ${qemu} -L ${target_root})
