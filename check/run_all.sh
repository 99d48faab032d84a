#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own. Each step
# runs even when one before it failed, so that one run shows every failure;
# the script fails when any step did. A step that exits with 77 could not be
# judged on this machine (it says why) and counts as skipped.
set -uo pipefail
set +m  # no job control, even in an interactive shell: see step
source "$(dirname "$0")/common.sh"
cd "$repo" || exit

passed=0
failed=0
skipped=0
failures=()
times=()
# A step still running after this many seconds is taken to hang: its
# processes are listed and ended, and the run goes on, so that a hang costs
# one step and shows where it was, rather than running into CI's time limit
# with nothing said. The slowest step takes about 8 minutes alone on two
# cores.
step_limit=1800
# The session of the step that is running, and its timer; a run cut short
# ends them.
running=""
timer=""
end_running_step() {
  if [[ -n $running ]]; then pkill -KILL -s "$running"; fi
  if [[ -n $timer ]]; then kill "$timer" 2>/dev/null; fi
}
trap end_running_step EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# step NAME COMMAND...: one step, its output shown as it comes, in a session
# of its own so that all its processes can be found.
step() {
  local name=$1 status=0 start=$SECONDS outcome=passed
  shift
  echo "=== $name"
  # Without job control a background job leads no process group, so setsid
  # makes the session in that very process: the session's id is $!. Should
  # it have to fork all the same, --wait keeps the step's status its own.
  setsid --wait "$@" &
  running=$!
  sleep "$step_limit" &
  timer=$!
  wait -n "$running" "$timer"
  if ! kill -0 "$timer" 2>/dev/null; then
    echo "=== $name: still running after $step_limit s, and ended; its processes:"
    ps -o pid,stat,etime,args --forest -s "$running"
    pkill -TERM -s "$running"
    sleep 10
    pkill -KILL -s "$running"
  fi
  kill "$timer" 2>/dev/null
  timer=""
  wait "$running" || status=$?
  running=""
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
  times+=("$(printf '%5d s  %-7s  %s' $((SECONDS - start)) "$outcome" "$name")")
}

# Every shell script of the project, as shellcheck reads it.
step "shell scripts" bash -c 'git ls-files -z "*.sh" .ci/run | xargs -0 shellcheck -x -P SCRIPTDIR'
step "unit and end-to-end tests" bash check/suite.sh
# The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
step "sanitizer build's tests" cmake --workflow --preset asan
# The optimised build by clang++ (16 or newer), with the same tests.
step "clang build's tests" cmake --workflow --preset clang
# Cross builds (a 64-bit ARM, a 32-bit x86 and a big-endian processor), each
# with the whole suite run under qemu-user. An architecture whose libraries
# the package archive cannot give is skipped; the run needs at least one.
skipped_before=$skipped
for arch in "${ci_cross_archs[@]}"; do
  step "$arch build's tests under qemu-user" bash check/cross.sh "$arch"
done
if ((skipped - skipped_before == ${#ci_cross_archs[@]})); then
  step "a foreign architecture tested" bash -c 'echo "every cross build was skipped" >&2; exit 1'
fi
# The README's quick start and the same tests on the other release, in a
# root of its own, and there the builds of the architectures this machine's
# release lacks.
step "$ci_release root: quick start, tests, ${ci_release_archs[*]}" \
  bash check/release-root.sh "$ci_release" suite "${ci_release_archs[@]}"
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

# How long each step took, so that a slow one shows.
printf '%s\n' "${times[@]}"
printf '%5d s  in all\n' "$SECONDS"
if ((failed > 0)); then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "steps: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
