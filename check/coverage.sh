#!/usr/bin/env bash
# The product's source-based coverage by the whole suite: builds the
# `coverage` preset (clang), runs every test with each process's profile
# kept, the tool's runs as other users and confined ones included, merges
# them and prints each file of cmd/, cmdline/, passhash/ and sysio/ with its
# lines and branches run. A figure, not a gate: it fails only when it cannot
# give one, and says how many tests failed on the way. Words go to ctest
# (e.g. -LE slow). Needs llvm-NN for the clang it builds with.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/coverage
cmake --preset coverage
cmake --build --preset coverage -j4

# Every process, whatever its environment (the tool's runs get none) and
# its user, maps its profile here as it starts (the path is built in by
# -fprofile-instr-generate): before the confinement, which then has nothing
# to refuse, and kept by a run that ends by _exit.
profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
chmod 1777 "$profiles"

status=0
ctest --preset coverage -j4 "$@" >"$build/ctest.log" 2>&1 || status=$?
grep -E '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - ' \
  "$build/ctest.log" || true
[ "$status" = 0 ] || echo "coverage: the suite failed (status $status; $build/ctest.log); the figures count what ran"

# The llvm tools of the clang that built it: their profile format is its.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
major=$("$compiler" -dumpversion | cut -d. -f1)
tool() {
  for candidate in "/usr/lib/llvm-$major/bin/$1" "$1-$major"; do
    if command -v "$candidate" >/dev/null; then
      echo "$candidate"
      return
    fi
  done
  echo "coverage: no $1 for clang $major; install llvm-$major" >&2
  exit 1
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

shopt -s nullglob
raw=("$profiles"/*.profraw)
[ "${#raw[@]}" -gt 0 ] || { echo "coverage: no profile was written" >&2; exit 1; }
# A run with its standard output closed writes its result into its own
# profile, which took that descriptor: such a profile is left out, with a
# warning, rather than lose all the others.
"$profdata" merge -sparse -failure-mode=all -o "$build/suite.profdata" "${raw[@]}"

# The tool and every test binary: the product's code is linked into each.
objects=()
for binary in "$build/vorbex" "$build"/tests/*_test; do
  [ -x "$binary" ] && [ -f "$binary" ] && objects+=(-object "$binary")
done
echo "coverage: ${#raw[@]} profiles, $((${#objects[@]} / 2)) binaries"
# The product's files are compiled with their names relative to the tree
# (cmake/PrefixMaps.cmake): -compilation-dir puts them back in it.
"$cov" report "${objects[@]:1}" -instr-profile="$build/suite.profdata" -compilation-dir="$PWD" \
  -show-region-summary=false -show-instantiation-summary=false \
  "$PWD/cmd" "$PWD/cmdline" "$PWD/passhash" "$PWD/sysio"
