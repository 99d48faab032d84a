#!/usr/bin/env bash
# Builds the two Debian packages of vorbex that the tools judging the
# installed package test, from the working tree as it is:
#
#   folder=$(bash check/qa-packages.sh)
#
# - folder/cpack: vorbex and vorbex-dbgsym as `cpack -G DEB` makes them in
#   the release build;
# - folder/debhelper: the same as dpkg-buildpackage makes them from the
#   minimal debian/ of check/debian-dir.sh (DEB_BUILD_OPTIONS=nocheck: the
#   debhelper check runs the tests under dh_auto_test).
# The folder is build/qa-packages/<digest of the sources>, so a second check
# of the same sources takes the packages the first one built. Its path is
# the one line on standard output.
set -euo pipefail
source "$(dirname "$0")/common.sh"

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

SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
echo "qa-packages.sh: building the CPack packages" >&2
{
  configure_tool_build "$work/vorbex" "$work/build"
  cmake --build "$work/build" -j2
  (cd "$work/build" && cpack -G DEB)
} >"$folder/cpack.log" 2>&1 || { cat "$folder/cpack.log" >&2; exit 1; }
mv "$work"/build/vorbex_*.deb "$work"/build/vorbex-dbgsym_*.deb "$folder/cpack/"

echo "qa-packages.sh: building the debhelper packages" >&2
bash "$repo/check/debian-dir.sh" "$work/vorbex"
(cd "$work/vorbex" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -us -uc -b) \
  >"$folder/debhelper.log" 2>&1 || { tail -n 60 "$folder/debhelper.log" >&2; exit 1; }
mv "$work"/*.deb "$folder/debhelper/"
# The source tree with its debian/ folder, whose tests autopkgtest runs.
rm -rf "$work/vorbex/.git" "$work/vorbex/obj-"*
mv "$work/vorbex" "$folder/source"
touch "$folder/done"
echo "$folder"
