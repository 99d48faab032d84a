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

# One run at a time makes or updates the root.
exec 9>"$root.lock"
flock 9

mirror=$(debian_mirror)
if [[ -x $root/usr/bin/apt-get ]]; then
  echo "qa-root.sh: reusing the $release root $root; updating it" >&2
else
  echo "qa-root.sh: making a $release root in $root (debootstrap --variant=minbase from $mirror)" >&2
  # A root that debootstrap left half made; never into what is mounted there.
  rm -rf --one-file-system "$root"
  debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 30 "$root.debootstrap.log" >&2
    echo "qa-root.sh: debootstrap failed; its log is $root.debootstrap.log" >&2
    exit 1
  }
fi
set_up_root "$root" "$release"

mount -t proc proc "$root/proc"
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" 9>&- </dev/null
}
# debootstrap takes the release as it was made; the updates and the
# security archive come now.
{
  in_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  in_root apt-get -o DPkg::Lock::Timeout=900 dist-upgrade -y -qq
  in_root apt-get clean
} >"$root.update.log" 2>&1 || {
  tail -n 30 "$root.update.log" >&2
  echo "qa-root.sh: the root's update failed; its log is $root.update.log" >&2
  exit 1
}
umount "$root/proc"
echo "$root"
