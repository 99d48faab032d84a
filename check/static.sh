#!/usr/bin/env bash
# Checks the VORBEX_STATIC option in one build folder, configured one way
# after the other as a user would: dynamic, static, dynamic again, then
# static where a static PIE cannot link (told here by presetting the
# configure check's answer, as it is where check/architectures lists a
# static executable). Each time
# the tool must be linked as asked, whatever the configure before it cached,
# as both `file` and the ELF headers (readelf) tell, and must run.
# VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="check-static"
source "$(dirname "$0")/harness.sh"
needs cmake file readelf

build=$scratch/build
tool=$build/vorbex
# The configure notice of a static executable, as cmake/LinkMode.cmake has it.
notice=$(sed -n 's/^set(vorbex_no_static_pie_notice "\(.*\)")$/\1/p' "$repo/cmake/LinkMode.cmake")
[[ -n $notice ]] || fail "no vorbex_no_static_pie_notice line in cmake/LinkMode.cmake"

# configure_and_build LOG ARGS...: configures the one folder with ARGS, then
# builds the tool alone.
configure_and_build() {
  local log=$1
  shift
  configure_tool_build "$repo" "$build" "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build "$build" -j2 --target vorbex >>"$log" 2>&1 || { cat "$log"; exit 1; }
}

# mode_by_file ELF: dynamic-pie, static-pie or static, as `file` sees it
# (anything else is printed as it is); elf_link_mode (common.sh) is readelf's.
mode_by_file() {
  local text
  text=$(file -b "$1")
  case $text in
    *"static-pie linked"*) echo static-pie ;;
    *"LSB executable"*"statically linked"*) echo static ;;
    *"pie executable"*"dynamically linked"*) echo dynamic-pie ;;
    *) echo "$text" ;;
  esac
}
# linked_as MODE WHAT: the tool is linked as MODE, by both tools' account,
# and hashes a password.
linked_as() {
  local mode=$1 what=$2 seen hash
  seen=$(mode_by_file "$tool")
  [[ $seen == "$mode" ]] || fail "$what: file says $seen, not $mode"
  seen=$(elf_link_mode "$tool")
  [[ $seen == "$mode" ]] || fail "$what: readelf says $seen, not $mode"
  hash=$("$tool" -cost 4 'pass word') || { fail "$what: vorbex exited with status $?"; return; }
  is_cost4_hash "$hash" || fail "$what: vorbex printed '$hash'"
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

echo "check-static: one folder, $build, configured each way in turn"
configure_and_build "$scratch/dynamic.log" -DVORBEX_STATIC=OFF
linked_as dynamic-pie "the default"

configure_and_build "$scratch/static.log" -DVORBEX_STATIC=ON
if grep -q '^VORBEX_STATIC_PIE_LINKS:INTERNAL=1$' "$build/CMakeCache.txt"; then
  linked_as static-pie "VORBEX_STATIC=ON after a dynamic configure"
  ! grep -qF -- "$notice" "$scratch/static.log" || fail "configure says a static PIE cannot link, yet it did"
else
  grep -qF -- "-- $notice" "$scratch/static.log" || fail "no static PIE here, and configure did not say so"
  linked_as static "VORBEX_STATIC=ON after a dynamic configure, without a static PIE"
fi
if grep -q '^Seccomp:' /proc/self/status; then
  confined
else
  echo "check-static: this kernel has no seccomp; the confinement is not checked"
fi

configure_and_build "$scratch/dynamic-again.log" -DVORBEX_STATIC=OFF
linked_as dynamic-pie "VORBEX_STATIC=OFF after a static configure"

echo "check-static: the same where a static PIE cannot link"
configure_and_build "$scratch/fallback.log" -DVORBEX_STATIC=ON -DVORBEX_STATIC_PIE_LINKS=0
[[ $(grep -cF -- "$notice" "$scratch/fallback.log") == 1 ]] ||
  fail "configure did not say in one line that vorbex falls back to a static executable"
linked_as static "the fallback"

finish "VORBEX_STATIC links a static PIE where it can, a static executable elsewhere, and a dynamic PIE when off, whatever came before"
