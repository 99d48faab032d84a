#!/usr/bin/env bash
# A clean minimal root of the Debian release this machine runs, for the
# tools that judge the installed package in one (check/piuparts.sh,
# check/autopkgtest.sh), each in a copy of its own:
#
#   root=$(bash check/qa-root.sh)
#
# The root is $VORBEX_ROOTS/<release>-qa (default build/roots/<release>-qa):
# made the first time by debootstrap --variant=minbase from the Debian
# mirror this machine's apt uses, with the release's updates and security
# archive in its sources; brought up to date when it is already there. Its
# path is the one line on standard output; what it does goes to standard
# error. Needs root (debootstrap, chroot, mounts), and makes its mounts in a
# mount namespace of its own, so that none stays however the run ends.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if ((EUID != 0)); then
  echo "qa-root.sh: needs root, for debootstrap and chroot" >&2
  exit 1
fi
release=$(running_release)
cd "$repo"
roots=${VORBEX_ROOTS:-build/roots}
mkdir -p "$roots"
root=$(realpath "$roots")/$release-qa

in_own_mounts "$@"

debootstrap_root "$root" "$release" qa-root.sh
umount "$root/proc"
echo "$root"
