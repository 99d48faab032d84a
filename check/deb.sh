#!/usr/bin/env bash
# Judges the Debian packages, vorbex and vorbex-dbgsym, of the build that the
# package checks share (check/qa-packages.sh), as a Debian developer would
# before an upload and for what no Debian tool checks for this project:
# - blhc on the build log: every compile and link line carries Debian's
#   hardening flags (-D_FORTIFY_SOURCE=2, -fstack-protector-strong,
#   -Wformat -Werror=format-security, -Wl,-z,relro -Wl,-z,now, ...);
# - lintian -EvIL +pedantic on both packages: no error and no warning; the
#   info tags that the package keeps are overridden, each with its reason,
#   in packaging/debian/vorbex.lintian-overrides;
# - hardening-check on the packaged binary: PIE, stack protector, fortified
#   functions, read-only relocations and immediate binding;
# - the control fields and exact file lists and modes; the stripped binary
#   and its debugging information where a debugger looks, by build ID; the
#   changelog, README and copyright file they carry; one run of the packaged
#   tool; its manual page as man finds it; what `cmake --install` puts under
#   a prefix.
# Installing, removing and purging the packages in a clean root is
# piuparts' (check/piuparts.sh), testing the installed tool autopkgtest's
# (check/autopkgtest.sh). Nothing outside the scratch folder and
# build/qa-packages is changed. VORBEX_KEEP_SCRATCH=1 keeps that folder.
check="check-deb"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs cmake dpkg-buildpackage dpkg-deb dpkg-parsechangelog file man readelf lintian \
  hardening-check blhc

packages=$(bash "$repo/check/qa-packages.sh")
debian=$repo/packaging/debian
log=$packages/build.log

echo "check-deb: blhc on the build log"
# blhc judges the lines it finds: a log without the compile line of a
# source it knows would pass with nothing judged.
grep -qE -- " -c [^ ]*passhash/blowfish\.cpp( |$)" "$log" ||
  fail "the build log shows no compile line of passhash/blowfish.cpp for blhc to judge"
blhc --all "$log" || fail "blhc found compile or link lines without Debian's hardening flags"

shopt -s nullglob
debs=("$packages"/vorbex_*.deb)
dbgsyms=("$packages"/vorbex-dbgsym_*.deb)
shopt -u nullglob
if ((${#debs[@]} != 1 || ${#dbgsyms[@]} != 1)); then
  echo "check-deb: expected one vorbex_*.deb and one vorbex-dbgsym_*.deb in $packages," \
    "found ${#debs[@]} and ${#dbgsyms[@]}" >&2
  exit 1
fi
deb=${debs[0]}
dbgsym=${dbgsyms[0]}

echo "check-deb: lintian -EvIL +pedantic"
run_lintian "$scratch/lintian.txt" "$deb" "$dbgsym" ||
  fail "lintian reports an error or a warning (exit status $?)"

echo "check-deb: checking $(basename "$deb") and $(basename "$dbgsym")"
# Control fields. The version is the changelog's.
version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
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

dbgsym_field() { dpkg-deb --field "$dbgsym" "$1"; }
[[ $(dbgsym_field Package) == vorbex-dbgsym ]] || fail "the debug package is '$(dbgsym_field Package)'"
[[ $(dbgsym_field Version) == "$version" ]] || fail "vorbex-dbgsym's Version is '$(dbgsym_field Version)'"
[[ $(dbgsym_field Depends) == "vorbex (= $version)" ]] ||
  fail "vorbex-dbgsym's Depends is '$(dbgsym_field Depends)'"
[[ $(dbgsym_field Section) == debug ]] || fail "vorbex-dbgsym's Section is '$(dbgsym_field Section)'"

contents() { dpkg-deb --contents "$1" | awk '{print $1, $2, $6, $7, $8}' | sed 's/ *$//' | LC_ALL=C sort -k3; }
expected_contents="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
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
expected_contents="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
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

# Control-flow protection is not asked for: the code is compiled with
# -fcf-protection, but the C library's start files in Debian 12 carry no
# IBT/SHSTK mark, so no binary linked with them has it (mkpasswd and
# htpasswd neither).
report=$(hardening-check --nocfprotection --verbose "$unpacked/usr/bin/vorbex" || true)
echo "$report"
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check: $feature is not yes"
done

# The documents are the tree's: the changelog as it is, the copyright file
# as it is with the licence of LICENSE in it, the README with its links
# only within itself or to the web, since the other documents of the tree
# are not in the package.
doc=$unpacked/usr/share/doc/vorbex
[[ $(gzip -dc "$doc/changelog.gz") == "$(cat "$debian/changelog")" ]] ||
  fail "usr/share/doc/vorbex/changelog.gz is not packaging/debian/changelog"
cmp -s "$doc/copyright" "$debian/copyright" ||
  fail "usr/share/doc/vorbex/copyright is not packaging/debian/copyright"
# LICENSE's notice as the Copyright field, its text as the licence's, indented
# by one space with "." for a blank line.
licence=$(sed -n '1s/^Copyright (c) /Copyright: /p' "$repo/LICENSE"; echo "License: ISC"; echo
  echo "License: ISC"; sed '1,2d; s/^$/./; s/^/ /' "$repo/LICENSE")
[[ $(sed '1,/^Files: \*$/d' "$debian/copyright") == "$licence" ]] ||
  fail "packaging/debian/copyright does not state LICENSE's notice and text"
unlinked() { sed 's/\[\([^]]*\)\]([^)]*)/\1/g'; }
readme=$(gzip -dc "$doc/README.md.gz")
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

# `cmake --install` from the package's build folder: the tool, its page,
# the README, the changelog and the copyright file, nothing else; the tool
# with its debugging information, which --strip removes.
prefix=$scratch/prefix
cmake --install "$packages/build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort -k2)
expected="d ./bin
f ./bin/vorbex
d ./share
d ./share/doc
d ./share/doc/vorbex
f ./share/doc/vorbex/README.md
f ./share/doc/vorbex/changelog
f ./share/doc/vorbex/copyright
d ./share/man
d ./share/man/man1
f ./share/man/man1/vorbex.1"
[[ $installed == "$expected" ]] ||
  fail "cmake --install put these under the prefix:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"
readelf -S "$prefix/bin/vorbex" | grep -q ' \.debug_info ' ||
  fail "cmake --install installed bin/vorbex without its debugging information"
cmake --install "$packages/build" --prefix "$scratch/stripped" --strip >/dev/null
! readelf -S "$scratch/stripped/bin/vorbex" | grep -q ' \.debug_info ' ||
  fail "cmake --install --strip installed bin/vorbex with its debugging information"

finish "the packages are lintian-clean, hardened as blhc and hardening-check see them," \
  "with their fields, files and modes, and the packaged tool runs and shows its page"
