#!/usr/bin/env bash
# piuparts on the Debian packages of vorbex (check/qa-packages.sh), as
# Debian's archive QA runs it: in a copy of a clean minimal root of the
# release this machine runs (check/harness.sh's judge_in_clean_root),
# vorbex and vorbex-dbgsym are installed with their dependencies through
# apt, removed and purged. piuparts fails on a file left behind, a file
# another package owns, a broken maintainer step or a broken symbolic link,
# and adequate (run by piuparts) on a missing library or symbol; this check
# also fails on any warning in piuparts' log. The log is kept in
# build/piuparts/.
check="check-piuparts"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs piuparts adequate debootstrap
judge_in_clean_root piuparts "piuparts needs root for its chroot" "$@"

log=$logs/piuparts.log
start=$SECONDS
echo "check-piuparts: install, remove and purge in a clean $release root"
if piuparts --existing-chroot="$root" --distribution="$release" --mirror="$(debian_mirror)" \
  --keep-sources-list --tmpdir="$scratch" --no-upgrade-test --fail-on-broken-symlinks \
  --fail-if-inadequate --log-file="$log" "$packages"/*.deb >/dev/null 2>&1; then
  if grep -E '^[0-9]+m[0-9.]+s (WARN|ERROR):' "$log" >&2; then
    fail "piuparts passed with the warnings above (log: $log)"
  fi
else
  grep -E '^[0-9]+m[0-9.]+s (WARN|ERROR):|^ +/' "$log" | head -n 40 >&2
  fail "piuparts failed (log: $log)"
fi

finish "the packages install, remove and purge cleanly in a $release root" \
  "under piuparts ($((SECONDS - start)) s)"
