#!/usr/bin/env bash
# Checks the CPack packages (vorbex and vorbex-dbgsym) of the build that the
# package checks share (check/qa-packages.sh) for what no Debian tool checks
# for this project: their control fields and exact file lists and modes; the
# stripped binary and its debugging information where a debugger looks, by
# build ID; the changelog and README they carry; one run of the packaged
# tool; its manual page as man finds it. Also checks what `cmake --install`
# puts under a prefix. The build, the packaging and the install run under
# umask 077, so any mode in them that follows the umask shows. Installing,
# removing and purging the packages in a clean root is piuparts'
# (check/piuparts.sh), testing the installed tool autopkgtest's
# (check/autopkgtest.sh).
#
# Nothing outside the scratch folder and build/qa-packages is changed.
# VORBEX_KEEP_SCRATCH=1 keeps that folder for a look afterwards.
check="check-deb"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs cmake cpack dpkg-deb dpkg-parsechangelog dpkg-shlibdeps file man readelf

# The CPack build that every package check judges, made under umask 077
# (check/qa-packages.sh); the installs here run under it too.
umask 077
packages=$(bash "$repo/check/qa-packages.sh")
build=$packages/cpack-build

# modes TREE: each entry under TREE as "MODE PATH", sorted by path.
modes() { (cd "$1" && find . -mindepth 1 -printf '%M %p\n' | LC_ALL=C sort -k2); }

# `cmake --install`: the tool, its page, the README, the changelog and the
# copyright file, nothing else, with the modes of a Debian system.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(modes "$prefix")
expected="drwxr-xr-x ./bin
-rwxr-xr-x ./bin/vorbex
drwxr-xr-x ./share
drwxr-xr-x ./share/doc
drwxr-xr-x ./share/doc/vorbex
-rw-r--r-- ./share/doc/vorbex/README.md.gz
-rw-r--r-- ./share/doc/vorbex/changelog.gz
-rw-r--r-- ./share/doc/vorbex/copyright
drwxr-xr-x ./share/man
drwxr-xr-x ./share/man/man1
-rw-r--r-- ./share/man/man1/vorbex.1.gz"
[[ $installed == "$expected" ]] ||
  fail "cmake --install put these under the prefix:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"
[[ $(stat -c %a "$prefix") == 755 ]] || fail "cmake --install made the prefix with mode $(stat -c %a "$prefix")"
# The tool goes in as linked, with its debugging information, for a
# distribution's tools to split off; --strip installs the stripped copy that
# names its debug file, the one the package has.
readelf -S "$prefix/bin/vorbex" | grep -q ' \.debug_info ' ||
  fail "cmake --install installed bin/vorbex without its debugging information"
cmake --install "$build" --prefix "$scratch/stripped" --strip >/dev/null
cmp -s "$scratch/stripped/bin/vorbex" "$build/stripped/vorbex" ||
  fail "cmake --install --strip did not install the stripped bin/vorbex that names its debug file"

shopt -s nullglob
debs=("$packages"/cpack/vorbex_*.deb)
dbgsyms=("$packages"/cpack/vorbex-dbgsym_*.deb)
shopt -u nullglob
if ((${#debs[@]} != 1 || ${#dbgsyms[@]} != 1)); then
  echo "check-deb: expected one vorbex_*.deb and one vorbex-dbgsym_*.deb in $packages/cpack," \
    "found ${#debs[@]} and ${#dbgsyms[@]}" >&2
  exit 1
fi
deb=${debs[0]}
dbgsym=${dbgsyms[0]}
echo "check-deb: checking $(basename "$deb") and $(basename "$dbgsym")"

# Control fields. The version is the changelog's.
version=$(dpkg-parsechangelog -l "$repo/packaging/changelog" -S Version)
architecture=$(dpkg --print-architecture)
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == vorbex ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the changelog's is '$version'"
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
[[ -z $(field Homepage) ]] || fail "Homepage is '$(field Homepage)', but the project has none"
# The tool is linked dynamically against the C library alone, as
# dpkg-shlibdeps finds it: it loads no C++ runtime (cmake/RuntimeFree.cmake)
# and writes its system-call filter itself.
depends=$(field Depends)
[[ $depends == "libc6 "* && $depends != *,* ]] || fail "Depends is '$depends', not libc6 alone"
for runtime in libstdc++6 libgcc-s1; do
  [[ $depends != *"$runtime"* ]] || fail "Depends is '$depends', with $runtime"
done

dbgsym_field() { dpkg-deb --field "$dbgsym" "$1"; }
[[ $(dbgsym_field Package) == vorbex-dbgsym ]] || fail "the debug package is '$(dbgsym_field Package)'"
[[ $(dbgsym_field Version) == "$version" ]] || fail "vorbex-dbgsym's Version is '$(dbgsym_field Version)'"
[[ $(dbgsym_field Depends) == "vorbex (= $version)" ]] ||
  fail "vorbex-dbgsym's Depends is '$(dbgsym_field Depends)'"
[[ $(dbgsym_field Section) == debug ]] || fail "vorbex-dbgsym's Section is '$(dbgsym_field Section)'"

contents() { dpkg-deb --contents "$1" | awk '{print $1, $2, $6, $7, $8}' | sed 's/ *$//' | LC_ALL=C sort -k3; }
expected_contents="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/vorbex
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/vorbex/
-rw-r--r-- root/root ./usr/share/doc/vorbex/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/vorbex/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vorbex/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/vorbex
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/vorbex.1.gz"
contents=$(contents "$deb")
[[ $contents == "$expected_contents" ]] ||
  fail "the package holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected_contents"

# The packaged binary is stripped; its debugging information is in
# vorbex-dbgsym, named by the binary's build ID.
unpacked=$scratch/unpacked
dpkg-deb --extract "$deb" "$unpacked"
dpkg-deb --extract "$dbgsym" "$unpacked"
[[ $(file -b "$unpacked/usr/bin/vorbex") == *", stripped"* ]] || fail "the packaged vorbex is not stripped"
! readelf -S "$unpacked/usr/bin/vorbex" | grep -qE ' \.(comment|debug_info) ' ||
  fail "the packaged vorbex still has a .comment or .debug_info section"
build_id=$(build_id "$unpacked/usr/bin/vorbex")
debug_file=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
expected_contents="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/debug/
drwxr-xr-x root/root ./usr/lib/debug/.build-id/
drwxr-xr-x root/root ./usr/lib/debug/.build-id/${build_id:0:2}/
-rw-r--r-- root/root ./$debug_file
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
lrwxrwxrwx root/root ./usr/share/doc/vorbex-dbgsym -> vorbex"
contents=$(contents "$dbgsym")
[[ -n $build_id && $contents == "$expected_contents" ]] ||
  fail "vorbex-dbgsym holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected_contents"
if [[ ! -f $unpacked/$debug_file ]] || ! readelf -S "$unpacked/$debug_file" 2>/dev/null | grep -q ' \.debug_info '; then
  fail "vorbex-dbgsym's $debug_file holds no .debug_info"
fi

# The compressed changelog is packaging/changelog, and the version in it is
# the package's.
[[ $(gzip -dc "$unpacked/usr/share/doc/vorbex/changelog.gz") == "$(cat "$repo/packaging/changelog")" ]] ||
  fail "usr/share/doc/vorbex/changelog.gz is not packaging/changelog"
# The README is README.md, but its links lead only within itself or to the
# web: the other documents of the tree are not in the package.
unlinked() { sed 's/\[\([^]]*\)\]([^)]*)/\1/g'; }
readme=$(gzip -dc "$unpacked/usr/share/doc/vorbex/README.md.gz")
[[ $(unlinked <<<"$readme") == "$(unlinked <"$repo/README.md")" ]] ||
  fail "usr/share/doc/vorbex/README.md.gz is not README.md"
dead=$(grep -o '\]([^)]*)' <<<"$readme" | grep -v '^](\(#\|https\?://\)' || true)
[[ -z $dead ]] || fail "the packaged README links to files the package lacks: ${dead//$'\n'/ }"

tool=$unpacked/usr/bin/vorbex
if [[ -x $tool ]]; then
  set +e
  hash=$("$tool" -cost=4 'pass word' 2>"$scratch/stderr")
  status=$?
  set -e
  [[ $status == 0 ]] || fail "the packaged vorbex exited with status $status"
  [[ ! -s $scratch/stderr ]] || fail "the packaged vorbex wrote to standard error: $(cat "$scratch/stderr")"
  is_cost4_hash "$hash" ||
    fail "the packaged vorbex printed '$hash', not a 60-character \$2a\$04\$ hash"
  line=$("$tool" -version)
  [[ $line =~ ^vorbex\ [a-z0-9]+/[a-z0-9]+\ version\ [0-9a-f]{7}\.[0-9]{8}\.[0-9]{6}$ ]] ||
    fail "the packaged vorbex's version line is '$line'"
else
  fail "the package has no usr/bin/vorbex"
fi

# The page is where man looks for section 1, and it formats without a word
# on standard error.
page=$(man --manpath="$unpacked/usr/share/man" --where vorbex 2>&1) ||
  fail "man does not find the packaged page: $page"
[[ $page == "$unpacked/usr/share/man/man1/vorbex.1"* ]] || fail "man finds '$page'"
if MANWIDTH=80 man --manpath="$unpacked/usr/share/man" vorbex >"$scratch/page.txt" 2>"$scratch/man.err"; then
  [[ ! -s $scratch/man.err ]] || fail "man vorbex warns: $(cat "$scratch/man.err")"
  grep -q 'print the bcrypt hash of a password' "$scratch/page.txt" ||
    fail "man vorbex does not show the page's NAME line"
else
  fail "man vorbex failed: $(cat "$scratch/man.err")"
fi

finish "the packages build with their fields, files and modes, and the packaged tool runs" \
  "and shows its page"
