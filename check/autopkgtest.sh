#!/usr/bin/env bash
# autopkgtest on the Debian packages of vorbex (check/qa-packages.sh): the
# as-installed tests of packaging/debian/tests (a hash the system's libcrypt
# verifies, the version line, a wrong command line refused with status 2,
# the confinement while it hashes, the manual page through man), run against
# the package installed in a testbed of the release this machine runs: a
# copy of the clean root of check/harness.sh's judge_in_clean_root, through
# autopkgtest's chroot runner. The logs are kept in build/autopkgtest/.
check="check-autopkgtest"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs autopkgtest debootstrap
judge_in_clean_root autopkgtest "its chroot testbed needs root" "$@"

start=$SECONDS
echo "check-autopkgtest: the installed tests in a clean $release testbed"
testbed=$scratch/testbed
cp -a "$root" "$testbed"
mount -t proc proc "$testbed/proc"
mount --rbind /dev "$testbed/dev"
status=0
autopkgtest --no-built-binaries --output-dir="$logs/tests" \
  "$packages"/*.deb "$packages/source/" -- chroot "$testbed" \
  >"$logs/autopkgtest.log" 2>&1 || status=$?
umount -R "$testbed/dev" "$testbed/proc"
rm -rf --one-file-system "$testbed"
summary=$logs/tests/summary
# 0: every test passed; 2: one was skipped, 8: none ran, which are failures
# here too.
if ((status != 0)); then
  if [[ -s $summary ]]; then
    sed 's/^/  /' "$summary" >&2
    # What each failed test said.
    while read -r name result _; do
      [[ $result == PASS ]] && continue
      cat "$logs/tests/$name-stdout" "$logs/tests/$name-stderr" 2>/dev/null | sed "s/^/  $name: /" >&2
    done <"$summary"
  else
    tail -n 30 "$logs/autopkgtest.log" >&2
  fi
  fail "autopkgtest exited with status $status (log: $logs/autopkgtest.log)"
fi

finish "the installed tests pass in a $release testbed under autopkgtest" \
  "($((SECONDS - start)) s)"
