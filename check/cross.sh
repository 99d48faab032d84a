#!/usr/bin/env bash
# Builds vorbex and its tests for another Debian architecture with Debian's
# cross compiler and runs the whole test suite under qemu-user:
#
#   check/cross.sh ARCH [CMAKE_ARG...]
#
# ARCH is a Debian architecture (CI's are in check/common.sh; armhf and
# ppc64el work the same way). Further arguments go to the
# CMake configure step. Missing packages are installed (as root): the cross
# compiler, qemu-user (on Debian 12 qemu-user-static), and the target's
# libraries through multiarch, at exactly the host's versions, as multiarch
# requires; where the archive cannot give those versions for the target (not
# listed, or a fetch that fails), its own packages at the versions it has,
# unpacked into build/cross-ARCH-root.
# Set CTEST_ARGS to pass options to ctest (for example CTEST_ARGS="-LE
# slow"). The build is in build/cross-ARCH. check/release.sh builds its
# binaries here too, so that what this script installs for a target reaches
# them: VORBEX_CROSS_SOURCE names other sources than the checkout's,
# VORBEX_CROSS_BUILD another build folder, VORBEX_CROSS_TARGETS the targets
# to build in place of all.
#
# Exit status 77: the archive has nothing for ARCH, or cannot give its
# libraries; the architecture could not be tested.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

if (($# < 1)); then
  echo "usage: check/cross.sh ARCH [CMAKE_ARG...]" >&2
  exit 2
fi
arch=$1
shift

gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) || {
  echo "cross.sh: $arch is not a Debian architecture that dpkg-architecture knows" >&2
  exit 2
}

# The host's packages whose target twins the build and the tests need: the C
# and C++ runtimes to run on, GoogleTest to link, libcrypt for the second
# opinion on the hashes.
twins=(libc6 libgcc-s1 libstdc++6 libgtest-dev libcrypt1 libcrypt-dev)
host=$(dpkg --print-architecture)
wanted_twins=()
for package in "${twins[@]}"; do
  # Named with the host's architecture: once other twins are in, the bare
  # name would give the version of each.
  version=$(dpkg-query -W -f='${Version}' "$package:$host" 2>/dev/null) || {
    echo "cross.sh: $package is not installed on the host; install it first" >&2
    exit 1
  }
  wanted_twins+=("$package:$arch=$version")
done

install() {
  echo "installing: $*"
  apt_install "$@"
}
# A skip (common.sh): the archive or the machine, not vorbex, kept this
# architecture from being tested.
check="cross.sh $arch"

source_dir=${VORBEX_CROSS_SOURCE:-$repo}
build=$(realpath -m "${VORBEX_CROSS_BUILD:-build/cross-$arch}")
# Where the archive lags behind the host (a security update of libc6 that has
# reached the host's architecture but not yet the target's), multiarch cannot
# install the twins, which must match the host's versions exactly. The
# target's own packages at the versions the archive has, unpacked into a
# root of their own, serve instead: the build links against that root and
# qemu loads the programs' libraries from it.
root=""
# download FOLDER PACKAGE[=VERSION]: fetches the package's file into FOLDER.
# As root apt fetches as the user _apt, who may not reach the build folder.
download() {
  (cd "$1" && apt_get -o APT::Sandbox::User=root download -qq "$2")
}
make_root() {
  root=$build-root
  local package version fetched link
  rm -rf "$root"
  mkdir -p "$root/debs"
  # Each package at the newest version that the archive can give: the index
  # may list one that its pool does not hold yet, and an older one (the
  # release's own, before the update) serves the tests as well.
  local cross_libc=false
  for package in "${twins[@]/%/:$arch}"; do
    fetched=false
    while read -r version; do
      if download "$root/debs" "$package=$version"; then
        fetched=true
        break
      fi
    done < <(apt-cache madison "$package" | awk -F' *[|] *' '{print $2}')
    if [[ $package == libc6:* ]] && ! $fetched; then
      cross_libc=true
    else
      $fetched || skip "the archive could not give $package at any version"
    fi
  done
  for deb in "$root"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  # Links to absolute paths would lead out of the root, into the host's files.
  while IFS= read -r -d '' link; do
    ln -sfnr "$root$(readlink "$link")" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)
  # The loader is at /lib/ld-...; releases whose packages ship it under
  # /usr/lib rely on the system's merged /usr for that.
  for folder in lib lib32 lib64; do
    if [[ -d $root/usr/$folder && ! -e $root/$folder ]]; then
      ln -s "usr/$folder" "$root/$folder"
    fi
  done
  if $cross_libc; then take_cross_libc; fi
}

# The archive's pool can lack the target's libc6 at every version its index
# lists (seen for weeks for s390x and ppc64el in Debian 13) while the cross
# compiler's own C library, the one it links against, is there: the same
# glibc, packaged for the compiler's sysroot (/usr/TRIPLET/lib). Moved to
# where the target's loader looks for it, it serves to run the tests.
take_cross_libc() {
  local multiarch files=$root/cross-libc interp
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  echo "cross.sh: the archive gives no libc6:$arch; running against libc6-$arch-cross"
  mkdir -p "$files"
  download "$files" "libc6-$arch-cross" ||
    skip "the archive could give neither libc6:$arch nor libc6-$arch-cross"
  dpkg-deb -x "$files"/*.deb "$files"
  mkdir -p "$root/usr/lib/$multiarch"
  cp -a "$files/usr/$gnu_type/lib/." "$root/usr/lib/$multiarch/"
  rm -rf "$files"
  # The loader where the compiler's programs ask for it (/lib/ld64.so.1 on
  # s390x, /lib64/ld64.so.2 on ppc64el): read off a program of its own.
  printf 'int main(void) { return 0; }\n' | "$gnu_type-gcc" -x c -o "$root/interp-probe" -
  interp=$(readelf -l "$root/interp-probe" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
  rm "$root/interp-probe"
  [[ $interp == /* ]] || skip "no program interpreter in $gnu_type-gcc's programs"
  mkdir -p "$(dirname "$root$interp")"
  ln -sfnr "$root/usr/lib/$multiarch/$(basename "$interp")" "$root$interp"
}

missing=()
installed "g++-$gnu_type" || missing+=("g++-$gnu_type")
# qemu-user's programs are static from Debian 13 on, where qemu-user-static
# is gone or a transitional package that would also register the emulators
# with the kernel's binfmt_misc; Debian 12 needs qemu-user-static.
need_qemu=false
installed qemu-user-static || installed qemu-user || need_qemu=true
missing_twins=()
for package in "${wanted_twins[@]}"; do
  installed "${package%%=*}" || missing_twins+=("$package")
done
if $need_qemu || ((${#missing[@]} + ${#missing_twins[@]} > 0)); then
  ((EUID == 0)) || skip "installing its compiler, emulator and target libraries needs root"
  added=false
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    added=true
  fi
  apt_get update -qq
  if ! apt-cache show "libc6:$arch" >/dev/null 2>&1; then
    if $added; then dpkg --remove-architecture "$arch"; fi
    skip "the package archive of this machine has nothing for $arch"
  fi
  if $need_qemu; then
    if [[ -n $(apt-cache show qemu-user-static 2>/dev/null) ]] &&
      ! apt-cache show --no-all-versions qemu-user | grep -q '^Description.*static'; then
      missing+=(qemu-user-static)
    else
      missing+=(qemu-user)
    fi
  fi
  lagging=()
  for package in "${missing_twins[@]}"; do
    [[ -n $(apt-cache show "$package" 2>/dev/null) ]] || lagging+=("$package")
  done
  # The index can list what the archive's pool does not hold yet: a fetch
  # that fails (a 404, a short read) lags as much as a version not listed.
  # apt fetches everything before it installs anything, so a failed fetch
  # leaves the system as it was.
  fallback() {
    echo "cross.sh: $1;" \
      "testing against the target's packages at the archive's versions in $build-root"
    if ((${#missing[@]} > 0)); then install "${missing[@]}"; fi
    make_root
  }
  if ((${#lagging[@]} > 0)); then
    fallback "the archive has no ${lagging[0]%%=*} at ${lagging[0]#*=}, the host's version"
  elif ((${#missing_twins[@]} > 0)) && ! install "${missing[@]}" "${missing_twins[@]}"; then
    fallback "the archive could not give the target's libraries at the host's versions"
  elif ((${#missing[@]} > 0)); then
    install "${missing[@]}"
  fi
fi

# A build configured for the other kind of target libraries starts afresh.
if [[ -f $build/CMakeCache.txt ]] &&
  [[ $(sed -n 's/^VORBEX_TARGET_ROOT:[A-Z]*=//p' "$build/CMakeCache.txt") != "$root" ]]; then
  rm "$build/CMakeCache.txt"
fi
cmake -S "$source_dir" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/debian-cross.cmake" \
  -DVORBEX_DEB_ARCH="$arch" \
  -DVORBEX_TARGET_ROOT="$root" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON \
  -DVORBEX_BUILD_BENCH=OFF \
  "$@"
targets=()
for target in ${VORBEX_CROSS_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j 2 "${targets[@]}"
# shellcheck disable=SC2086 # CTEST_ARGS is a list of words
ctest --test-dir "$build" --output-on-failure --no-tests=error -j 2 ${CTEST_ARGS:-}
