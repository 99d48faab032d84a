#!/usr/bin/env bash
# shellcheck shell=bash
# Sourced by the package checks, after they set `check` to their name:
# check/common.sh, strict mode, a message naming the failing line,
# `needs TOOL...` (ends the check when one is missing), `needs_dpkg` (ends
# the check as skipped, common.sh's `skip`, on a system without dpkg), `scratch` (a fresh folder,
# removed at exit unless VORBEX_KEEP_SCRATCH=1), `at_exit COMMAND` (undoes
# a change when the check ends, however it ends), `fail MESSAGE` (counts a
# failed check and goes on), `failures` (their count so far),
# `judge_in_clean_root` (the setting of piuparts and autopkgtest, with their
# clean root) and
# `finish TEXT` (fails if any check did, else prints TEXT).
# `check` comes from the sourcing script, which uses the variables set here.
# shellcheck disable=SC2154,SC2034
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
trap 'echo "$check: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# The packages are Debian's: without dpkg the check cannot judge them.
needs_dpkg() {
  command -v dpkg >/dev/null || skip "dpkg is not installed (not a Debian system)"
}

needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$check: $tool is not installed" >&2; exit 1; }
  done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorbex-$check.XXXXXX")
if [[ ${VORBEX_KEEP_SCRATCH:-} == 1 ]]; then
  echo "$check: scratch folder $scratch is kept"
fi

# at_exit COMMAND: COMMAND runs when the check ends, however it ends (a
# signal too), after those given later and before the scratch folder goes.
exit_steps=()
at_exit() { exit_steps+=("$1"); }
run_exit_steps() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${exit_steps[i]}" || true
  done
  if [[ ${VORBEX_KEEP_SCRATCH:-} != 1 ]]; then rm -rf "$scratch"; fi
}
trap run_exit_steps EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
fail() {
  echo "$check: FAIL: $*" >&2
  failures=$((failures + 1))
}

# judge_in_clean_root TOOL REASON ARGS...: the setting of a check that
# judges the installed packages in a clean root of the running release. For
# another user the check ends as skipped (77), with REASON; as root it goes
# on in a mount namespace of its own (ARGS are the script's), so that what
# TOOL mounts goes away however the run ends, with `packages`
# (check/qa-packages.sh), `release`, `logs`, an emptied build/TOOL for its
# logs, and `root`: $VORBEX_ROOTS/<release>-qa (default
# build/roots/<release>-qa), a minimal root of the release made the first
# time by debootstrap --variant=minbase from the mirror this machine's apt
# uses and brought up to date when reused (common.sh's debootstrap_root),
# which the check copies and leaves clean. The root's lock stays held until
# the check ends, so that no other run updates the root while it is copied.
judge_in_clean_root() {
  local tool=$1 reason=$2 roots
  shift 2
  ((EUID == 0)) || skip "$reason"
  in_own_mounts "$@"
  release=$(running_release)
  roots=${VORBEX_ROOTS:-$repo/build/roots}
  mkdir -p "$roots"
  root=$(realpath "$roots")/$release-qa
  debootstrap_root "$root" "$release" "$check"
  umount "$root/proc"
  packages=$(bash "$repo/check/qa-packages.sh")
  logs=$repo/build/$tool
  rm -rf "$logs"
  mkdir -p "$logs"
}

finish() {
  if ((failures > 0)); then
    echo "$check: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$check: $*"
}
