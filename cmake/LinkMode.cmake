# vorbex_link_mode(<target>)
#
# How the tool's executable <target> is linked. By default it is a dynamic
# position-independent executable: the C and C++ runtimes are the system's
# shared libraries, which the system's security updates reach; that is what
# the package ships.
#
# VORBEX_STATIC=ON links one self-contained file instead, to copy into a
# container or onto a machine without those libraries: a static PIE, so that
# address-space randomisation still moves it. Where the C library has no
# start file for a static PIE (rcrt1.o; check/architectures says where
# Debian's glibc ships none), configure says so in one line, the notice
# below, and the tool is a static executable at a fixed address: still one
# file that runs anywhere, which is what the option is asked for. Sanitizer
# runtimes need dynamic linking.
#
# Each configure decides afresh from VORBEX_STATIC alone: nothing cached by
# an earlier configure of the other mode (CMake's PIE link check) may carry
# a `-pie` onto a static link line, where it would win over `-static-pie`.
# check/static.sh reads the notice from this line.
set(vorbex_no_static_pie_notice "VORBEX_STATIC: this C library cannot link a static PIE (no rcrt1.o); vorbex is a static executable, not position-independent")
option(VORBEX_STATIC "Link vorbex as one static file (a static PIE where the C library allows it)" OFF)

function(vorbex_link_mode target)
  set(vorbex_link dynamic)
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
      set(vorbex_link static-pie)
    else()
      set(vorbex_link static)
      message(STATUS "${vorbex_no_static_pie_notice}")
    endif()
  endif()

  if(vorbex_link STREQUAL "dynamic")
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
  else()
    # CMake adds its PIE link flag to every executable while this is true,
    # and check_pie_supported caches it as true; in this folder (the tool's
    # and its tests') it is false for a static configure.
    set(CMAKE_CXX_LINK_PIE_SUPPORTED FALSE PARENT_SCOPE)
    target_link_options(${target} PRIVATE -${vorbex_link})
  endif()
endfunction()
