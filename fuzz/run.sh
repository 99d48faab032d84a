#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs each for SECONDS
# (default 60), two at a time, starting from its committed seeds. A crash, a
# sanitizer report, a broken property, a leak, a slow input or a blown memory
# limit fails the run; the input that caused it is kept in
# build/fuzz/findings/<target>/, and libFuzzer's output in
# build/fuzz/logs/<target>.log.
#
# usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz
cmake --build --preset fuzz
# The build names its targets (fuzz/CMakeLists.txt).
mapfile -t targets <build/fuzz/fuzz/targets.txt

# The sanitizers stop and report as in the asan preset's tests.
sanitizer_option() {
  python3 -c 'import json, sys
presets = json.load(open("CMakePresets.json"))["testPresets"]
print(next(p for p in presets if p["name"] == "asan")["environment"][sys.argv[1]])' "$1"
}
ASAN_OPTIONS=$(sanitizer_option ASAN_OPTIONS)
UBSAN_OPTIONS=$(sanitizer_option UBSAN_OPTIONS)
export ASAN_OPTIONS UBSAN_OPTIONS

# New inputs go to a corpus under build/, so the committed seeds stay small
# and a later run here starts from what earlier ones found.
fuzz_one() {
  local target=$1
  local corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings" build/fuzz/logs
  "build/fuzz/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"build/fuzz/logs/$target.log" 2>&1
}

failed=()
report() {
  local target=$1 status=$2 log=build/fuzz/logs/$1.log
  if ((status == 0)); then
    # Inputs show in the log, so it may hold any bytes: grep -a.
    local runs coverage
    runs=$(grep -aoE '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)
    coverage=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n 1)
    echo "fuzz $target: ${runs#Done }s, $coverage"
  else
    echo "fuzz $target FAILED (status $status); the end of $log:"
    tail -n 40 "$log"
    failed+=("$target")
  fi
}

# The machine has two cores: one fuzzer on each.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  batch=("${targets[@]:i:2}")
  for target in "${batch[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    status=0
    wait "${pids[j]}" || status=$?
    report "${batch[j]}" "$status"
  done
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
