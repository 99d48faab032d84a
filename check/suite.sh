#!/usr/bin/env bash
# The optimised build's unit and end-to-end tests, with the tests and the
# benchmarks asked for: a library that is missing fails the configure rather
# than leaving a part out. Words go to ctest (e.g. -LE slow).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release -DBUILD_TESTING=ON -DVORBEX_BUILD_BENCH=ON
cmake --build --preset release
ctest --preset release "$@"
