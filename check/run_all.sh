#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own. Each step
# runs even when one before it failed, so that one run shows every failure;
# the script fails when any step did. A step that exits with 77 could not be
# judged on this machine (it says why) and counts as skipped.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo" || exit

passed=0
failed=0
skipped=0
failures=()
times=()
# record NAME STATUS TOOK: counts a step that has ended with STATUS after
# TOOK seconds, and keeps its time.
record() {
  local name=$1 status=$2 took=$3 outcome=passed
  if ((status == 0)); then
    passed=$((passed + 1))
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    outcome=skipped
    echo "=== SKIPPED: $name"
  else
    failed=$((failed + 1))
    failures+=("$name")
    outcome=failed
    echo "=== FAILED: $name"
  fi
  times+=("$(printf '%5d s  %-7s  %s' "$took" "$outcome" "$name")")
}
# step NAME COMMAND...: one step, its output shown as it comes.
step() {
  local name=$1 status=0 start=$SECONDS
  shift
  echo "=== $name"
  "$@" || status=$?
  record "$name" "$status" $((SECONDS - start))
}
# start_step NAME COMMAND...: a step that runs beside those after it, for
# the minutes it spends waiting on the network; its output is kept until
# end_step NAME waits for it, shows that output and counts the step with
# the time it took to its own end.
declare -A started_pid started_log started_at
start_step() {
  local name=$1
  shift
  echo "=== $name: started, beside the steps below"
  started_log[$name]=$(mktemp)
  started_at[$name]=$SECONDS
  # A process group of its own, so that a run cut short ends it whole. Its
  # time goes to the log's .took file.
  # shellcheck disable=SC2016 # expanded by that bash
  setsid bash -c 'took=$1; shift; "$@"; status=$?; echo "$SECONDS" >"$took"; exit "$status"' \
    step "${started_log[$name]}.took" "$@" >"${started_log[$name]}" 2>&1 </dev/null &
  started_pid[$name]=$!
}
end_step() {
  local name=$1 status=0 took
  wait "${started_pid[$name]}" || status=$?
  unset "started_pid[$name]"
  echo "=== $name (started at ${started_at[$name]} s)"
  cat "${started_log[$name]}"
  took=$(cat "${started_log[$name]}.took" 2>/dev/null) || took=$((SECONDS - started_at[$name]))
  rm -f "${started_log[$name]}" "${started_log[$name]}.took"
  record "$name" "$status" "$took"
}
# A run cut short ends the steps it started.
end_started_steps() {
  local pid
  for pid in "${started_pid[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
}
trap end_started_steps EXIT
echo_false() {
  echo "$*" >&2
  return 1
}

# The cross steps' compilers, emulators and target libraries come from the
# network while the first steps keep both cores busy; each cross step then
# finds them installed, and reports for itself whatever went wrong here. A
# run cut short lets this finish: an install stopped halfway leaves dpkg to
# be mended by hand.
mkdir -p build
(for arch in "${ci_cross_archs[@]}"; do bash check/cross.sh --install-only "$arch"; done) \
  >build/cross-install.log 2>&1 </dev/null &
cross_install=$!

# Every shell script of the project, as shellcheck reads it.
step "shell scripts" bash -c 'git ls-files -z "*.sh" .ci/run | xargs -0 shellcheck -x -P SCRIPTDIR'
step "unit and end-to-end tests" bash check/suite.sh
# The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
step "sanitizer build's tests" cmake --workflow --preset asan
# The optimised build by clang++ (16 or newer), with the same tests.
step "clang build's tests" cmake --workflow --preset clang
# The README's quick start and the same tests on the other release, in a
# root of its own, and there the builds of the architectures this machine's
# release lacks. Making the root and installing into it is mostly waiting on
# the network, so this step runs beside the steps that follow.
release_step="$ci_release root: quick start, tests, ${ci_release_archs[*]}"
start_step "$release_step" \
  bash check/release-root.sh "$ci_release" suite "${ci_release_archs[@]}"
# Cross builds (a 64-bit ARM, a 32-bit x86 and a big-endian processor), each
# with the whole suite run under qemu-user. An architecture whose libraries
# the package archive cannot give is skipped; the run needs at least one.
skipped_before=$skipped
wait "$cross_install" || true
for arch in "${ci_cross_archs[@]}"; do
  step "$arch build's tests under qemu-user" bash check/cross.sh "$arch"
done
if ((skipped - skipped_before == ${#ci_cross_archs[@]})); then
  step "a foreign architecture tested" echo_false "every cross build was skipped"
fi
# Each fuzz target for a minute from its seeds; any finding fails the run.
step "fuzzing" bash fuzz/run.sh 60
# The Debian package: its fields, files and modes, the packaged tool run.
step "Debian package" bash check/deb.sh
# piuparts: both packages installed, removed and purged in a clean root of
# this machine's release.
step "piuparts" bash check/piuparts.sh
# autopkgtest: the installed-package tests of packaging/tests pass against
# both packages installed in a clean testbed of this machine's release.
step "autopkgtest" bash check/autopkgtest.sh
# reprotest: each package built twice, the second build varied in every way
# the machine allows, is the same byte for byte.
step "reprotest" bash check/reprotest.sh
# lintian, blhc and hardening-check on the package, as a Debian developer runs them.
step "lintian and hardening" bash check/lintian.sh
# The package as debhelper builds it: tests under dh_auto_test, vorbex-dbgsym,
# lintian, and DEB_BUILD_OPTIONS=nocheck, nostrip and noopt.
step "debhelper package" bash check/debhelper.sh
# VORBEX_STATIC: static whatever was configured before, dynamic again when off.
step "static link option" bash check/static.sh
# The memory scan on the builds whose whole suite no step above runs.
step "password's traces: noopt build, static PIE" bash check/scan.sh
end_step "$release_step"

# How long each step took, so that a slow one shows.
printf '%s\n' "${times[@]}"
printf '%5d s  in all\n' "$SECONDS"
if ((failed > 0)); then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "steps: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
