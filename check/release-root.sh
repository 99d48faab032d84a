#!/usr/bin/env bash
# Builds and tests vorbex on another Debian release than the machine's, in a
# root of that release made by debootstrap:
#
#   check/release-root.sh RELEASE [suite|ARCH]...
#
# RELEASE is a Debian code or suite name (trixie, sid, ...). The root is
# $VORBEX_ROOTS/RELEASE (default build/roots/RELEASE): made the first time
# (debootstrap --variant=minbase, from the Debian mirror that this machine's
# apt uses), brought up to date when it is already there. Into it goes a
# fresh copy of the working tree, as check/common.sh's copy_sources makes it; in
# that copy runs the README's quick start command exactly as the README
# writes it, then each step asked for (default: suite):
#
#   suite  the optimised build's tests (check/suite.sh) with the packages
#          that let none of them skip for want of a tool
#   ARCH   check/cross.sh ARCH, e.g. riscv64, which Debian 12 does not carry
#
# Needs root (debootstrap, chroot, mounts). /proc, /sys and /dev are mounted
# in the root only while it runs, in a mount namespace of its own, so that
# nothing stays mounted however the run ends. CTEST_ARGS passes to ctest as
# for check/cross.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

usage() {
  echo "usage: check/release-root.sh RELEASE [suite|ARCH]..." >&2
  exit 2
}
(($# >= 1)) || usage
release=$1
shift
steps=("$@")
((${#steps[@]} > 0)) || steps=(suite)
for word in "$release" "${steps[@]}"; do
  [[ $word =~ ^[a-z][a-z0-9-]*$ ]] || usage
done
# As another user the step cannot be judged here: skipped, not failed.
((EUID == 0)) || skip "needs root, for debootstrap, chroot and mounts"

roots=${VORBEX_ROOTS:-build/roots}
mkdir -p "$roots"
root=$(realpath "$roots")/$release

# Everything below runs in a private mount namespace: the mounts go when the
# last process in it ends, even on a kill the trap cannot see.
in_own_mounts "$release" "${steps[@]}"

debootstrap_root "$root" "$release" release-root.sh

# A root, not a folder: the tests' private mount namespaces make / private,
# which only works on a mount point.
cleanup() { umount -R "$root" 2>/dev/null || true; }
trap cleanup EXIT
mount --bind "$root" "$root"
# The bind shows none of the mounts below the root, the /proc that
# debootstrap_root mounted included, though mountpoint still names it:
# every test that reads /proc/PID would find it empty.
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"

# The working tree as it is now (copy_sources: without build/ or what git
# ignores), where user nobody (the tests run the tool as nobody) can reach it.
tree=$root/srv/vorbex
rm -rf "$tree"
mkdir -p "$tree"
chmod 755 "$tree"
copy_sources "$tree"

# A command in the root, in the copy of the tree.
in_tree() { in_root "$root" /srv/vorbex "$@"; }

# The README's quick start command: the first line of the first code block
# under its "Quick start" heading, run as it stands.
quick_start=$(awk '/^## Quick start/ { section = 1 }
  section && /^```/ { if (block) exit; block = 1; next }
  block { print; exit }' "$tree/README.md")
if [[ -z $quick_start ]]; then
  echo "release-root.sh: found no quick start command in README.md" >&2
  exit 1
fi
# It installs what the tool's build needs, and nothing for the tests.
quick_start_packages=$(sed -n 's/.*apt-get install -y \([^&]*\) &&.*/\1/p' <<<"$quick_start")
if [[ $(xargs <<<"$quick_start_packages") != "${build_packages[*]}" ]]; then
  echo "release-root.sh: the README's quick start installs '$quick_start_packages';" \
    "the tool's build needs ${build_packages[*]} (check/common.sh)" >&2
  exit 1
fi

# Each heading says how far into the run it starts.
say() { echo "=== $release, at ${SECONDS} s: $*"; }
say "Debian $(in_tree cat /etc/debian_version), $(uname -m)"
say "the README's quick start: $quick_start"
in_tree bash -c "$quick_start" </dev/null
in_tree g++ --version | sed -n 1p
in_tree cmake --version | sed -n 1p

for step in "${steps[@]}"; do
  case $step in
    suite)
      in_tree bash check/install-deps.sh suite
      in_tree dpkg-query -W -f "GoogleTest \${Version}\n" libgtest-dev
      say "the optimised build's tests"
      in_tree bash check/suite.sh
      ;;
    *)
      in_tree bash check/install-deps.sh suite cross
      say "the $step build's tests under qemu-user"
      in_tree bash check/cross.sh "$step"
      ;;
  esac
done
say "done"
