#!/usr/bin/env bash
# Builds vorbex and its Debian packages twice, from two copies of the source
# tree in different folders, with build folders of different names, under
# different umasks and time zones but the same SOURCE_DATE_EPOCH, and checks
# that the two binaries and the two pairs of packages are the same byte for
# byte.
#
# The builds are Release builds, with the debugging information that every
# build has; it would carry any source or build folder that the prefix maps
# miss, and vorbex-dbgsym ships it. The sources are the working tree as it is (uncommitted
# changes included) with the revision of HEAD. SOURCE_DATE_EPOCH defaults to the time of the
# last commit. VORBEX_KEEP_SCRATCH=1 keeps the scratch folder for a look.
check="check-reproducible"
source "$(dirname "$0")/harness.sh"
needs cmake cpack git cmp tar

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# One snapshot of the sources, copied twice, so that edits made meanwhile
# cannot make the two copies differ. The snapshot carries a git repository
# whose HEAD is the checkout's, for the revision in the version text.
snapshot=$scratch/snapshot
revision=$(git -C "$repo" rev-parse HEAD)
git clone --quiet --shared --no-checkout "$repo" "$snapshot"
git -C "$snapshot" update-ref --no-deref HEAD "$revision"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' path; do [[ -e $path ]] && printf '%s\0' "$path"; done |
  tar --null --files-from=- -cf -) | tar -xf - -C "$snapshot"

one=$scratch/one/vorbex
two=$scratch/second-copy/src/vorbex-source
mkdir -p "$(dirname "$one")" "$(dirname "$two")"
cp -a "$snapshot" "$one"
cp -a "$snapshot" "$two"

# build SOURCE BUILD UMASK TZ LOG: configure, build and package.
build() {
  local source=$1 binary=$2 mask=$3 zone=$4 log=$5
  echo "check-reproducible: building $source in $binary"
  (
    umask "$mask"
    export TZ=$zone
    configure_tool_build "$source" "$binary"
    cmake --build "$binary" -j2
    cd "$binary" && cpack -G DEB
  ) >"$log" 2>&1 || { cat "$log"; exit 1; }
}
build "$one" "$one/build/release" 022 UTC "$scratch/build-one.log"
build "$two" "$scratch/second-copy/b" 027 Pacific/Auckland "$scratch/build-two.log"

first=$one/build/release
second=$scratch/second-copy/b

# compare WHAT A B: cmp, with hints on a difference.
compare() {
  local what=$1 a=$2 b=$3
  if cmp -s "$a" "$b"; then
    echo "check-reproducible: same $what ($(wc -c <"$a") bytes)"
    return
  fi
  fail "the two builds give different $what"
  echo "  $a ($(wc -c <"$a") bytes)" >&2
  echo "  $b ($(wc -c <"$b") bytes)" >&2
  echo "  first differing bytes (offset, octal values):" >&2
  cmp -l "$a" "$b" 2>/dev/null | head -n 10 | sed 's/^/    /' >&2 || true
  local folder
  for folder in "$one" "$two" "$first" "$second" "$scratch"; do
    if grep -qaF "$folder" "$a" "$b"; then
      echo "  the folder $folder appears in it" >&2
    fi
  done
}

compare "binaries" "$first/vorbex" "$second/vorbex"

# explain A B: which part of two differing packages differs.
explain() {
  local side deb
  for side in one two; do
    if [[ $side == one ]]; then deb=$1; else deb=$2; fi
    rm -rf "$scratch/unpacked-$side" "$scratch/extracted-$side"
    mkdir -p "$scratch/unpacked-$side"
    (cd "$scratch/unpacked-$side" && ar x "$deb" 2>/dev/null) || true
    dpkg-deb --contents "$deb" >"$scratch/contents-$side" 2>&1 || true
    dpkg-deb --raw-extract "$deb" "$scratch/extracted-$side" 2>/dev/null || true
  done
  echo "  members of the packages that differ:" >&2
  for member in "$scratch"/unpacked-one/*; do
    cmp -s "$member" "$scratch/unpacked-two/$(basename "$member")" ||
      echo "    $(basename "$member")" >&2
  done
  diff "$scratch/contents-one" "$scratch/contents-two" | head -n 20 | sed 's/^/    /' >&2 || true
  diff -r "$scratch/extracted-one" "$scratch/extracted-two" 2>&1 | head -n 20 | sed 's/^/    /' >&2 || true
  [[ ${VORBEX_KEEP_SCRATCH:-} == 1 ]] || echo "  VORBEX_KEEP_SCRATCH=1 keeps both builds for a closer look" >&2
}

for package in vorbex vorbex-dbgsym; do
  debs_one=("$first/${package}"_*.deb)
  debs_two=("$second/${package}"_*.deb)
  if [[ ! -f ${debs_one[0]} || ! -f ${debs_two[0]} ]]; then
    echo "check-reproducible: a build made no ${package}_*.deb" >&2
    exit 1
  fi
  before=$failures
  compare "$package packages" "${debs_one[0]}" "${debs_two[0]}"
  if ((failures > before)) && command -v dpkg-deb >/dev/null; then
    explain "${debs_one[0]}" "${debs_two[0]}"
  fi
done

finish "two builds in different folders are the same (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
