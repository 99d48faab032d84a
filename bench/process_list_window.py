#!/usr/bin/env python3
"""How long another user can read vorbex's password in the process list.

Each run starts vorbex with a fresh password while a watcher, running as
another user (nobody, when this script runs as root), reads the run's
/proc/PID/cmdline as fast as it can from before the exec until the run
ends. The watcher holds the file open from before the exec, so no time goes
to finding the process; a real attacker, polling /proc for new processes,
sees less. Reported per binary: in how many runs the password was seen, and
the time from the first to the last read that showed it (a lower bound of
the window: the password may be there a little before the first read that
finds it and after the last).

    python3 bench/process_list_window.py build/release/vorbex [BINARY ...]
    python3 bench/process_list_window.py --runs 500 --cost 4 vorbex

The remedy that closes the window entirely is a /proc mounted with
hidepid=invisible, where other users see no process of yours at all.
"""

import argparse
import os
import secrets
import statistics
import sys
import time

NOBODY = 65534


def watch(commands, results):
    """The watcher's side: for each run, a PID to watch, then a report."""
    while True:
        line = commands.readline()
        if not line:
            return
        pid, password = line.split()
        needle = password.encode()
        fd = os.open(f"/proc/{pid}/cmdline", os.O_RDONLY)
        results.write("ready\n")
        results.flush()
        first = last = None
        reads = 0
        while True:
            try:
                text = os.pread(fd, 65536, 0)
            except OSError:
                break
            reads += 1
            if not text:
                break  # the process has ended: no memory left to read
            if needle in text:
                now = time.perf_counter_ns()
                first = first or now
                last = now
            elif first is not None:
                break  # blanked
        os.close(fd)
        seen = first is not None
        results.write(f"{int(seen)} {(last - first) if seen else 0} {reads}\n")
        results.flush()


def one_run(binary, cost, commands, results):
    password = "pw-" + secrets.token_hex(12)
    go_read, go_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(go_write)
        os.read(go_read, 1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execv(binary, [binary, "-cost", str(cost), "--", password])
    os.close(go_read)
    commands.write(f"{pid} {password}\n")
    commands.flush()
    results.readline()  # the watcher holds the file open
    os.write(go_write, b"g")
    os.close(go_write)
    seen, span, reads = results.readline().split()
    os.waitpid(pid, 0)
    return int(seen), int(span) / 1e6, int(reads)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--cost", type=int, default=4)
    args = parser.parse_args()

    to_watcher_r, to_watcher_w = os.pipe()
    from_watcher_r, from_watcher_w = os.pipe()
    watcher = os.fork()
    if watcher == 0:
        os.close(to_watcher_w)
        os.close(from_watcher_r)
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        watch(os.fdopen(to_watcher_r), os.fdopen(from_watcher_w, "w"))
        os._exit(0)
    os.close(to_watcher_r)
    os.close(from_watcher_w)
    commands = os.fdopen(to_watcher_w, "w")
    results = os.fdopen(from_watcher_r)

    print(f"watcher uid {NOBODY if os.geteuid() == 0 else os.geteuid()}, "
          f"{args.runs} runs each at cost {args.cost}")
    print(f"{'binary':40} {'seen':>9} {'median ms':>10} {'max ms':>8} {'reads/run':>10}")
    for binary in args.binaries:
        seen = 0
        spans = []
        reads = []
        for _ in range(args.runs):
            s, span, r = one_run(os.path.abspath(binary), args.cost, commands, results)
            seen += s
            reads.append(r)
            if s:
                spans.append(span)
        median = statistics.median(spans) if spans else 0.0
        most = max(spans) if spans else 0.0
        print(f"{binary:40} {seen:>4}/{args.runs:<4} {median:>10.3f} {most:>8.3f} "
              f"{statistics.median(reads):>10.0f}")
    commands.close()
    os.waitpid(watcher, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
