#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own. Each step
# runs even when one before it failed, so that one run shows every failure;
# the script fails when any step did.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

passed=0
failed=0
failures=()
step() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== FAILED: $name"
  fi
}

step "unit and end-to-end tests" cmake --workflow --preset release
# The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
step "sanitizer build's tests" cmake --workflow --preset asan
# The optimised build by clang++ 16, with the same tests.
step "clang build's tests" cmake --workflow --preset clang
# Cross builds for a 64-bit ARM, a 32-bit x86 and a big-endian processor,
# each with the whole suite run under qemu-user.
for arch in arm64 i386 s390x; do
  step "$arch build's tests under qemu-user" bash tests/cross.sh "$arch"
done
# The README's quick start and the same tests on Debian 13, in a root of its
# own, and there the riscv64 build's tests under qemu-user.
step "Debian 13 (trixie) root, riscv64 there" bash tests/release-root.sh trixie suite riscv64
# Each fuzz target for a minute from its seeds; any finding fails the run.
step "fuzzing" bash fuzz/run.sh 60
# The Debian package: built, installed into a scratch root, run and removed.
step "Debian package" bash packaging/check-deb.sh
# Two builds from two copies of the sources give the same binary and package.
step "reproducible build" bash packaging/check-reproducible.sh
# lintian, blhc and hardening-check on the package, as a Debian developer runs them.
step "lintian and hardening" bash packaging/check-lintian.sh
# VORBEX_STATIC: a static PIE where the C library can link one, a dynamic PIE elsewhere.
step "static link option" bash packaging/check-static.sh

if ((failed > 0)); then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "steps: $passed passed, $failed failed"
((failed == 0))
