#!/usr/bin/env bash
# Packages vorbex as a Debian maintainer would, with debhelper's cmake build
# system, and checks that the project suits it. The project keeps no debian/
# folder of its own: this check writes a minimal one (check/debian-dir.sh)
# into a copy of the sources in a scratch folder and builds there with
# `dpkg-buildpackage -us -uc -b`, twice:
# - as a distribution builds: the tests pass under dh_auto_test, dh_strip
#   finds the debugging information and makes vorbex-dbgsym from it, the
#   code is compiled with dpkg-buildflags' flags, and lintian -EvIL
#   +pedantic finds no error and no warning on the two packages;
# - with DEB_BUILD_OPTIONS="nocheck nostrip noopt": no test runs, the
#   packaged binary keeps its debugging information, no debug package comes
#   out, and nothing is optimised.
# VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="check-debhelper"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs cmake dpkg-buildpackage dpkg-parsechangelog dh lintian readelf

[[ ! -e $repo/debian ]] || fail "the project has a debian/ folder; that is the distribution's to write"

src=$scratch/vorbex
copy_sources "$src"

bash "$repo/check/debian-dir.sh" "$src"

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
architecture=$(dpkg --print-architecture)

# build NAME OPTIONS: one dpkg-buildpackage run with DEB_BUILD_OPTIONS set to
# OPTIONS; its log and packages end up in $scratch/NAME.
build() {
  local name=$1 options=$2
  echo "check-debhelper: dpkg-buildpackage -us -uc -b, DEB_BUILD_OPTIONS='$options'"
  if ! (cd "$src" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    fail "dpkg-buildpackage failed with DEB_BUILD_OPTIONS='$options'"
    return 1
  fi
  mkdir "$scratch/$name"
  mv "$scratch"/*.deb "$scratch"/*.buildinfo "$scratch"/*.changes "$scratch/$name/"
  dpkg-deb --extract "$scratch/$name/vorbex_${version}_$architecture.deb" "$scratch/$name/root"
}

# compile_line LOG SOURCE: the compiler's command line for SOURCE in LOG.
compile_line() { grep -E "c\+\+ .* -c [^ ]*/$2\$" "$1" | tail -n 1; }

# As a distribution builds.
if build default "parallel=2"; then
  log=$scratch/default.log
  if ! grep -qE '^100% tests passed, 0 tests failed' "$log"; then
    fail "dh_auto_test did not run the tests, or they failed (see $log)"
  fi
  debug=$scratch/default/vorbex-dbgsym_${version}_$architecture.deb
  binary=$scratch/default/root/usr/bin/vorbex
  if [[ -f $debug ]]; then
    build_id=$(build_id "$binary")
    dpkg-deb --extract "$debug" "$scratch/default/debug"
    debug_file=$scratch/default/debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    if [[ -z $build_id ]] || ! readelf -S "$debug_file" 2>/dev/null | grep -q ' \.debug_info '; then
      fail "vorbex-dbgsym has no debugging information for the build ID '$build_id'"
    fi
  else
    fail "no vorbex-dbgsym package came out: dh_strip found no debugging information"
  fi
  ! readelf -S "$binary" | grep -q ' \.debug_info ' || fail "the packaged vorbex is not stripped"
  [[ $(compile_line "$log" passhash/blowfish.cpp) == *" -O2 "* ]] ||
    fail "passhash/blowfish.cpp is not compiled with dpkg-buildflags' -O2: $(compile_line "$log" passhash/blowfish.cpp)"

  echo "check-debhelper: lintian -EvIL +pedantic"
  run_lintian "$scratch/lintian.txt" "$scratch"/default/*.deb ||
    fail "lintian reports an error or a warning on the packages (exit status $?)"
fi

# What a builder may ask for: no tests, no stripping, no optimisation.
if build options "parallel=2 nocheck nostrip noopt"; then
  log=$scratch/options.log
  ! grep -qE '^[0-9]+% tests passed' "$log" || fail "the tests ran under DEB_BUILD_OPTIONS=nocheck"
  readelf -S "$scratch/options/root/usr/bin/vorbex" | grep -q ' \.debug_info ' ||
    fail "the packaged vorbex has no debugging information under DEB_BUILD_OPTIONS=nostrip"
  [[ ! -e $scratch/options/vorbex-dbgsym_${version}_$architecture.deb ]] ||
    fail "a vorbex-dbgsym package came out under DEB_BUILD_OPTIONS=nostrip"
  line=$(compile_line "$log" passhash/blowfish.cpp)
  [[ $line == *" -O0 "* && $line != *" -O"[123s]* ]] ||
    fail "passhash/blowfish.cpp is optimised under DEB_BUILD_OPTIONS=noopt: $line"
  hash=$("$scratch/options/root/usr/bin/vorbex" -cost=4 'pass word') || true
  is_cost4_hash "$hash" || fail "the unoptimised vorbex printed '$hash'"
fi

finish "debhelper builds the package with its tests and a vorbex-dbgsym, lintian-clean," \
  "and honours nocheck, nostrip and noopt"
