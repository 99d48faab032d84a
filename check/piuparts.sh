#!/usr/bin/env bash
# piuparts on both Debian packages of vorbex (check/qa-packages.sh), as
# Debian's archive QA runs it: in a copy of a clean minimal root of the
# release this machine runs (check/qa-root.sh), vorbex and vorbex-dbgsym are
# installed with their dependencies through apt, removed and purged. piuparts
# fails on a file left behind, a file another package owns, a broken
# maintainer step or a broken symbolic link, and adequate (run by piuparts)
# on a missing library or symbol; this check also fails on any warning in
# piuparts' log. The logs are kept in build/piuparts/.
check="check-piuparts"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs piuparts adequate debootstrap
judge_in_clean_root piuparts "piuparts needs root for its chroot" "$@"

times=()
for kind in cpack debhelper; do
  log=$logs/$kind.log
  start=$SECONDS
  echo "check-piuparts: $kind packages: install, remove and purge in a clean $release root"
  if piuparts --existing-chroot="$root" --distribution="$release" --mirror="$(debian_mirror)" \
    --keep-sources-list --tmpdir="$scratch" --no-upgrade-test --fail-on-broken-symlinks \
    --fail-if-inadequate --log-file="$log" "$packages/$kind"/*.deb >/dev/null 2>&1; then
    if grep -E '^[0-9]+m[0-9.]+s (WARN|ERROR):' "$log" >&2; then
      fail "$kind: piuparts passed with the warnings above (log: $log)"
    fi
  else
    grep -E '^[0-9]+m[0-9.]+s (WARN|ERROR):|^ +/' "$log" | head -n 40 >&2
    fail "$kind: piuparts failed (log: $log)"
  fi
  times+=("$kind $((SECONDS - start)) s")
done

took=$(printf '%s, ' "${times[@]}")
finish "both packages install, remove and purge cleanly in a $release root" \
  "under piuparts (${took%, })"
