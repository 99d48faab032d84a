#!/usr/bin/env bash
# Every test the project has, in one command: the optimised build's unit and
# end-to-end tests, then the checks that need builds of their own. Each step
# is a CTest test of check/CMakeLists.txt, which lists them all; ctest runs
# them in build/steps, two at a time (much of a run waits rather than
# computes: a test that waits out a minute of silence in every suite,
# debootstrap and apt on the network, piuparts and autopkgtest in their
# roots, and the other step fills those waits). Each step runs even when
# one before it failed, so that one run shows every failure; the script
# fails when any step did. A step that exits with 77 could not be judged on
# this machine (it says why) and counts as skipped. A failing step's output
# is shown whole when it ends; every step's is kept in build/steps/logs/.
#
# Words go to ctest: `bash check/run_all.sh -R 'shell|static'` runs those
# steps alone, with the same summary.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo" || exit

steps=build/steps
mkdir -p "$steps"
cmake -S check -B "$steps" >"$steps/configure.log" 2>&1 || {
  cat "$steps/configure.log"
  echo "run_all.sh: the steps' configure failed"
  exit 1
}
rm -rf "$steps/logs" "$steps/steps.xml"
status=0
ctest --test-dir "$steps" -j2 --output-on-failure --no-tests=error \
  --output-junit steps.xml "$@" || status=$?

# What each step printed goes to its file, and a table says how each step
# ended and how long it took; the last line counts them. A run that
# tested cross builds and had every one of them skipped tested no foreign
# architecture, and fails.
python3 - "$steps/steps.xml" "$steps/logs" "$SECONDS" <<'EOF' || status=1
import os, sys, xml.etree.ElementTree as ET
junit, logs, took = sys.argv[1:]
if not os.path.exists(junit):
    sys.exit("run_all.sh: ctest ran no step")
os.makedirs(logs)
count = {"passed": 0, "failed": 0, "skipped": 0}
failures, skips, cross = [], [], []
print("   took  outcome  step")
for case in ET.parse(junit).getroot().iter("testcase"):
    name, status = case.get("name"), case.get("status")
    skip = case.find("skipped")
    if status == "run":
        outcome = "passed"
    elif skip is not None and skip.get("message", "").startswith("SKIP_RETURN_CODE="):
        outcome = "skipped"
        # Its reason is its last line (common.sh's skip).
        lines = (case.findtext("system-out") or "").strip().splitlines()
        skips.append(f"{name}: {lines[-1] if lines else 'no reason given'}")
    else:
        outcome = "failed"
        failures.append(name)
    if name.startswith("cross-"):
        cross.append(outcome)
    count[outcome] += 1
    print(f"{float(case.get('time', 0)):5.0f} s  {outcome:7}  {name}")
    with open(os.path.join(logs, name + ".log"), "w") as log:
        log.write(case.findtext("system-out") or "")
if cross and all(outcome == "skipped" for outcome in cross):
    print("every cross build was skipped: no foreign architecture was tested")
    failures.append("a foreign architecture tested")
    count["failed"] += 1
print(f"{int(took):5d} s  in all")
for line in skips:
    print(f"skipped step: {line}")
for name in failures:
    print(f"failed step: {name}")
print(f"steps: {count['passed']} passed, {count['failed']} failed, {count['skipped']} skipped")
sys.exit(1 if failures else 0)
EOF
exit "$status"
