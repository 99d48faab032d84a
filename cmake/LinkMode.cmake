# vorbex_link_mode(<target>)
#
# How the tool's executable <target> is linked. It is always a
# position-independent executable, so that address-space randomisation moves
# it too. By default it is dynamic:
# the C and C++ runtimes are the system's shared libraries, which the
# system's security updates reach; that is what the package ships.
#
# VORBEX_STATIC=ON links one self-contained file instead, a static PIE, to
# copy into a container or onto a machine without those libraries. Where the
# C library has no start file for a static PIE (rcrt1.o; glibc on s390x,
# ppc64el and riscv64 ships none), configure says so in one line and the tool
# is linked as a dynamic PIE. Sanitizer runtimes need dynamic linking too.
option(VORBEX_STATIC "Link vorbex as a static PIE where the C library allows it" OFF)

function(vorbex_link_mode target)
  set(vorbex_static_pie OFF)
  if(VORBEX_STATIC AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    message(STATUS "VORBEX_STATIC: a sanitizer build links dynamically; vorbex is a dynamic PIE")
  elseif(VORBEX_STATIC)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    set(CMAKE_REQUIRED_QUIET ON)
    # What vorbex itself needs from the runtimes: strings, a thread.
    check_cxx_source_compiles([[
#include <string>
#include <thread>
int main(int argc, char**) {
  std::string text(static_cast<std::string::size_type>(argc), 'x');
  std::thread([&text] { text += 'y'; }).join();
  return static_cast<int>(text.size());
}
]] VORBEX_STATIC_PIE_LINKS)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_QUIET)
    if(VORBEX_STATIC_PIE_LINKS)
      set(vorbex_static_pie ON)
    else()
      message(STATUS "VORBEX_STATIC: this C library cannot link a static PIE (no rcrt1.o); vorbex is a dynamic PIE")
    endif()
  endif()

  if(vorbex_static_pie)
    # -static-pie alone: of -pie and -static-pie the last on the line wins,
    # and CMake's own PIE link flag would come after it.
    target_link_options(${target} PRIVATE -static-pie)
  else()
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
  endif()
endfunction()
