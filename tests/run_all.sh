#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release
# The same tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --workflow --preset asan
# Each fuzz target for a minute from its seeds; any finding fails the run.
bash fuzz/run.sh 60

# The Debian package: built, installed into a scratch root, run and removed.
bash packaging/check-deb.sh
# Two builds from two copies of the sources give the same binary and package.
bash packaging/check-reproducible.sh
