#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release
