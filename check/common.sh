# shellcheck shell=bash
# What the check scripts share, each fact said once here: the architectures
# and the release that CI tests, the packages each part of the run needs, how
# apt is called, the check builds' configure line, the form of a hash, the
# lintian line, the build ID and a mount namespace of its own. Sourced; it defines and runs nothing else.
# The scripts that source it use what it sets.
# shellcheck disable=SC2034

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Cross builds whose whole suite CI runs under qemu-user on this machine, and
# the other Debian release whose root CI makes, with the architectures it
# tests there (riscv64: Debian 12's archive has none).
ci_cross_archs=(arm64 i386 s390x)
ci_release=trixie
ci_release_archs=(riscv64)
# The architectures a release has a static binary for (check/release.sh),
# as check/architectures lists them.
mapfile -t release_archs < <(awk '!/^#/ && NF { print $1 }' "$repo/check/architectures")

# The packages of each part of the run (check/install-deps.sh installs them):
# - build: the tool's own build, all that the README's quick start
#   installs;
# - suite: the test suite, so that none of its tests skips for want of a
#   tool: GoogleTest, Google Benchmark, python3 for the generated tables, git
#   for the version text, libcrypt for the second opinion on the hashes,
#   groff and man for the manual page;
# - cross: dpkg-architecture, for the cross builds' target triplets;
# - packages: building and judging the Debian packages (dpkg-buildpackage
#   needs build-essential);
# - run: shellcheck for the scripts, debootstrap for the release root.
# - qa: Debian's own judges of a package: reprotest with what it varies by
#   (disorderfs for the order of files, faketime for the time, locales-all
#   for the locales, sudo for the second user and the host name), diffoscope
#   to show a difference, piuparts with adequate, autopkgtest.
# The clang of the clang build and the fuzz targets depends on the release
# (check/install-deps.sh).
build_packages=(cmake g++ make)
suite_packages=(libgtest-dev libbenchmark-dev python3 git libcrypt-dev groff-base man-db)
cross_packages=(dpkg-dev)
package_packages=(build-essential dpkg-dev file lintian devscripts blhc debhelper)
run_packages=(shellcheck debootstrap)
qa_packages=(reprotest diffoscope-minimal disorderfs faketime locales-all sudo piuparts adequate autopkgtest)

# apt, waiting for another apt that holds the lock rather than failing.
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "$@" </dev/null
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# skip REASON: ends the script as a check this machine cannot judge (status
# 77, which check/run_all.sh counts as skipped), with one line saying why.
# The line names the check ($check, else the script).
skip() {
  echo "${check:-$(basename "$0")}: skipped: $*" >&2
  exit 77
}

# The archives as this machine's apt reaches them (label Debian or
# Debian-Security), else as Debian publishes them; the release it runs.
host_uri() {
  apt-cache policy 2>/dev/null | awk -v label="$1" '
    $1 ~ /^[0-9]+$/ && $2 ~ /^[a-z]+:/ { uri = $2 }
    / release .*o=Debian,/ && index($0, ",l=" label ",") { print uri; exit }'
}
debian_mirror() {
  local uri=${VORBEX_MIRROR:-$(host_uri Debian)}
  echo "${uri:-http://deb.debian.org/debian}"
}
debian_security() {
  local uri
  uri=$(host_uri Debian-Security)
  echo "${uri:-http://deb.debian.org/debian-security}"
}
running_release() { (source /etc/os-release && echo "${VERSION_CODENAME:?}"); }

# in_own_mounts ARGS...: runs the calling script once more, with ARGS, in a
# private mount namespace of its own, so that every mount it makes goes away
# when its last process ends, however the run ends. exec skips the EXIT
# trap, so a check's scratch folder goes first.
in_own_mounts() {
  [[ ${VORBEX_OWN_MOUNTS:-} == "$0" ]] && return
  if [[ -n ${scratch:-} ]]; then rm -rf "$scratch"; fi
  exec unshare --mount --propagation private env VORBEX_OWN_MOUNTS="$0" bash "$0" "$@"
}

# set_up_root ROOT RELEASE: a root of RELEASE made by debootstrap, set up
# for building and testing in it.
set_up_root() {
  local root=$1 release=$2 mirror security
  mirror=$(debian_mirror)
  security=$(debian_security)
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # Nothing installed here may start a service.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # Its sources as a user of the release has them: a stable release has its
  # updates and its security archive.
  stanza() {
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$1" "$2"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
  }
  case $release in
    sid | unstable | experimental) stanza "$mirror" "$release" ;;
    *) stanza "$mirror" "$release $release-updates" && echo &&
      stanza "$security" "$release-security" ;;
  esac >"$root/etc/apt/sources.list.d/debian.sources"
  rm -f "$root/etc/apt/sources.list"
  # An archive whose Release file is past its Valid-Until date (a mirror's
  # unstable that lags) must not stop a build or a test.
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99release-root"
}

# debootstrap_root ROOT RELEASE NAME: ROOT holds a minimal root of RELEASE,
# made by debootstrap --variant=minbase from the mirror this machine's apt
# uses the first time, set up by set_up_root and brought up to date with the
# release's updates and security archive; NAME (the calling script) heads
# its messages, which go to standard error. Holds ROOT.lock on descriptor 9
# from here on, so that one run at a time makes, updates or uses ROOT. Run
# in a mount namespace of the caller's own (in_own_mounts): it mounts /proc
# in ROOT for the update and leaves it so.
debootstrap_root() {
  local root=$1 release=$2 name=$3 mirror
  exec 9>"$root.lock"
  flock -n 9 || {
    echo "$name: $root is in use by another run; waiting" >&2
    flock 9
  }
  mirror=$(debian_mirror)
  if [[ -x $root/usr/bin/apt-get ]]; then
    echo "$name: reusing the $release root $root; updating it from $mirror" >&2
  else
    echo "$name: making a $release root in $root (debootstrap --variant=minbase from $mirror)" >&2
    # A root that debootstrap left half made; never into what is mounted there.
    rm -rf --one-file-system "$root"
    debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
      tail -n 30 "$root.debootstrap.log" >&2
      echo "$name: debootstrap failed; its log is $root.debootstrap.log" >&2
      return 1
    }
  fi
  set_up_root "$root" "$release"
  mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
  # debootstrap takes the release as it was made; the updates and the
  # security archive come now.
  {
    in_root "$root" / apt-get -o DPkg::Lock::Timeout=900 update -qq &&
      in_root "$root" / apt-get -o DPkg::Lock::Timeout=900 dist-upgrade -y -qq &&
      in_root "$root" / apt-get clean
  } >"$root.update.log" 2>&1 </dev/null || {
    tail -n 30 "$root.update.log" >&2
    echo "$name: the root's update failed; its log is $root.update.log" >&2
    return 1
  }
}

# in_root ROOT FOLDER COMMAND...: COMMAND in ROOT, in FOLDER there, with a
# clean environment (CTEST_ARGS and TERM pass) and without the lock's
# descriptor.
in_root() {
  local root=$1 folder=$2
  shift 2
  chroot "$root" /usr/bin/env -i -C "$folder" HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive CTEST_ARGS="${CTEST_ARGS:-}" "$@" 9>&-
}

# copy_sources DEST: the working tree as it is (tracked files and untracked
# ones git does not ignore, uncommitted changes included) in DEST, with a
# repository of its own whose HEAD is the checkout's, for the revision in the
# version text. The repository borrows nothing from the checkout, so a user
# who cannot enter the checkout can still read it.
copy_sources() {
  local dest=$1
  git clone --quiet --no-hardlinks --no-checkout "$repo" "$dest"
  git -C "$dest" update-ref --no-deref HEAD "$(git -C "$repo" rev-parse HEAD)"
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do [[ -e $path ]] && printf '%s\0' "$path"; done |
    tar --null --files-from=- -cf -) | tar -xf - -C "$dest"
}

# debian_source DEST: the sources as copy_sources makes them, with
# packaging/debian as DEST/debian, where dpkg-buildpackage reads it: the tree
# itself ships no debian/, as a distribution's package brings its own.
debian_source() {
  copy_sources "$1"
  cp -a "$1/packaging/debian" "$1/debian"
}

# configure_tool_build SOURCE BUILD [CMAKE_ARG...]: the optimised build of
# the tool alone.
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

# elf_link_mode ELF: how ELF is linked, as its headers say: dynamic-pie,
# static-pie or static (anything else is described as it is).
elf_link_mode() {
  local type interp needed
  type=$(LC_ALL=C readelf -h "$1" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
  interp=$(LC_ALL=C readelf -lW "$1" | grep -c '^ *INTERP ' || true)
  needed=$(LC_ALL=C readelf -dW "$1" | grep -c '(NEEDED)' || true)
  case $type/$interp/$needed in
    DYN/1/[1-9]*) echo dynamic-pie ;;
    DYN/0/0) echo static-pie ;;
    EXEC/0/0) echo static ;;
    *) echo "ELF type $type, $interp interpreter(s), $needed needed libraries" ;;
  esac
}
