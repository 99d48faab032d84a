#!/usr/bin/env bash
# Builds the Debian packages of vorbex, vorbex and vorbex-dbgsym, once for
# the working tree as it is, as a distribution builds them: packaging/debian
# as debian/ in a copy of the sources (common.sh's debian_source), then
# `dpkg-buildpackage -us -uc -b`, whose dh_auto_test runs the suite. Every
# check of the package judges this one build (check/deb.sh, check/piuparts.sh,
# check/autopkgtest.sh, and check/debhelper.sh its log):
#
#   folder=$(bash check/qa-packages.sh)
#
# - folder/vorbex_*.deb, folder/vorbex-dbgsym_*.deb: the packages, built
#   under umask 077, so that a mode that followed the umask would show;
# - folder/build.log: dpkg-buildpackage's log, every compile and link line
#   in it (debhelper's cmake build is verbose), for blhc;
# - folder/build: debhelper's build folder, with compile_commands.json;
# - folder/source: the sources with their debian/, which autopkgtest reads.
# The folder is build/qa-packages/<revision>-<digest of the sources>, so a
# second check of the same sources takes the packages the first one built.
# Its path is the one line on standard output.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# The copy's folders take their modes from the umask, and the digest below
# reads them: a caller's own umask must neither miss the packages another
# check built nor build them otherwise.
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/vorbex-qa-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
debian_source "$work/vorbex"
digest=$(tar -C "$work/vorbex" --exclude=./.git --sort=name --mtime=@0 --owner=0 --group=0 \
  --numeric-owner -cf - . | sha256sum | cut -c1-16)
revision=$(git -C "$repo" rev-parse HEAD)
folder=$repo/build/qa-packages/$revision-$digest
# One build at a time: the checks that run side by side wait for it.
mkdir -p "$repo/build"
exec 8>"$repo/build/qa-packages.lock"
flock 8
if [[ -f $folder/done ]]; then
  echo "qa-packages.sh: the packages of these sources are built already: $folder" >&2
  echo "$folder"
  exit 0
fi
# Packages of other sources are of no more use.
rm -rf "$repo/build/qa-packages"
mkdir -p "$folder"
source=$folder/source
mv "$work/vorbex" "$source"

echo "qa-packages.sh: dpkg-buildpackage -us -uc -b (log: $folder/build.log)" >&2
(umask 077 && cd "$source" && DEB_BUILD_OPTIONS="parallel=4" dpkg-buildpackage -us -uc -b) \
  >"$folder/build.log" 2>&1 </dev/null || { tail -n 60 "$folder/build.log" >&2; exit 1; }
# The build folder stays where CMake made it, for its compile lines and
# `cmake --install`.
obj=("$source"/obj-*)
ln -s "${obj[0]}" "$folder/build"
rm -rf "$source/.git" "$folder"/*.buildinfo "$folder"/*.changes
touch "$folder/done"
echo "$folder"
