#!/usr/bin/env bash
# Writes the minimal debian/ folder a distribution would write for vorbex
# into a copy of the sources:
#
#   check/debian-dir.sh SOURCE
#
# debhelper compat 13, `dh $@ --buildsystem=cmake`, the changelog from
# packaging/changelog, the description of the CPack package, the copyright
# file from LICENSE, and the as-installed tests of packaging/tests for
# autopkgtest. The project keeps no debian/ folder of its own: the package
# checks that need one (check/debhelper.sh, check/reprotest.sh,
# check/qa-packages.sh) write it with this script, so that they all build the
# same package.
set -euo pipefail
source "$(dirname "$0")/common.sh"

(($# == 1)) || { echo "usage: check/debian-dir.sh SOURCE" >&2; exit 2; }
src=$1

# The package's description is the one the CPack package has, in control
# form: the summary, then the text indented by one space, "." for a blank line.
description=$(sed -n '/^set(CPACK_DEBIAN_VORBEX_DESCRIPTION \[\[$/,/\]\])$/p' "$repo/cmake/Packaging.cmake" |
  sed '1d;$d' | sed 's/\]\])$//' | awk 'NR == 1 { print; next } /^$/ { print " ."; next } { print " " $0 }')
if [[ -z $description ]]; then
  echo "debian-dir.sh: no CPACK_DEBIAN_VORBEX_DESCRIPTION in cmake/Packaging.cmake" >&2
  exit 1
fi
maintainer=$(dpkg-parsechangelog -l "$repo/packaging/changelog" -S Maintainer)

mkdir -p "$src/debian/source" "$src/debian/tests"
cp "$repo/packaging/changelog" "$src/debian/changelog"
cp "$repo/packaging/lintian-overrides" "$src/debian/vorbex.lintian-overrides"
cp "$repo"/packaging/tests/* "$src/debian/tests/"
echo "3.0 (native)" >"$src/debian/source/format"
cmake -DLICENSE="$repo/LICENSE" -DOUTPUT="$src/debian/copyright" -P "$repo/cmake/WriteCopyright.cmake"
cat >"$src/debian/control" <<EOF
Source: vorbex
Section: utils
Priority: optional
Maintainer: $maintainer
Build-Depends: debhelper-compat (= 13), cmake (>= 3.25), libgtest-dev <!nocheck>
Standards-Version: 4.6.2
Rules-Requires-Root: no
Testsuite: autopkgtest

Package: vorbex
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: $description
EOF
cat >"$src/debian/rules" <<'EOF'
#!/usr/bin/make -f
export DEB_BUILD_MAINT_OPTIONS = hardening=+all

%:
	dh $@ --buildsystem=cmake

override_dh_auto_configure:
	dh_auto_configure -- -DVORBEX_BUILD_BENCH=OFF \
		-DBUILD_TESTING=$(if $(filter nocheck,$(DEB_BUILD_OPTIONS)),OFF,ON)
EOF
chmod +x "$src/debian/rules"
