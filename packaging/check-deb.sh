#!/usr/bin/env bash
# Builds the Debian package in a scratch build folder and checks it the way a
# user meets it: its control fields and file list; an install with dpkg into a
# scratch root that knows this machine's installed packages, so that the
# package's dependencies and file conflicts are checked for real; one run of
# the installed tool; its manual page as man finds it; and its removal.
# Also checks what `cmake --install` puts under a prefix.
#
# Nothing outside the scratch folder is changed. VORBEX_KEEP_SCRATCH=1 keeps
# that folder for a look afterwards.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
trap 'echo "check-deb: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

if ! command -v dpkg >/dev/null; then
  echo "check-deb: skipped, dpkg is not installed (not a Debian system)"
  exit 0
fi
for tool in cmake cpack dpkg-deb dpkg-shlibdeps file man; do
  command -v "$tool" >/dev/null || { echo "check-deb: $tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorbex-deb.XXXXXX")
if [[ ${VORBEX_KEEP_SCRATCH:-} == 1 ]]; then
  echo "check-deb: scratch folder $scratch is kept"
else
  trap 'rm -rf "$scratch"' EXIT
fi

failures=0
fail() {
  echo "check-deb: FAIL: $*" >&2
  failures=$((failures + 1))
}

build=$scratch/build
echo "check-deb: building in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DVORBEX_BUILD_TESTS=OFF -DVORBEX_BUILD_BENCH=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; exit 1; }
cmake --build "$build" -j2 >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }

# `cmake --install`: the tool, its page, the README and the licence, nothing else.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
expected="./bin/vorbex
./share/doc/vorbex/README.md
./share/doc/vorbex/copyright
./share/man/man1/vorbex.1"
[[ $installed == "$expected" ]] ||
  fail "cmake --install put these files under the prefix:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"
[[ -x $prefix/bin/vorbex ]] || fail "the installed bin/vorbex is not executable"

(cd "$build" && cpack -G DEB >"$scratch/cpack.log") || { cat "$scratch/cpack.log"; exit 1; }
shopt -s nullglob
debs=("$build"/vorbex_*.deb)
shopt -u nullglob
if ((${#debs[@]} != 1)); then
  echo "check-deb: expected one vorbex_*.deb in $build, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "check-deb: checking $(basename "$deb")"

# Control fields.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == vorbex ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is '$version'"
[[ $(field Architecture) == "$architecture" ]] ||
  fail "Architecture is '$(field Architecture)', this machine's is '$architecture'"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ $(field Priority) == optional ]] || fail "Priority is '$(field Priority)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
summary=${description%%$'\n'*}
[[ -n $summary && ${#summary} -le 80 && $description == *$'\n'* ]] ||
  fail "Description needs a one-line summary of at most 80 characters and a long text: '$description'"
[[ $(basename "$deb") == "vorbex_${version}_${architecture}.deb" ]] ||
  fail "the package file is named $(basename "$deb")"
# The dependencies are what dpkg-shlibdeps finds: none for a static binary,
# the C and C++ runtimes otherwise.
if file -L "$build/vorbex" | grep -q 'dynamically linked'; then
  [[ $(field Depends) == *libc6* ]] || fail "a dynamically linked vorbex, but Depends is '$(field Depends)'"
fi

contents=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' | LC_ALL=C sort -k3)
expected_contents="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/vorbex
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/vorbex/
-rw-r--r-- root/root ./usr/share/doc/vorbex/README.md
-rw-r--r-- root/root ./usr/share/doc/vorbex/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/vorbex.1"
[[ $contents == "$expected_contents" ]] ||
  fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected_contents"

# Install into a scratch root whose package database is a copy of this
# machine's, so that dpkg checks the dependencies and file conflicts against
# what is really installed. The package has no maintainer scripts, so nothing
# runs inside the root.
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
find /var/lib/dpkg/info -maxdepth 1 -name '*.list' -exec cp -t "$admin/info" {} +
# --path-include undoes a machine's path-exclude of manual pages or docs.
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --path-include='/*' "$@"; }
if ! dpkg_root --install "$deb" >"$scratch/dpkg.log" 2>&1; then
  cat "$scratch/dpkg.log"
  fail "dpkg could not install the package"
fi

tool=$root/usr/bin/vorbex
if [[ -x $tool ]]; then
  set +e
  hash=$("$tool" -cost=4 'pass word' 2>"$scratch/stderr")
  status=$?
  set -e
  [[ $status == 0 ]] || fail "the installed vorbex exited with status $status"
  [[ ! -s $scratch/stderr ]] || fail "the installed vorbex wrote to standard error: $(cat "$scratch/stderr")"
  [[ $hash =~ ^\$2a\$04\$[./A-Za-z0-9]{53}$ ]] ||
    fail "the installed vorbex printed '$hash', not a 60-character \$2a\$04\$ hash"
  line=$("$tool" -version)
  [[ $line =~ ^vorbex\ [a-z0-9]+/[a-z0-9]+\ version\ [0-9a-f]{7}\.[0-9]{8}\.[0-9]{6}$ ]] ||
    fail "the installed vorbex's version line is '$line'"
else
  fail "the package did not install usr/bin/vorbex"
fi

# The page is where man looks for section 1, and it formats without a word
# on standard error.
page=$(man --manpath="$root/usr/share/man" --where vorbex 2>&1) ||
  fail "man does not find the installed page: $page"
[[ $page == "$root/usr/share/man/man1/vorbex.1"* ]] || fail "man finds '$page'"
if MANWIDTH=80 man --manpath="$root/usr/share/man" vorbex >"$scratch/page.txt" 2>"$scratch/man.err"; then
  [[ ! -s $scratch/man.err ]] || fail "man vorbex warns: $(cat "$scratch/man.err")"
  grep -q 'print the bcrypt hash of a password' "$scratch/page.txt" ||
    fail "man vorbex does not show the page's NAME line"
else
  fail "man vorbex failed: $(cat "$scratch/man.err")"
fi

if dpkg_root --remove vorbex >>"$scratch/dpkg.log" 2>&1; then
  left=$(find "$root" -path "$admin" -prune -o -type f -print)
  [[ -z $left ]] || fail "files left after dpkg --remove: $left"
else
  cat "$scratch/dpkg.log"
  fail "dpkg could not remove the package"
fi

if ((failures > 0)); then
  echo "check-deb: $failures check(s) failed" >&2
  exit 1
fi
echo "check-deb: the package builds, installs, runs, shows its page and goes"
