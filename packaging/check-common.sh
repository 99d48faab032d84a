# Sourced by the package checks, after they set `check` to their name:
# strict mode, `repo` (the source tree), a message naming the failing line,
# `needs TOOL...` (ends the check when one is missing), `scratch` (a fresh
# folder, removed at exit unless VORBEX_KEEP_SCRATCH=1), `fail MESSAGE` (counts
# a failed check and goes on), and `finish TEXT` (fails if any check did,
# else prints TEXT).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trap 'echo "$check: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$check: $tool is not installed" >&2; exit 1; }
  done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorbex-$check.XXXXXX")
if [[ ${VORBEX_KEEP_SCRATCH:-} == 1 ]]; then
  echo "$check: scratch folder $scratch is kept"
else
  trap 'rm -rf "$scratch"' EXIT
fi

failures=0
fail() {
  echo "$check: FAIL: $*" >&2
  failures=$((failures + 1))
}

finish() {
  if ((failures > 0)); then
    echo "$check: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$check: $*"
}
