#!/usr/bin/env bash
# Makes a release of the checked-out commit into OUTDIR:
#
#   check/release.sh OUTDIR
#
# - vorbex-VERSION.tar.gz: the commit's sources as `git archive` gives them
#   (cmake/archive-revision names the commit), first built here with cmake
#   and make where git cannot be run, whose version line must name the
#   commit;
# - vorbex-VERSION-linux-ARCH.tar.gz for each architecture of
#   release_archs (check/architectures): the tool as one static file, built
#   from that tarball, with its manual page, the README and the licence.
#   Each binary runs, under its emulator, through the known-answer hashes of
#   tests/data/bcrypt.tsv (its salt given through a stand-in /dev/urandom);
#   its bcrypt and Blowfish code is checked against the known answers and
#   the libcrypt of its architecture, and the amd64 one is scanned for the
#   password's traces. The foreign builds are check/cross.sh's, so they get
#   their compiler and libraries the way the cross tests do;
# - SHA256SUMS over them.
# The time in each file and version line is the commit's (SOURCE_DATE_EPOCH),
# so two runs on other checkouts of the same commit, in other folders, at
# other times, with another home, locale, time zone, umask and host name,
# give the same bytes; the host's Debian release is the one thing that
# changes them (DEVELOPING.md says which). VERSION is packaging/debian/changelog's.
#
# An architecture that this machine's archive has nothing for (riscv64 on
# Debian 12) is made by this script in a root of the release the test
# command tests it in ($ci_release, check/common.sh), the root of
# check/release-root.sh; its tarball is then that release's.
#
# Needs root: it installs what it lacks (check/install-deps.sh's suite and
# cross sets; each cross build its compiler), the stand-in random device is
# a bind mount, the memory scan reads another process. It runs in a mount
# namespace of its own, which in a chroot needs / to be a mount point.
# VORBEX_RELEASE_ARCHS names fewer architectures, for a trial; a release
# made so lacks the others. VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="release"
source "$(dirname "$0")/harness.sh"
if (($# != 1)); then
  echo "usage: check/release.sh OUTDIR" >&2
  exit 2
fi
if ((EUID != 0)); then
  echo "release: needs root, to install the cross compilers, for the stand-in random device and the memory scan" >&2
  exit 1
fi
# The stand-in random device is mounted in a namespace of this run's own.
if [[ ${VORBEX_OWN_MOUNTS:-} != "$0" ]]; then
  bash "$repo/check/install-deps.sh" suite cross
  installed mount || { apt_get update -qq && apt_install mount; }
  if ! why=$(unshare --mount --propagation private true 2>&1); then
    echo "release: cannot make a mount namespace of its own (${why:-unshare failed}); in a chroot, / must be a mount point: mount --bind ROOT ROOT before chroot ROOT" >&2
    exit 1
  fi
fi
needs git cmake make gzip tar sha256sum readelf unshare mount
in_own_mounts "$@"
out=$(realpath -m "$1")
read -ra archs <<<"${VORBEX_RELEASE_ARCHS:-${release_archs[*]}}"
host=$(dpkg --print-architecture)

commit=$(git -C "$repo" rev-parse HEAD)
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "release: the checkout has changes that are not committed; the release is of $commit without them"
fi
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH TZ=UTC
umask 022

# The sources as the tarball holds them, and their build where git cannot
# be run (a `git` first on the PATH that fails), outside any checkout.
src=$scratch/source
mkdir -p "$src" "$scratch/nogit"
git -C "$repo" archive --format=tar "$commit" | tar -xf - -C "$src"
printf '#!/bin/sh\nexit 127\n' >"$scratch/nogit/git"
chmod 755 "$scratch/nogit/git"
echo "release: building the sources of $commit without git"
plain=$scratch/plain
{
  PATH=$scratch/nogit:$PATH cmake -S "$src" -B "$plain" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORBEX_BUILD_BENCH=OFF &&
    PATH=$scratch/nogit:$PATH make -C "$plain" -j2
} >"$scratch/plain.log" 2>&1 || { cat "$scratch/plain.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$plain/CMakeCache.txt")
line=$("$plain/vorbex" -version)
[[ $line == *" version ${commit:0:7}.$(date -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)" ]] ||
  fail "the tarball's build says '$line', not the revision ${commit:0:7} at the commit's time"

rm -rf "$out"
mkdir -p "$out"
git -C "$repo" archive --format=tar --prefix="vorbex-$version/" "$commit" |
  gzip -9n >"$out/vorbex-$version.tar.gz"

# escaped HEX: the bytes that HEX writes out, as printf's %b escapes.
escaped() {
  local i
  for ((i = 0; i < ${#1}; i += 2)); do printf '\\x%s' "${1:i:2}"; done
}

# known_answers TOOL EMULATOR...: TOOL, run through EMULATOR (none for the
# host's own), prints each hash of tests/data/bcrypt.tsv from its cost,
# salt and password. The salt is what the tool reads from /dev/urandom: a
# file bound over it, in this run's mount namespace alone.
known_answers() {
  local tool=$1 salt=$scratch/salt cost salt_hex password expected got wrong=0 count=0
  shift
  : >"$salt"
  mount --bind "$salt" /dev/urandom
  # A tab is white space to read, which would join the empty password's two
  # tabs into one: read splits at a | instead.
  while IFS='|' read -r cost salt_hex password expected; do
    [[ $cost == "#"* ]] && continue
    # The salt may hold zero bytes, which no shell variable can.
    printf '%b' "$(escaped "$salt_hex")" >"$salt"
    printf -v password '%b' "$(escaped "$password")"
    got=$("$@" "$tool" -cost "$cost" -- "$password") || got="status $?"
    count=$((count + 1))
    if [[ $got != "$expected" ]]; then
      wrong=$((wrong + 1))
      echo "release: for $salt_hex at cost $cost: '$got', not '$expected'" >&2
    fi
  done < <(tr '\t' '|' <"$src/tests/data/bcrypt.tsv")
  umount /dev/urandom
  ((count > 0 && wrong == 0))
}

# The tests that judge a release binary's code under its emulator: the
# known answers of bcrypt and Blowfish, libcrypt's second opinion; on the
# host also the memory scan (with the secret pages' own tests). None may skip.
judged='^(Bcrypt|Blowfish|LibcryptSecondOpinion)\.'
scanned='^(Bcrypt|Blowfish|LibcryptSecondOpinion)\.|Secret'
test_targets=(vorbex passhash_test libcrypt_diff_test)

# release_in_root ARCH: ARCH's tarball made by this script, from the same
# commit, in the root of $ci_release that check/release-root.sh makes (or
# updates) in $VORBEX_ROOTS (default build/roots), mounted as it mounts it.
release_in_root() {
  local arch=$1 roots root tree name=vorbex-$version-linux-$1.tar.gz status=0
  installed debootstrap || { apt_get update -qq && apt_install debootstrap; }
  roots=${VORBEX_ROOTS:-$repo/build/roots}
  mkdir -p "$roots"
  root=$(realpath "$roots")/$ci_release
  debootstrap_root "$root" "$ci_release" release || return 1
  # A root, not a folder: the run there makes a mount namespace of its own.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  # A clone at the commit itself: the run there makes this commit's
  # release, whatever the checkout holds or becomes meanwhile.
  tree=$root/srv/vorbex-release
  rm -rf "$tree"
  git clone --quiet --no-hardlinks --no-checkout "$repo" "$tree"
  git -C "$tree" checkout --quiet --detach "$commit"
  in_root "$root" /srv/vorbex-release env VORBEX_RELEASE_ARCHS="$arch" \
    bash check/release.sh /srv/vorbex-release/out || status=$?
  if ((status == 0)); then
    cp "$tree/out/$name" "$out/$name"
    cmp -s "$tree/out/vorbex-$version.tar.gz" "$out/vorbex-$version.tar.gz" ||
      echo "release: the source tarball that $ci_release made differs from this machine's"
  fi
  rm -rf "$tree"
  umount -R "$root"
  return "$status"
}

# release_binary ARCH: builds, judges and packs the static tool for ARCH.
release_binary() {
  local arch=$1
  local build=$scratch/build-$arch log=$scratch/build-$arch.log
  local name=vorbex-$version-linux-$arch emulator=() mode status=0 binary
  echo "release: $arch"
  if [[ $arch == "$host" ]]; then
    {
      cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORBEX_STATIC=ON \
        -DBUILD_TESTING=ON -DVORBEX_BUILD_BENCH=OFF &&
        cmake --build "$build" -j2 --target "${test_targets[@]}" memory_scan_test sysio_test &&
        ctest --test-dir "$build" --output-on-failure --no-tests=error -R "$scanned"
    } >"$log" 2>&1
  else
    VORBEX_CROSS_SOURCE=$src VORBEX_CROSS_BUILD=$build VORBEX_CROSS_TARGETS="${test_targets[*]}" \
      CTEST_ARGS="-R $judged" bash "$repo/check/cross.sh" "$arch" -DVORBEX_STATIC=ON >"$log" 2>&1
  fi || status=$?
  if ((status == 77)) && grep -q 'archive of this machine has nothing for' "$log" &&
    [[ $(running_release) != "$ci_release" ]]; then
    echo "release: $arch: $(running_release)'s archive has nothing for it; making it in a $ci_release root"
    release_in_root "$arch" || fail "$arch: the $ci_release root could not make it (the reason is above)"
    return
  fi
  if ((status != 0)); then
    tail -n 40 "$log"
    # A skip is this machine's lack (riscv64 before Debian 13, say), not the
    # tool's fault; either way the release lacks the architecture.
    if ((status == 77)); then
      fail "$arch: this machine cannot build it (the reason is above)"
    else
      fail "$arch: the build or its tests failed (VORBEX_KEEP_SCRATCH=1 keeps the whole log)"
    fi
    return
  fi
  if grep -q 'Skipped' "$log"; then
    fail "$arch: a test skipped: $(grep -m1 -B1 'Skipped' "$log")"
    return
  fi
  # The tool as `cmake --install --strip` installs it, without its
  # debugging information.
  cmake --install "$build" --strip --prefix "$build/stage" >/dev/null
  binary=$build/stage/bin/vorbex
  mode=$(elf_link_mode "$binary")
  # A static PIE wherever the target's C library has the start file for
  # one, a static executable elsewhere: which of the two depends on the
  # release (Debian 13 added it for s390x), so it is asked of the compiler.
  local compiler=g++ start wanted=static
  [[ $arch == "$host" ]] || compiler=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-g++
  start=$("$compiler" -print-file-name=rcrt1.o)
  [[ $start == /* && -e $start ]] && wanted=static-pie
  # check/architectures, which the documents follow, must say the same of
  # the release this runs on (its fourth column is Debian 12's).
  local column=5 listed
  [[ $(source /etc/os-release && echo "${VERSION_ID:-}") == 12 ]] && column=4
  listed=$(awk -v arch="$arch" -v column="$column" '!/^#/ && $1 == arch { print $column }' \
    "$repo/check/architectures")
  [[ $listed == "$wanted" ]] ||
    { fail "$arch: this release links a $wanted, but check/architectures says '$listed'"; return; }
  [[ $mode == "$wanted" ]] || { fail "$arch: the tool is $mode, not $wanted"; return; }
  if [[ $arch != "$host" ]]; then
    emulator=("$(find "$build" -maxdepth 1 -name 'qemu-*' -type f -print -quit)")
  fi
  known_answers "$binary" "${emulator[@]}" ||
    { fail "$arch: the tool's hashes differ from the known answers"; return; }

  mkdir -p "$scratch/pack/$name"
  install -m 755 "$binary" "$scratch/pack/$name/vorbex"
  install -m 644 "$src/man/vorbex.1" "$build/doc/README.md" "$src/LICENSE" "$scratch/pack/$name/"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --mode=u=rwX,go=rX --format=gnu -C "$scratch/pack" -cf - "$name" |
    gzip -9n >"$out/$name.tar.gz"
  echo "release: $arch: $mode, known answers and tests passed"
}

for arch in "${archs[@]}"; do
  release_binary "$arch"
done

(cd "$out" && LC_ALL=C sha256sum -- *.tar.gz >SHA256SUMS)
if ((failures > 0)); then
  echo "release: not made: $failures check(s) failed; $out holds only what passed" >&2
  exit 1
fi
cat "$out/SHA256SUMS"
finish "vorbex $version of ${commit:0:12} is in $out"
