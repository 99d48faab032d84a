#!/usr/bin/env bash
# Builds vorbex and its tests for another Debian architecture with Debian's
# cross compiler and runs the whole test suite under qemu-user:
#
#   tests/cross.sh ARCH [CMAKE_ARG...]
#
# ARCH is a Debian architecture: arm64, i386 and s390x are what CI runs;
# armhf, ppc64el and riscv64 work the same way. Further arguments go to the
# CMake configure step. Missing packages are installed (as root): the cross
# compiler, qemu-user-static, and the target's libraries through multiarch,
# at exactly the host's versions, as multiarch requires. Set CTEST_ARGS to
# pass options to ctest (for example CTEST_ARGS="-LE slow").
# The build is in build/cross-ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 1)); then
  echo "usage: tests/cross.sh ARCH [CMAKE_ARG...]" >&2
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
wanted=("g++-$gnu_type" qemu-user-static)
host=$(dpkg --print-architecture)
for package in "${twins[@]}"; do
  # Named with the host's architecture: once other twins are in, the bare
  # name would give the version of each.
  version=$(dpkg-query -W -f='${Version}' "$package:$host" 2>/dev/null) || {
    echo "cross.sh: $package is not installed on the host; install it first" >&2
    exit 1
  }
  wanted+=("$package:$arch=$version")
done

missing=()
for package in "${wanted[@]}"; do
  name=${package%%=*}
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  added=false
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    added=true
  fi
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  if ! apt-cache show "libc6:$arch" >/dev/null 2>&1; then
    echo "cross.sh: the package archive of this machine has nothing for $arch" >&2
    if $added; then dpkg --remove-architecture "$arch"; fi
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}" </dev/null
fi

build=build/cross-$arch
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/debian-cross.cmake" \
  -DVORBEX_DEB_ARCH="$arch" \
  -DCMAKE_BUILD_TYPE=Release \
  -DVORBEX_BUILD_BENCH=OFF \
  "$@"
cmake --build "$build" -j 2
# shellcheck disable=SC2086 # CTEST_ARGS is a list of words
ctest --test-dir "$build" --output-on-failure --no-tests=error -j 2 ${CTEST_ARGS:-}
