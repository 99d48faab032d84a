#!/usr/bin/env bash
# Builds the two Debian packages of vorbex that the tools judging the
# installed package test, from the working tree as it is:
#
#   folder=$(bash check/qa-packages.sh)
#
# - folder/cpack: vorbex and vorbex-dbgsym as `cpack -G DEB` makes them in
#   the release build, folder/cpack-build, built under umask 077 (so that a
#   mode that follows the umask shows) with its compile and link lines in
#   folder/cpack.log, which begins as dpkg-buildpackage's log does, for
#   blhc: check/deb.sh, check/lintian.sh, piuparts and autopkgtest all
#   judge this one build;
# - folder/debhelper: the same as dpkg-buildpackage makes them from the
#   minimal debian/ of check/debian-dir.sh (DEB_BUILD_OPTIONS=nocheck: the
#   debhelper check runs the tests under dh_auto_test).
# The folder is build/qa-packages/<digest of the sources>, so a second check
# of the same sources takes the packages the first one built. Its path is
# the one line on standard output.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# The copy's folders take their modes from the umask, and the digest below
# reads them: a caller's own umask (check/deb.sh works under 077) must
# neither miss the packages another check built nor build them otherwise.
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/vorbex-qa-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy_sources "$work/vorbex"
digest=$(tar -C "$work/vorbex" --exclude=./.git --sort=name --mtime=@0 --owner=0 --group=0 \
  --numeric-owner -cf - . | sha256sum | cut -c1-16)
revision=$(git -C "$repo" rev-parse HEAD)
folder=$repo/build/qa-packages/$revision-$digest
if [[ -f $folder/done ]]; then
  echo "qa-packages.sh: the packages of these sources are built already: $folder" >&2
  echo "$folder"
  exit 0
fi
# Packages of other sources are of no more use.
rm -rf "$repo/build/qa-packages"
mkdir -p "$folder/cpack" "$folder/debhelper"
# The sources stay beside the builds: the CPack build's install rules read
# them, and autopkgtest runs the tests of their debian/ folder.
source=$folder/source
mv "$work/vorbex" "$source"

SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
echo "qa-packages.sh: building the CPack packages" >&2
(
  # Chained: under `||` below, set -e would not stop at a failing step.
  umask 077 &&
    echo "dpkg-buildpackage: info: host architecture $(dpkg --print-architecture)" &&
    configure_tool_build "$source" "$folder/cpack-build" -DCMAKE_VERBOSE_MAKEFILE=ON &&
    cmake --build "$folder/cpack-build" -j2 &&
    cd "$folder/cpack-build" && cpack -G DEB
) >"$folder/cpack.log" 2>&1 || { cat "$folder/cpack.log" >&2; exit 1; }
mv "$folder"/cpack-build/vorbex_*.deb "$folder"/cpack-build/vorbex-dbgsym_*.deb "$folder/cpack/"

echo "qa-packages.sh: building the debhelper packages" >&2
bash "$repo/check/debian-dir.sh" "$source"
(cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -us -uc -b) \
  >"$folder/debhelper.log" 2>&1 || { tail -n 60 "$folder/debhelper.log" >&2; exit 1; }
mv "$folder"/*.deb "$folder/debhelper/"
rm -rf "$source/.git" "$source/obj-"* "$folder"/*.buildinfo "$folder"/*.changes
touch "$folder/done"
echo "$folder"
