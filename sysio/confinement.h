// Confining the process to what a run of the tool does, so that a fault
// exploited through the password can open, run, connect and write nothing
// but what the run itself does.
#pragma once

namespace vorbex::sysio {

// What the kernel took of the confinement. Each step the kernel refuses
// (qemu-user, an old kernel, a container that forbids it) is left out and
// the run goes on without it.
struct Confinement {
  bool noNewPrivileges = false;  // no exec can gain privileges again
  int landlockAbi = 0;           // the Landlock ABI applied; 0: none
  bool filter = false;           // the system-call filter is installed
};

// Confines the process for the rest of its life, each thread it starts
// included, from no_new_privs through Landlock to the system-call filter:
// the file system reduced to reading `readable` (the random device),
// nothing written, created, executed or listed; where the kernel's Landlock
// has them, no TCP bind or connect and no signal or abstract socket outside
// the process; and only the system calls that a run makes from here on,
// any other one ending the process by SIGSYS. To be called once, while the
// process has one thread, before it looks at anything from outside.
Confinement confine(const char* readable) noexcept;

// The Landlock step of confine() alone, so that a test can judge it in a
// process that has no filter: denies every right that the kernel's Landlock
// knows but reading `readable`, and returns the ABI applied (0: none). Under
// a limit on descriptors (RLIMIT_NOFILE) too small for the ruleset and the
// file's path at once, raised for the set-up where it may be: where not, one
// descriptor short leaves every file readable and every other right denied,
// and none free applies nothing. Needs no_new_privs set first.
int restrictFileSystem(const char* readable) noexcept;

// The system-call filter alone, as confine installs it last: false where
// this build knows no filter for its processor, or the kernel refuses it
// (without no_new_privs, for one). The tests judge the filter through it
// apart from Landlock, which refuses some of the same calls.
bool installCallFilter() noexcept;

}  // namespace vorbex::sysio
