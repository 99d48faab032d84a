#!/usr/bin/env bash
# Checks the VORBEX_STATIC option: where the C library can link a static PIE,
# the tool is one self-contained file that runs; where it cannot (told here
# by presetting the configure check's answer, as on s390x, ppc64el and
# riscv64), configure says so in one line and the tool is a dynamic PIE.
# VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="check-static"
source "$(dirname "$0")/harness.sh"
needs cmake file

build=$scratch/build
tool=$build/vorbex
notice="VORBEX_STATIC: this C library cannot link a static PIE (no rcrt1.o); vorbex is a dynamic PIE"

# configure_and_build LOG ARGS...: configures with VORBEX_STATIC=ON and ARGS,
# then builds the tool alone.
configure_and_build() {
  local log=$1
  shift
  configure_tool_build "$repo" "$build" -DVORBEX_STATIC=ON "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build "$build" -j2 --target vorbex >>"$log" 2>&1 || { cat "$log"; exit 1; }
}

# runs: the tool hashes a password.
runs() {
  local hash
  hash=$("$tool" -cost 4 'pass word') || { fail "vorbex exited with status $?"; return; }
  is_cost4_hash "$hash" || fail "vorbex printed '$hash'"
}

# confined: while it hashes, the tool shows its seccomp filter in /proc, as
# every build a user installs must (where this kernel takes filters at all).
confined() {
  local pid seccomp=""
  "$tool" -cost 20 'pass word' >/dev/null &
  pid=$!
  for _ in $(seq 100); do
    seccomp=$(awk '$1 == "Seccomp:" { print $2 }' "/proc/$pid/status")
    [[ $seccomp == 2 ]] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  [[ $seccomp == 2 ]] || fail "the static tool ran with 'Seccomp: $seccomp' in /proc"
}

echo "check-static: building with VORBEX_STATIC=ON in $build"
configure_and_build "$scratch/static.log"
if grep -q '^VORBEX_STATIC_PIE_LINKS:INTERNAL=1$' "$build/CMakeCache.txt"; then
  [[ $(file -b "$tool") == *"static-pie linked"* ]] || fail "VORBEX_STATIC=ON made: $(file -b "$tool")"
  ! grep -qF -- "$notice" "$scratch/static.log" || fail "configure says a static PIE cannot link, yet it did"
else
  grep -qF -- "-- $notice" "$scratch/static.log" || fail "no static PIE here, and configure did not say so"
  [[ $(file -b "$tool") == *"dynamically linked"* ]] || fail "the fallback made: $(file -b "$tool")"
fi
runs
if grep -q '^Seccomp:' /proc/self/status; then
  confined
else
  echo "check-static: this kernel has no seccomp; the confinement is not checked"
fi

echo "check-static: the same where a static PIE cannot link"
configure_and_build "$scratch/fallback.log" -DVORBEX_STATIC_PIE_LINKS=0
[[ $(grep -cF -- "$notice" "$scratch/fallback.log") == 1 ]] ||
  fail "configure did not say in one line that vorbex falls back to a dynamic PIE"
[[ $(file -b "$tool") == *"pie executable"*"dynamically linked"* ]] ||
  fail "the fallback made: $(file -b "$tool")"
runs

finish "VORBEX_STATIC links a static PIE where it can and a dynamic PIE elsewhere"
