# shellcheck shell=bash
# What the check scripts share, each fact said once here: the architectures
# and the release that CI tests, the packages each part of the run needs, how
# apt is called, the check builds' configure line, the form of a hash, the
# lintian line and the build ID. Sourced; it defines and runs nothing else.
# The scripts that source it use what it sets.
# shellcheck disable=SC2034

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Cross builds whose whole suite CI runs under qemu-user on this machine, and
# the other Debian release whose root CI makes, with the architectures it
# tests there (riscv64: Debian 12's archive has none).
ci_cross_archs=(arm64 i386 s390x)
ci_release=trixie
ci_release_archs=(riscv64)

# The packages of each part of the run (check/install-deps.sh installs them):
# - build: the tool's own build, and all that the README's quick start
#   installs;
# - suite: the test suite, so that none of its tests skips for want of a
#   tool: GoogleTest, Google Benchmark, python3 for the generated tables, git
#   for the version text, libcrypt for the second opinion on the hashes,
#   groff and man for the manual page;
# - cross: dpkg-architecture, for the cross builds' target triplets;
# - packages: building and judging the Debian packages (dpkg-buildpackage
#   needs build-essential);
# - run: shellcheck for the scripts, debootstrap for the release root.
# The clang of the clang build and the fuzz targets depends on the release
# (check/install-deps.sh).
build_packages=(cmake g++ make)
suite_packages=(libgtest-dev libbenchmark-dev python3 git libcrypt-dev groff-base man-db)
cross_packages=(dpkg-dev)
package_packages=(build-essential dpkg-dev file lintian devscripts blhc debhelper)
run_packages=(shellcheck debootstrap)

# apt, waiting for another apt that holds the lock rather than failing.
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "$@" </dev/null
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# configure_tool_build SOURCE BUILD [CMAKE_ARG...]: the optimised build of
# the tool alone, as the package checks make it.
configure_tool_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DVORBEX_BUILD_BENCH=OFF "$@"
}

# is_cost4_hash TEXT: TEXT is a hash line's text at cost 4.
is_cost4_hash() { [[ $1 =~ ^\$2a\$04\$[./A-Za-z0-9]{53}$ ]]; }

# run_lintian REPORT DEB...: lintian as a Debian developer runs it before an
# upload; fails on any error or warning. Its report goes to REPORT and is
# shown.
run_lintian() {
  local report=$1 status=0
  shift
  lintian -EvIL +pedantic --tag-display-limit 0 --fail-on error,warning "$@" >"$report" 2>&1 ||
    status=$?
  grep -v '^running with root privileges is not recommended!$' "$report" || true
  return "$status"
}

# build_id ELF: the build ID by which debuggers find ELF's debugging file.
build_id() { LC_ALL=C readelf -n "$1" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p'; }
