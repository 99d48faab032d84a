#!/usr/bin/env bash
# Installs what the test command (check/run_all.sh) needs on Debian 12, 13 or
# unstable, leaving alone what is there:
#
#   check/install-deps.sh [build|suite|cross|packages|run|qa|clang]...
#
# Without words, all of them (what each set holds: check/common.sh). Installing
# needs root; as another user it names what is missing and fails. The cross
# builds install their own compilers and target libraries (check/cross.sh),
# since those depend on the architecture.
set -euo pipefail
source "$(dirname "$0")/common.sh"

sets=("$@")
((${#sets[@]} > 0)) || sets=(build suite cross packages run qa clang)

updated=false
update() {
  if ! $updated; then
    apt_get update -qq
    updated=true
  fi
}

# The clang build and the fuzz targets need the clang that
# cmake/toolchains/clang.cmake asks for, with its libFuzzer: the release's
# own clang from Debian 13 on; Debian 12's is 14, and it has clang 16 beside
# it.
clang_packages() {
  local minimum major
  minimum=$(sed -n 's/^set(vorbex_clang_minimum \([0-9]*\))$/\1/p' "$repo/cmake/toolchains/clang.cmake")
  default_clang_major() {
    apt-cache show --no-all-versions clang 2>/dev/null |
      sed -n 's/^Version: \([0-9]*:\)\{0,1\}\([0-9]*\).*/\2/p' | head -n 1
  }
  major=$(default_clang_major)
  if [[ -z $major && $EUID == 0 ]]; then
    update >&2
    major=$(default_clang_major)
  fi
  if [[ -z $major ]]; then
    echo "install-deps.sh: apt knows no package clang; run apt-get update first" >&2
    exit 1
  fi
  if ((major >= minimum)); then
    echo clang libclang-rt-dev
  else
    echo "clang-$minimum" "libclang-rt-$minimum-dev"
  fi
}

packages=()
for set in "${sets[@]}"; do
  case $set in
    build) packages+=("${build_packages[@]}") ;;
    suite) packages+=("${build_packages[@]}" "${suite_packages[@]}") ;;
    cross) packages+=("${cross_packages[@]}") ;;
    packages) packages+=("${package_packages[@]}") ;;
    run) packages+=("${run_packages[@]}") ;;
    qa) packages+=("${qa_packages[@]}") ;;
    clang)
      # An assignment of its own, so that clang_packages's failure ends the
      # script: inside `read <<<"$(...)"`, or before `&&`, it would not.
      clang=$(clang_packages)
      read -ra clang <<<"$clang"
      packages+=("${clang[@]}")
      ;;
    *)
      echo "usage: check/install-deps.sh [build|suite|cross|packages|run|qa|clang]..." >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  installed "$package" || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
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
apt_install "${missing[@]}"
