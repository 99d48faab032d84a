#!/usr/bin/env bash
# Installs the packages that the whole test run (tests/run_all.sh) needs on
# Debian 12, 13 or unstable, leaving alone what is there. Installing needs
# root; as another user it names what is missing and fails.
#
# The cross builds install their own compilers and target libraries
# (tests/cross.sh), since they depend on the architecture.
set -euo pipefail

# Building and testing; libcrypt-dev for the second opinion on the hashes,
# groff-base and man-db for the manual page, dpkg-dev and file for the
# package, lintian, devscripts (hardening-check) and blhc to judge it,
# debhelper to package it as a distribution does, shellcheck for the
# project's scripts, and debootstrap for the Debian 13 root
# (tests/release-root.sh).
packages=(cmake g++ make git python3 libgtest-dev libbenchmark-dev libcrypt-dev
  groff-base man-db dpkg-dev file lintian devscripts blhc debhelper shellcheck debootstrap)

# The clang build and the fuzz targets need clang 16 or newer with its
# libFuzzer (cmake/toolchains/clang.cmake). That is the release's own clang
# from Debian 13 on; Debian 12's is 14, and it has clang 16 beside it.
minimum_clang=16
default_clang_major() {
  apt-cache show --no-all-versions clang 2>/dev/null |
    sed -n 's/^Version: \([0-9]*:\)\{0,1\}\([0-9]*\).*/\2/p' | head -n 1
}

updated=false
update() {
  if ! $updated; then
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    updated=true
  fi
}

major=$(default_clang_major)
if [[ -z $major && $EUID == 0 ]]; then
  update
  major=$(default_clang_major)
fi
if [[ -z $major ]]; then
  echo "install-deps.sh: apt knows no package clang; run apt-get update first" >&2
  exit 1
fi
if ((major >= minimum_clang)); then
  packages+=(clang libclang-rt-dev)
else
  packages+=("clang-$minimum_clang" "libclang-rt-$minimum_clang-dev")
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $EUID != 0 ]]; then
  echo "install-deps.sh: missing ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
update
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
  --no-install-recommends "${missing[@]}" </dev/null
