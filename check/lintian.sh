#!/usr/bin/env bash
# Judges the CPack packages (check/qa-packages.sh) as a Debian developer
# would before an upload:
# - blhc: every compile and link line of the build carries Debian's
#   hardening flags (-D_FORTIFY_SOURCE=2, -fstack-protector-strong,
#   -Wformat -Werror=format-security, -Wl,-z,relro -Wl,-z,now, ...);
# - lintian -EvIL +pedantic on vorbex and vorbex-dbgsym: no error and no
#   warning; the info tags that the package keeps are overridden, each with
#   its reason, in packaging/lintian-overrides;
# - hardening-check on the packaged binary: PIE, stack protector, fortified
#   functions, read-only relocations and immediate binding.
# Any miss fails the check. VORBEX_KEEP_SCRATCH=1 keeps the scratch folder.
check="check-lintian"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs cmake cpack dpkg-deb lintian hardening-check blhc

# The CPack build that every package check judges (check/qa-packages.sh);
# its log begins as dpkg-buildpackage's does, whose first line blhc reads
# for the architecture.
packages=$(bash "$repo/check/qa-packages.sh")
build=$packages/cpack
log=$packages/cpack.log

echo "check-lintian: blhc on the build log"
blhc --all "$log" || fail "blhc found compile or link lines without Debian's hardening flags"

echo "check-lintian: lintian -EvIL +pedantic"
run_lintian "$scratch/lintian.txt" "$build"/vorbex_*.deb "$build"/vorbex-dbgsym_*.deb ||
  fail "lintian reports an error or a warning (exit status $?)"

# Control-flow protection is not asked for: the code is compiled with
# -fcf-protection, but the C library's start files in Debian 12 carry no
# IBT/SHSTK mark, so no binary linked with them has it (mkpasswd and
# htpasswd neither).
binary=$scratch/unpacked/usr/bin/vorbex
dpkg-deb --extract "$build"/vorbex_*.deb "$scratch/unpacked"
report=$(hardening-check --nocfprotection --verbose "$binary" || true)
echo "$report"
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check: $feature is not yes"
done

finish "lintian-clean, and hardened as blhc and hardening-check see it"
