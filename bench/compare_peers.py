#!/usr/bin/env python3
"""Times whole vorbex processes against the other bcrypt tools on this machine.

For each cost, every command runs in rounds: one hyperfine call per round runs
each command a few times in turn, and a command's figure for the round is its
median. The ratio vorbex/peer is taken round by round and its median printed,
so that a machine whose speed drifts between rounds still compares fairly.
The last column compares vorbex with the faster of mkpasswd and htpasswd in
each round, the system's own bcrypt tools, which vorbex is to be ahead of.
The first line names the processor, whose family the figures belong to.

Peers, when installed: mkpasswd -m bcrypt (Debian's whois, which uses
libcrypt), htpasswd -B (apache2-utils) and Python's bcrypt module
(python3-bcrypt).

    bench/compare_peers.py [--vorbex build/release/vorbex] [--costs 4-16]
                           [--rounds 7] [--runs 3] [--cpu]
                           [--against OTHER_VORBEX]

--against puts another vorbex binary (a build of an earlier revision, say)
in place of the peers, to show what a change did to the speed.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

PASSWORD = "correct horse battery staple"
SYSTEM_PYTHON = "/usr/bin/python3"
# The system's bcrypt tools: the fastest of them is the mark to beat.
SYSTEM_TOOLS = ("mkpasswd", "htpasswd")


def processor():
    """The processor's model name and its maker's family, from /proc/cpuinfo."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name", "unknown processor")
    vendor = fields.get("vendor_id")
    family = fields.get("cpu family")
    return name + (" (%s family %s)" % (vendor, family) if vendor and family else "")


def peers(cost):
    """The peer commands present here, by name, for `cost`."""
    found = {}
    if shutil.which("mkpasswd"):
        found["mkpasswd"] = ["mkpasswd", "-m", "bcrypt", "-R", str(cost), PASSWORD]
    if shutil.which("htpasswd"):
        found["htpasswd"] = ["htpasswd", "-nbBC", str(cost), "user", PASSWORD]
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import bcrypt"], capture_output=True) \
        if os.path.exists(SYSTEM_PYTHON) else None
    if probe is not None and probe.returncode == 0:
        found["python-bcrypt"] = [
            SYSTEM_PYTHON, "-c",
            "import bcrypt; bcrypt.hashpw(%r.encode(), bcrypt.gensalt(%d))" % (PASSWORD, cost)]
    return found


def quoted(argv):
    return " ".join("'%s'" % a.replace("'", "'\\''") for a in argv)


def round_medians(commands, runs, cpu):
    """One hyperfine call over all `commands`: each one's median wall time,
    or with `cpu` its mean processor time (user + system), in seconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(
            ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
             "--export-json", export.name] + [quoted(c) for c in commands.values()],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    if cpu:
        return {name: r["user"] + r["system"] for name, r in zip(commands, results)}
    return {name: r["median"] for name, r in zip(commands, results)}


def peak_kib(argv):
    """The command's peak resident memory, from GNU time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv,
                         capture_output=True, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def effective_cost(name, argv):
    """The cost a peer really ran at: some raise low costs."""
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    start = out.find("$2")
    return int(out[start + 4:start + 6]) if start >= 0 else None


def parse_costs(text):
    if "-" in text:
        low, high = text.split("-")
        return list(range(int(low), int(high) + 1))
    return [int(c) for c in text.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vorbex", default="build/release/vorbex")
    parser.add_argument("--costs", default="4-16", help="e.g. 4-16 or 4,12")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=3, help="runs of each command a round")
    parser.add_argument("--against", help="another vorbex binary, in place of the peers")
    parser.add_argument("--cpu", action="store_true",
                        help="processor time (user + system) instead of wall time: "
                             "steadier on a machine that other work loads")
    args = parser.parse_args()
    peers_of = peers
    if args.against:
        against = os.path.abspath(args.against)
        peers_of = lambda cost: {"against": [against, "-cost", str(cost), "--", PASSWORD]}

    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is not installed (apt-get install hyperfine)")
    vorbex = os.path.abspath(args.vorbex)

    print("processor: %s; load average %.1f at start" % (processor(), os.getloadavg()[0]))
    print("whole-process %s, median of %d rounds x %d runs; ratio = vorbex / peer"
          % ("processor time" if args.cpu else "wall time", args.rounds, args.runs))
    header_done = False
    for cost in parse_costs(args.costs):
        commands = {"vorbex": [vorbex, "-cost", str(cost), "--", PASSWORD]}
        commands.update(peers_of(cost))
        names = list(commands)
        system = [n for n in names if n in SYSTEM_TOOLS]
        if not header_done:
            print("%-5s %10s" % ("cost", "vorbex ms") +
                  "".join("  %14s %7s" % (n + " ms", "ratio") for n in names[1:]) +
                  ("  %14s" % "fastest system" if system else ""))
            header_done = True

        times = {n: [] for n in names}
        ratios = {n: [] for n in names[1:]}
        best = []
        for _ in range(args.rounds):
            medians = round_medians(commands, args.runs, args.cpu)
            for n in names:
                times[n].append(medians[n])
            for n in names[1:]:
                ratios[n].append(medians["vorbex"] / medians[n])
            if system:
                best.append(medians["vorbex"] / min(medians[n] for n in system))

        row = "%-5d %10.2f" % (cost, 1000 * statistics.median(times["vorbex"]))
        for n in names[1:]:
            note = ""
            ran = effective_cost(n, commands[n])
            if ran is not None and ran != cost:
                note = " (ran %d)" % ran
            row += "  %14.2f %7.3f%s" % (1000 * statistics.median(times[n]),
                                         statistics.median(ratios[n]), note)
        if system:
            row += "  %14.3f" % statistics.median(best)
        print(row, flush=True)

    print("\npeak resident memory at cost 4, KiB:")
    commands = {"vorbex": [vorbex, "-cost", "4", "--", PASSWORD]}
    commands.update(peers_of(4))
    for name, argv in commands.items():
        print("  %-14s %6d" % (name, peak_kib(argv)))


if __name__ == "__main__":
    main()
