#!/usr/bin/env bash
# The password's promises on the builds a user may install whose whole suite
# no other step runs: a distribution's unoptimised build
# (DEB_BUILD_OPTIONS=noopt, dpkg's flags at -O0, where every local lives on
# the stack) and the static PIE. Each is built with the memory scan and the
# secret pages' tests alone, which then look for the password, its key words
# and the cipher state in that build's own binary, in the middle of a hash
# and at its exit, and with the runs under tiny stack limits, whose start
# differs most between a static and a dynamic binary. (The optimised g++ and
# clang builds and a distribution's -O2 build run the whole suite in their
# own steps.)
# VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="check-scan"
source "$(dirname "$0")/harness.sh"
needs cmake ctest dpkg-buildflags
((EUID == 0)) || skip "reading the tool's memory needs root (it makes itself non-dumpable)"

# scan NAME CMAKE_ARG...: configures, builds the tool and the tests that look
# into it, and runs them.
scan() {
  local name=$1 build=$scratch/$1 log=$scratch/$1.log
  shift
  echo "$check: $name"
  {
    cmake -S "$repo" -B "$build" -DBUILD_TESTING=ON -DVORBEX_BUILD_BENCH=OFF "$@" &&
      cmake --build "$build" -j2 --target vorbex memory_scan_test sysio_test main_flow_test &&
      ctest --test-dir "$build" --output-on-failure --no-tests=error -R 'Secret|MainFlowLimits.AStackLimit'
  } >"$log" 2>&1 || {
    cat "$log"
    fail "the password's traces in the $name build"
    return
  }
  grep -E '^100% tests passed' "$log"
  ! grep -q 'Skipped' "$log" || fail "the $name build's scan skipped: $(grep -m1 -A2 'Skipped$' "$log")"
}

# dpkg-buildflags FLAG with DEB_BUILD_OPTIONS=noopt, as debhelper builds it.
noopt() { DEB_BUILD_OPTIONS=noopt DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
scan noopt -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$(noopt CXXFLAGS) $(noopt CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(noopt LDFLAGS)"
scan "static PIE" -DCMAKE_BUILD_TYPE=Release -DVORBEX_STATIC=ON

finish "no trace of the password or the cipher state in the noopt build or the static PIE"
