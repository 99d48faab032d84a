#!/usr/bin/env bash
# Checks that vorbex builds as a distribution builds it, with
# packaging/debian through debhelper's cmake build system:
# - the shared build of the packages (check/qa-packages.sh): the tests ran
#   and passed under dh_auto_test, dh_strip made vorbex-dbgsym from the
#   debugging information, and the code was compiled with dpkg-buildflags'
#   -O2, the hash loop's file at -O3 after it;
# - one more build, with DEB_BUILD_OPTIONS="nocheck nostrip noopt": no test
#   runs, the packaged binary keeps its debugging information, no debug
#   package comes out, nothing is optimised, and the tool still hashes.
# The compile lines are read from the build folder's compile_commands.json,
# which names each source and its flags whatever the compiler is called and
# however verbose debhelper's build is. VORBEX_KEEP_SCRATCH=1 keeps the
# scratch folder.
check="check-debhelper"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs cmake dpkg-buildpackage dpkg-parsechangelog dh readelf

[[ ! -e $repo/debian ]] || fail "the tree has a debian/ folder; the package's is packaging/debian"

version=$(dpkg-parsechangelog -l "$repo/packaging/debian/changelog" -S Version)
architecture=$(dpkg --print-architecture)

# compile_line BUILD SOURCE: the compiler's command line for SOURCE, from
# BUILD's compile_commands.json.
compile_line() {
  grep -E "^ *\"command\": \".* -c [^ ]*/$2\"" "$1/compile_commands.json" | tail -n 1
}

# As a distribution builds.
packages=$(bash "$repo/check/qa-packages.sh")
grep -qE '^100% tests passed, 0 tests failed' "$packages/build.log" ||
  fail "dh_auto_test did not run the tests, or they failed (see $packages/build.log)"
debug=$packages/vorbex-dbgsym_${version}_$architecture.deb
dpkg-deb --extract "$packages/vorbex_${version}_$architecture.deb" "$scratch/default"
binary=$scratch/default/usr/bin/vorbex
if [[ -f $debug ]]; then
  build_id=$(build_id "$binary")
  dpkg-deb --extract "$debug" "$scratch/default"
  debug_file=$scratch/default/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  if [[ -z $build_id ]] || ! readelf -S "$debug_file" 2>/dev/null | grep -q ' \.debug_info '; then
    fail "vorbex-dbgsym has no debugging information for the build ID '$build_id'"
  fi
else
  fail "no vorbex-dbgsym package came out: dh_strip found no debugging information"
fi
! readelf -S "$binary" | grep -q ' \.debug_info ' || fail "the packaged vorbex is not stripped"
line=$(compile_line "$packages/build" passhash/bcrypt.cpp)
[[ $line == *" -O2 "* ]] ||
  fail "passhash/bcrypt.cpp is not compiled with dpkg-buildflags' -O2: ${line:-no compile line}"
line=$(compile_line "$packages/build" passhash/blowfish.cpp)
[[ $line == *" -O2 "*" -O3 "* ]] ||
  fail "passhash/blowfish.cpp, the hash loop, is not compiled at -O3 after -O2: ${line:-no compile line}"

# What a builder may ask for: no tests, no stripping, no optimisation.
options="parallel=4 nocheck nostrip noopt"
src=$scratch/vorbex
debian_source "$src"
echo "check-debhelper: dpkg-buildpackage -us -uc -b, DEB_BUILD_OPTIONS='$options'"
log=$scratch/options.log
if (cd "$src" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) >"$log" 2>&1 </dev/null; then
  ! grep -qE '^[0-9]+% tests passed' "$log" || fail "the tests ran under DEB_BUILD_OPTIONS=nocheck"
  dpkg-deb --extract "$scratch/vorbex_${version}_$architecture.deb" "$scratch/options"
  readelf -S "$scratch/options/usr/bin/vorbex" | grep -q ' \.debug_info ' ||
    fail "the packaged vorbex has no debugging information under DEB_BUILD_OPTIONS=nostrip"
  [[ ! -e $scratch/vorbex-dbgsym_${version}_$architecture.deb ]] ||
    fail "a vorbex-dbgsym package came out under DEB_BUILD_OPTIONS=nostrip"
  line=$(compile_line "$(echo "$src"/obj-*)" passhash/blowfish.cpp)
  [[ $line == *" -O0 "* && $line != *" -O"[123s]* ]] ||
    fail "passhash/blowfish.cpp is optimised under DEB_BUILD_OPTIONS=noopt: ${line:-no compile line}"
  hash=$("$scratch/options/usr/bin/vorbex" -cost=4 'pass word') || true
  is_cost4_hash "$hash" || fail "the unoptimised vorbex printed '$hash'"
else
  tail -n 60 "$log"
  fail "dpkg-buildpackage failed with DEB_BUILD_OPTIONS='$options'"
fi

finish "debhelper builds the package with its tests and a vorbex-dbgsym at -O2," \
  "and honours nocheck, nostrip and noopt"
