#!/usr/bin/env bash
# Builds the Debian packages of vorbex twice with Debian's reprotest, from
# packaging/debian with dpkg-buildpackage (which takes SOURCE_DATE_EPOCH
# from the changelog), the second build varied in every way reprotest offers
# that this machine supports, and fails unless the two are the same byte for
# byte; DEB_BUILD_OPTIONS=nocheck, since the tests change nothing that is
# packaged.
# The variations: build path, user and group (a second user), HOME, locale,
# time zone, umask, file order on disk (disorderfs), number of CPUs, kernel
# name and version, ASLR, host and domain name, the environment, PATH and
# the time itself (faketime). One that this machine cannot give is named in
# one line and left out; the rest still run. On a difference, diffoscope's
# report is kept in build/reprotest/debhelper/ and its first lines are
# shown.
#
# The machine is left as it was found: as root the check runs in a private
# mount namespace whose /etc is an overlay of the host's, so the second user
# and the /etc/mtab that fusermount needs exist only there and vanish with
# it, however the run ends; so does the FUSE device every user may open. As
# another user it runs without the second user, the host name and, where
# /etc/mtab is missing, the file order.
check="check-reprotest"
source "$(dirname "$0")/harness.sh"
needs_dpkg
needs reprotest diffoscope disorderfs fusermount faketime sudo setarch taskset unshare \
  git dpkg-buildpackage dh

# A private mount namespace: the /etc and the FUSE device below and
# whatever disorderfs or reprotest leave mounted go away with it, however
# the run ends.
if ((EUID == 0)); then
  in_own_mounts "$@"
fi

user=vorbex-reprotest

# reprotest 0.7.23 (Debian 12) runs sudo with "-h localhost", which the sudo
# of Debian 12 and later refuses for anything but listing privileges; this
# sudo, first on the PATH, drops it.
mkdir "$scratch/bin"
cat >"$scratch/bin/sudo" <<'EOF'
#!/bin/sh
if [ "$1" = -h ] && [ "$2" = localhost ]; then shift 2; fi
exec /usr/bin/sudo "$@"
EOF
chmod 755 "$scratch/bin" "$scratch/bin/sudo"
export PATH=$scratch/bin:$PATH
variations=(+all "time.faketimes+=+400days")
missing=()
leave_out() {
  variations+=("-$1")
  missing+=("$1 ($2)")
  echo "check-reprotest: not varied: $1, $2"
}

# /etc as this check alone sees it: an overlay of the host's, in this mount
# namespace, whose changes live in a tmpfs that goes with it.
own_etc=false
if ((EUID == 0)); then
  mkdir "$scratch/etc"
  at_exit "umount --lazy /etc '$scratch/etc' 2>/dev/null"
  if mount -t tmpfs -o mode=0755 vorbex-etc "$scratch/etc" &&
    mkdir "$scratch/etc/upper" "$scratch/etc/work" &&
    mount -t overlay vorbex-etc -o "lowerdir=/etc,upperdir=$scratch/etc/upper,workdir=$scratch/etc/work" /etc; then
    own_etc=true
  else
    echo "check-reprotest: no overlay of /etc can be mounted here; nothing under /etc is changed"
  fi
fi

if $own_etc; then
  # The second user: a system account with a group of its own, no home and
  # no login, for nothing but these builds.
  useradd --system --user-group --home-dir /nonexistent --no-create-home \
    --shell /usr/sbin/nologin "$user"
  variations+=("user_group.available+=$user:$user")
  build_user=$user
elif ((EUID == 0)); then
  leave_out user_group "no /etc of its own to make a second user in"
  build_user=$(id -un)
else
  leave_out user_group "only root can make and become a second user"
  build_user=$(id -un)
fi
# The host name: root names it in a UTS namespace of the build's own
# (through sudo, as the second user needs), another user in a user
# namespace, where the machine allows one.
if ((EUID == 0)) && unshare --uts true 2>/dev/null; then
  variations+=("domain_host.use_sudo=1")
elif ((EUID == 0)) || ! unshare -r --uts true 2>/dev/null; then
  leave_out domain_host "no UTS namespace of its own can be made here"
fi

# disorderfs runs as the build's user, through /dev/fuse. A device that only
# root may open (some machines make it 0600) is replaced in this namespace
# alone by one every user may, as Debian's own fuse rules make it.
if ((EUID == 0)) && [[ -c /dev/fuse && $(stat -c %a /dev/fuse) != 666 ]]; then
  if mknod -m 666 "$scratch/fuse" c 10 229 2>/dev/null; then
    mount --bind "$scratch/fuse" /dev/fuse 2>/dev/null || true
  fi
fi
# fusermount, which unmounts disorderfs, finds the mounts in /etc/mtab: a
# booted Debian system links it to the kernel's table (systemd-tmpfiles), a
# bare root such as a chroot or a container may lack it.
if $own_etc && [[ ! -e /etc/mtab ]]; then
  ln -s ../proc/self/mounts /etc/mtab
  echo "check-reprotest: /etc/mtab made, in this check's /etc alone, a link to the kernel's mount table, as a booted system has it"
fi
probe=$scratch/disorderfs-probe
mkdir -p "$probe/from" "$probe/to"
chmod a+rx "$scratch"
chmod -R a+rwx "$probe"
as_build_user() {
  if [[ $build_user == "$(id -un)" ]]; then "$@"; else sudo -u "$build_user" "$@"; fi
}
if [[ ! -c /dev/fuse ]]; then
  leave_out fileordering "there is no /dev/fuse for disorderfs"
elif [[ ! -e /etc/mtab ]]; then
  leave_out fileordering "there is no /etc/mtab, without which fusermount cannot unmount disorderfs"
elif ! as_build_user disorderfs -q --shuffle-dirents=yes "$probe/from" "$probe/to" 2>"$probe.err"; then
  leave_out fileordering "disorderfs cannot mount here: $(head -n 1 "$probe.err")"
else
  as_build_user fusermount -u "$probe/to"
fi
if (($(nproc) < 2)); then
  leave_out num_cpus "this machine has one CPU"
fi
if ! faketime +1days true 2>/dev/null; then
  leave_out time "faketime does not run here"
fi

variations_line=$(IFS=,; echo "${variations[*]}")
reports=$repo/build/reprotest
rm -rf "$reports"
mkdir -p "$reports"

# run NAME SOURCE COMMAND ARTIFACTS: reprotest on one package's build; the
# artifacts of the two builds and diffoscope's report in build/reprotest/NAME.
run() {
  local name=$1 source=$2 command=$3 artifacts=$4 start=$SECONDS
  echo "check-reprotest: $name: two builds, the second varied"
  if reprotest --verbosity 1 --min-cpus 1 --variations="$variations_line" \
    --store-dir "$reports/$name" -s "$source" "$command" "$artifacts" \
    >"$reports/$name.log" 2>&1; then
    echo "check-reprotest: $name: the same byte for byte ($((SECONDS - start)) s)"
  else
    if ls "$reports/$name"/*.diffoscope.out >/dev/null 2>&1; then
      echo "check-reprotest: $name: the builds differ; the first differing lines" \
        "(diffoscope's whole report is in $reports/$name):" >&2
      grep -E '^[│├┄ ]*[-+] ' "$reports/$name"/*.diffoscope.out | head -n 30 >&2 || true
    else
      tail -n 40 "$reports/$name.log" >&2
    fi
    fail "$name: the two builds are not the same (log: $reports/$name.log)"
  fi
}

# dpkg-buildpackage writes its packages beside the source folder, so the
# tree reprotest hands over (and to the second user) holds that folder.
debian=$scratch/debian
mkdir "$debian"
debian_source "$debian/vorbex"
run debhelper "$debian" \
  "cd vorbex && DEB_BUILD_OPTIONS='nocheck parallel=2' dpkg-buildpackage --no-sign -b" "*.deb"

if ((${#missing[@]} > 0)); then
  finish "the packages are the same byte for byte under every variation of reprotest" \
    "but ${missing[*]}"
else
  finish "the packages are the same byte for byte under every variation of reprotest"
fi
