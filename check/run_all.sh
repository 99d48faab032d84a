#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own. Each step
# runs even when one before it failed, so that one run shows every failure;
# the script fails when any step did. A step that exits with 77 could not be
# judged on this machine (it says why) and counts as skipped.
#
# The steps run in two lanes side by side, each lane one step after another:
# much of a run waits rather than computes (a test that waits out a minute of
# silence in every suite, debootstrap and apt on the network, piuparts and
# autopkgtest in their roots), and the other lane fills those waits. Every
# step that installs on the host is in the first lane, so no two of them
# meet, and every step that judges the packages of check/qa-packages.sh is
# in the second, so one build of them serves all; nothing else the lanes do
# shares a folder or a root. A step's output is kept in build/run-all/ and
# shown whole when it ends.
set -uo pipefail
set +m  # no job control, even in an interactive shell: see step
source "$(dirname "$0")/common.sh"
cd "$repo" || exit

# A step still running after this many seconds is taken to hang: its
# processes are listed and ended, and the run goes on, so that a hang costs
# one step and shows where it was, rather than running into CI's time limit
# with nothing said. The slowest step (the other release's root, whose
# riscv64 suite runs under qemu-user) takes about 13 minutes on two cores
# beside the other lane, and over 30 where the machine is loaded besides:
# 45 minutes still leave CI time to report the rest.
step_limit=2700

logs=build/run-all
rm -rf "$logs"
mkdir -p "$logs"
# One line per step that has ended: START|TOOK|OUTCOME|NAME.
outcomes=$logs/outcomes
: >"$outcomes"

# shown COMMAND...: COMMAND's output shown in one piece, never amid another
# lane's.
shown() { flock "$logs/screen.lock" "$@"; }

# The session of the lane's step that is running, and its timer; a lane cut
# short ends them.
running=""
timer=""
end_running_step() {
  trap '' TERM  # a second signal must not cut this short
  if [[ -n $running ]]; then pkill -KILL -s "$running"; fi
  if [[ -n $timer ]]; then kill "$timer" 2>/dev/null; fi
}
# step NAME COMMAND...: one step of the calling lane, in a session of its own
# so that all its processes can be found; returns its status.
step() {
  local name=$1 status=0 start=$SECONDS outcome=passed log took
  shift
  log=$logs/${name//[^A-Za-z0-9]/-}.log
  shown echo "=== $name: started at $start s"
  # Without job control a background job leads no process group, so setsid
  # makes the session in that very process: the session's id is $!. Should
  # it have to fork all the same, --wait keeps the step's status its own.
  setsid --wait "$@" >"$log" 2>&1 </dev/null &
  running=$!
  sleep "$step_limit" &
  timer=$!
  wait -n "$running" "$timer"
  if ! kill -0 "$timer" 2>/dev/null; then
    {
      echo "=== $name: still running after $step_limit s, and ended; its processes:"
      ps -o pid,stat,etime,args --forest -s "$running"
    } >>"$log"
    pkill -TERM -s "$running"
    sleep 10
    pkill -KILL -s "$running"
  fi
  kill "$timer" 2>/dev/null
  timer=""
  wait "$running" || status=$?
  running=""
  if ((status == 77)); then
    outcome=skipped
  elif ((status != 0)); then
    outcome=failed
  fi
  took=$((SECONDS - start))
  # shellcheck disable=SC2016 # expanded by that bash
  shown bash -c 'echo "=== $1 (started at $2 s, $3 s):"; cat "$4"
    [[ $5 == passed ]] || echo "=== ${5^^}: $1"' step "$name" "$start" "$took" "$log" "$outcome"
  echo "$start|$took|$outcome|$name" >>"$outcomes"
  return "$status"
}
# lane FUNCTION: the steps of FUNCTION, one after another, beside the other
# lane.
lanes=()
lane() {
  (
    trap end_running_step EXIT
    trap 'exit 143' TERM
    "$1"
  ) &
  lanes+=($!)
}
# A run cut short ends its lanes, which end their steps.
end_lanes() {
  local pid
  for pid in "${lanes[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait
}
trap end_lanes EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The builds of this machine with the whole suite, and the fuzzers.
host_builds() {
  # Every shell script of the project, as shellcheck reads it.
  step "shell scripts" bash -c 'git ls-files -z "*.sh" .ci/run | xargs -0 shellcheck -x -P SCRIPTDIR'
  step "unit and end-to-end tests" bash check/suite.sh
  # The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
  step "sanitizer build's tests" cmake --workflow --preset asan
  # The optimised build by clang++ (16 or newer), with the same tests.
  step "clang build's tests" cmake --workflow --preset clang
  # Cross builds (a 64-bit ARM, a 32-bit x86 and a big-endian processor),
  # each with the whole suite run under qemu-user; they install their
  # compilers and target libraries on the host. An architecture whose
  # libraries the package archive cannot give is skipped; the run needs at
  # least one.
  local arch tested=0
  for arch in "${ci_cross_archs[@]}"; do
    step "$arch build's tests under qemu-user" bash check/cross.sh "$arch"
    (($? == 77)) || tested=$((tested + 1))
  done
  if ((tested == 0)); then
    step "a foreign architecture tested" bash -c 'echo "every cross build was skipped" >&2; exit 1'
  fi
  # Each fuzz target for a minute from its seeds; any finding fails the run.
  step "fuzzing" bash fuzz/run.sh 60
}

# The other release, the packages, and the builds whose suite is the memory
# scan's or none.
roots_and_packages() {
  # The README's quick start and the same tests on the other release, in a
  # root of its own, and there the builds of the architectures this
  # machine's release lacks.
  step "$ci_release root: quick start, tests, ${ci_release_archs[*]}" \
    bash check/release-root.sh "$ci_release" suite "${ci_release_archs[@]}"
  # piuparts: the packages installed, removed and purged in a clean root
  # of this machine's release.
  step "piuparts" bash check/piuparts.sh
  # autopkgtest: the installed-package tests of packaging/debian/tests pass
  # against the package installed in a clean testbed of this machine's release.
  step "autopkgtest" bash check/autopkgtest.sh
  # The Debian package: lintian, blhc and hardening-check, as a Debian
  # developer runs them; its fields, files and modes, the packaged tool run.
  step "Debian package" bash check/deb.sh
  # reprotest: the packages built twice, the second build varied in every
  # way the machine allows, are the same byte for byte.
  step "reprotest" bash check/reprotest.sh
  # The package as a distribution builds it: tests under dh_auto_test,
  # vorbex-dbgsym, -O2, and DEB_BUILD_OPTIONS=nocheck, nostrip and noopt.
  step "debhelper package" bash check/debhelper.sh
  # The memory scan on the builds whose whole suite no other step runs.
  step "password's traces: noopt build, static PIE" bash check/scan.sh
  # VORBEX_STATIC: static whatever was configured before, dynamic again when off.
  step "static link option" bash check/static.sh
}

lane host_builds
lane roots_and_packages
wait "${lanes[@]}"
lanes=()

# When each step started and how long it took, so that a slow one shows.
passed=0
failed=0
skipped=0
failures=()
echo "start     took  outcome  step"
while IFS='|' read -r start took outcome name; do
  printf '%5d s  %5d s  %-7s  %s\n' "$start" "$took" "$outcome" "$name"
  case $outcome in
    passed) passed=$((passed + 1)) ;;
    skipped) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)) failures+=("$name") ;;
  esac
done < <(sort -t'|' -k1,1n "$outcomes")
printf '%5d s  in all\n' "$SECONDS"
if ((failed > 0)); then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "steps: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
