#!/usr/bin/env bash
# autopkgtest on both Debian packages of vorbex (check/qa-packages.sh): the
# as-installed tests of packaging/tests, which check/debian-dir.sh puts in
# debian/tests (a hash the system's libcrypt verifies, the version line, a
# wrong command line refused with status 2, the manual page through man),
# run against each package installed in a testbed of the release this
# machine runs: a copy of the clean root of check/qa-root.sh, through
# autopkgtest's chroot runner. The logs are kept in build/autopkgtest/.
check="check-autopkgtest"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs autopkgtest debootstrap
judge_in_clean_root autopkgtest "its chroot testbed needs root" "$@"

times=()
for kind in cpack debhelper; do
  start=$SECONDS
  echo "check-autopkgtest: $kind packages: the installed tests in a clean $release testbed"
  testbed=$scratch/testbed-$kind
  cp -a "$root" "$testbed"
  mount -t proc proc "$testbed/proc"
  mount --rbind /dev "$testbed/dev"
  status=0
  autopkgtest --no-built-binaries --output-dir="$logs/$kind" \
    "$packages/$kind"/*.deb "$packages/source/" -- chroot "$testbed" \
    >"$logs/$kind.log" 2>&1 || status=$?
  umount -R "$testbed/dev" "$testbed/proc"
  rm -rf --one-file-system "$testbed"
  summary=$logs/$kind/summary
  # 0: every test passed; 2: one was skipped, 8: none ran, which are failures
  # here too.
  if ((status != 0)); then
    if [[ -s $summary ]]; then
      sed 's/^/  /' "$summary" >&2
      # What each failed test said.
      while read -r name result _; do
        [[ $result == PASS ]] && continue
        cat "$logs/$kind/$name-stdout" "$logs/$kind/$name-stderr" 2>/dev/null | sed "s/^/  $name: /" >&2
      done <"$summary"
    else
      tail -n 30 "$logs/$kind.log" >&2
    fi
    fail "$kind: autopkgtest exited with status $status (log: $logs/$kind.log)"
  fi
  times+=("$kind $((SECONDS - start)) s")
done

took=$(printf '%s, ' "${times[@]}")
finish "the installed tests pass on both packages in a $release testbed under autopkgtest" \
  "(${took%, })"
