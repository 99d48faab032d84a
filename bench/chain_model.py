#!/usr/bin/env python3
"""Counts the round's chain in an optimised binary's own key-schedule loop.

Reads `objdump -d` of the binary, finds its Blowfish loops (a loop with at
least 64 table loads through an index register: sixteen rounds of four
lookups), and runs each through a small model of an out-of-order core: every
instruction waits on the registers it reads, takes the latency of its kind
(the index extraction, the load by its addressing form, the adds and xors),
and issues on a port of its kind, oldest first, as many a cycle as the
processor family has. The loop is run until its time per iteration settles;
that time over the rounds in one iteration is the prediction in cycles a
round.

    bench/chain_model.py build/release/bench/bcrypt_bench
    bench/chain_model.py /lib/x86_64-linux-gnu/libcrypt.so.1 --family zen3
    bench/chain_model.py BINARY --trace   # the chain of one round, step by step

A family may also have fewer shift ports than ALUs ("shift") and an average
delay for a load that issues in the same cycle as an older one
("second_load"), both measured here for Zen 3. A memory operand that objdump
prints with a displacement of zero, as "0x0(%r13,%rsi,1)", has one encoded
and is counted as a load with a displacement.

The latencies and port counts per family are in FAMILIES, each with where it
comes from: measured here (bcrypt_bench's StepLatency benchmarks, dependent
chains of one step) or published (the makers' optimisation guides, as
recalled: no guide was at hand to check them against). A family whose
latencies were not measured on a machine of that family is a prediction and
is reported as one.
"""

import argparse
import re
import subprocess
import sys

# One table: per processor family, the latency in cycles of each kind of
# step and how many of each kind issue a cycle. Load kinds are by addressing
# form: "base" (a base register and at most a displacement), "index1" (base
# plus an unscaled index), "scaled" (base plus a scaled index), "dispindex"
# (a displacement with an index register, scaled or not).
FAMILIES = {
    "zen3": {
        "name": "AMD Zen 3 (family 0x19 model 0x01, this machine)",
        "measured": True,
        "source": "measured here: bcrypt_bench --benchmark_filter=StepLatency",
        "load": {"base": 4, "index1": 4, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        # Two shifts issue a cycle (StepLatency "shr, three independent shr
        # beside it": 2 cycles a step, with one beside it 1). A load that
        # issues in a cycle in which an older load issued reaches its user
        # 0.28 cycles later on average (StepLatency "two loads
        # (base,index,1), the younger's used": 4.26 to 4.30, the older's
        # 4.07 to 4.15, one alone 4.00); why is not known.
        "ports": {"alu": 4, "shift": 2, "load": 3, "store": 2}, "width": 6,
        "second_load": 0.28,
    },
    "zen5": {
        "name": "AMD Zen 5 (family 0x1a)",
        "measured": False,
        "source": "latencies: the same steps as measured for this project on a Zen 5 VM "
                  "before this machine (not here); ports: AMD's software optimisation "
                  "guide for family 1Ah, as recalled",
        "load": {"base": 4, "index1": 4, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        "ports": {"alu": 6, "load": 4, "store": 2}, "width": 8,
    },
    "skylake": {
        "name": "Intel Skylake, Cascade Lake, Coffee Lake",
        "measured": False,
        "source": "published: Intel optimisation manual (load-to-use 4 cycles for a base "
                  "and small displacement, 5 with an index register); 4 ALU ports, "
                  "2 loads a cycle",
        "load": {"base": 4, "index1": 5, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        "ports": {"alu": 4, "load": 2, "store": 1}, "width": 4,
    },
    "icelake": {
        "name": "Intel Ice Lake, Tiger Lake (Sunny/Willow Cove)",
        "measured": False,
        "source": "published: Intel optimisation manual (load-to-use 5 cycles); register "
                  "moves not eliminated (disabled by microcode on these cores)",
        "load": {"base": 5, "index1": 5, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 1,
        "ports": {"alu": 4, "load": 2, "store": 2}, "width": 5,
    },
    "goldencove": {
        "name": "Intel Golden Cove, Raptor Cove (Alder/Sapphire Rapids P-cores)",
        "measured": False,
        "source": "published: Intel optimisation manual (load-to-use 5 cycles); 5 ALU "
                  "ports, 3 loads a cycle",
        "load": {"base": 5, "index1": 5, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        "ports": {"alu": 5, "load": 3, "store": 2}, "width": 6,
    },
}

# AArch64 loads by form: "base" (an immediate offset), "index1" ([x, x] or
# [x, w, uxtw] unscaled), "scaled" ([x, x, lsl #2]).
ARM_FAMILIES = {
    "neoverse-n1": {
        "name": "Arm Neoverse N1, Cortex-A76 (Graviton 2, Ampere Altra)",
        "measured": False,
        "source": "published: Arm's Neoverse N1 software optimisation guide (load 4 "
                  "cycles, 5 with a scaled or extended register offset); 3 integer ALUs",
        "load": {"base": 4, "index1": 5, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        "ports": {"alu": 3, "load": 2, "store": 1}, "width": 4,
    },
    "neoverse-v1": {
        "name": "Arm Neoverse V1, N2, V2 (Graviton 3 and 4)",
        "measured": False,
        "source": "published: Arm's software optimisation guides for these cores (load "
                  "4 cycles, 5 with a register offset); 4 integer ALUs",
        "load": {"base": 4, "index1": 5, "scaled": 5, "dispindex": 5},
        "alu": 1, "move": 0,
        "ports": {"alu": 4, "load": 3, "store": 2}, "width": 8,
    },
}

# An instruction line of objdump: address, mnemonic, operands, and the
# comment that follows "#" on x86-64 and "//" on AArch64.
X86_LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*?)\s*(?:#.*)?$")
ARM_LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*?)\s*(?://.*)?$")
REG64 = {}
for r in "abcd":
    for name in (f"r{r}x", f"e{r}x", f"{r}x", f"{r}l", f"{r}h"):
        REG64[name] = f"r{r}x"
for r in ("si", "di", "bp", "sp"):
    for name in (f"r{r}", f"e{r}", r, f"{r}l"):
        REG64[name] = f"r{r}"
for n in range(8, 16):
    for suffix in ("", "d", "w", "b"):
        REG64[f"r{n}{suffix}"] = f"r{n}"

ALU_OPS = {"add", "sub", "xor", "and", "or", "shr", "shl", "sar", "ror", "rol", "inc", "dec",
           "neg", "not", "lea", "movzbl", "movzwl", "movzbw", "movslq", "bswap", "imul"}


SHIFT_OPS = {"shr", "shl", "sar", "ror", "rol"}


def split_operands(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def x86_memory(operand):
    """(address registers, load kind) of a memory operand, or None."""
    m = re.fullmatch(r"(-?0x[0-9a-f]+|-?\d+)?\((%\w+)?(?:,(%\w+))?(?:,(\d))?\)", operand)
    if not m:
        return None
    disp, base, index, scale = m.groups()
    regs = [REG64.get(x[1:], x[1:]) for x in (base, index) if x and x != "%rip"]
    # objdump shows a displacement of zero ("0x0(%r13,%rsi,1)") only where
    # one is encoded, as a base of %rbp or %r13 needs: the load then takes
    # a displacement's time.
    has_disp = disp is not None
    if not index:
        kind = "base"
    elif has_disp:
        kind = "dispindex"
    elif scale and scale != "1":
        kind = "scaled"
    else:
        kind = "index1"
    return regs, kind


def x86_step(op, operands):
    """(registers read, register written, kind, load kind) of one instruction."""
    base_op = re.sub(r"[lqwb]$", "", op) if op not in ALU_OPS and op != "mov" else op
    if op.startswith("j") or op in ("cmp", "test", "nop", "nopl", "nopw", "endbr64") or \
            op.startswith("nop") or op.startswith("cmp") or op.startswith("test") or \
            op.startswith("data16") or op.startswith("cs"):
        return None
    regs_read, load = [], None
    dest = operands[-1] if operands else ""
    dest_reg = REG64.get(dest[1:]) if dest.startswith("%") else None
    for operand in operands[:-1] if dest_reg else operands:
        mem = x86_memory(operand)
        if mem:
            if op == "lea" or base_op == "lea":
                regs_read += mem[0]
            else:
                load = mem
        elif operand.startswith("%"):
            regs_read.append(REG64.get(operand[1:], operand[1:]))
    if not dest_reg:
        return ("store", regs_read, None, "store", None)
    name = op
    if name in ("mov",) and load:
        return ("load", regs_read, dest_reg, "load", load)
    if name == "mov":
        if regs_read == [dest_reg]:
            return ("alu", regs_read, dest_reg, "alu", None)  # a move onto itself
        return ("move", regs_read, dest_reg, "move", None)
    if name in ("xor", "sub") and len(operands) == 2 and operands[0] == operands[1]:
        return ("zero", [], dest_reg, "zero", None)
    reads_dest = name not in ("lea", "movzbl", "movzwl", "movzbw", "movslq")
    if reads_dest:
        regs_read.append(dest_reg)
    return ("alu", regs_read, dest_reg, "alu", load)


ARM_LOAD = re.compile(r"\[(\w+)(?:, (#-?\w+|\w+)(?:, (\w+)(?: #(\d+))?)?)?\]")


def arm_reg(name):
    name = name.strip()
    if re.fullmatch(r"[wx]\d+", name):
        return "x" + name[1:]
    return None


def arm_step(op, operands_text):
    if op.startswith("b") or op in ("cmp", "cbnz", "cbz", "tst", "nop", "ret"):
        return None
    if op.startswith("str") or op.startswith("stp"):
        return ("store", [], None, "store", None)
    if op.startswith("ldr") or op.startswith("ldp"):
        m = ARM_LOAD.search(operands_text)
        dest = arm_reg(operands_text.split(",")[0])
        if not m or not dest:
            return None
        base, off, ext, _ = m.groups()
        regs = [arm_reg(base)] if arm_reg(base) else []
        kind = "base"
        if off and arm_reg(off):
            regs.append(arm_reg(off))
            kind = "scaled" if ext and ("lsl" in ext or "sxtw" in ext or "uxtw" in ext) and \
                "#" in operands_text.split(ext)[-1] else "index1"
        return ("load", regs, dest, "load", (regs, kind))
    parts = [p.strip() for p in operands_text.split(",")]
    dest = arm_reg(parts[0]) if parts else None
    if not dest:
        return None
    reads = [arm_reg(p) for p in parts[1:] if arm_reg(p)]
    if op == "mov" and len(reads) == 1:
        return ("move", reads, dest, "move", None)
    return ("alu", reads, dest, "alu", None)


def parse(binary, objdump, arm):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", binary], check=True,
                          capture_output=True, text=True).stdout
    code = []
    for line in text.splitlines():
        m = (ARM_LINE if arm else X86_LINE).match(line)
        if m:
            code.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return code


def loops(code, arm, start=None):
    """The key-schedule loops; or, given `start`, the loop that begins there."""
    at = {addr: i for i, (addr, _, _) in enumerate(code)}
    found = []
    for i, (addr, op, args) in enumerate(code):
        branch = op.startswith("j") and op != "jmp" if not arm else \
            (op.startswith("b.") or op in ("cbnz", "cbz"))
        if not branch:
            continue
        m = re.search(r"\b([0-9a-f]+) <", args)
        if not m:
            continue
        target = int(m.group(1), 16)
        if target >= addr or target not in at:
            continue
        body = code[at[target]:i + 1]
        if arm:
            lookups = sum(1 for _, o, a in body if o.startswith("ldr") and
                          re.search(r"\[\w+, [wx]\d+", a))
        else:
            lookups = sum(1 for _, o, a in body if re.search(r"\(%\w+,%\w+,\d\)", a) and
                          "lea" not in o)
        # Sixteen rounds of four lookups, and a few loads beside them.
        if (64 <= lookups < 72) if start is None else target == start:
            found.append((target, addr, body, lookups))
    # Innermost loops only: a loop around another is the same rounds again.
    return [f for f in found
            if not any(g is not f and f[0] <= g[0] and g[1] <= f[1] for g in found)]


def decode(body, arm):
    steps = []
    for addr, op, args in body:
        s = arm_step(op, args) if arm else x86_step(op, split_operands(args))
        if s:
            steps.append((addr, op, args) + s)
    return steps


def simulate(steps, family, iterations=24, trace=False):
    """Cycles per iteration once the loop has settled."""
    lat_load = family["load"]
    ports = dict(family["ports"])
    ready = {}
    finish_per_iteration = []
    cycle_used = {}
    # The core issues in program order into a large window; each step starts
    # at the first cycle at or after its operands are ready where a port of
    # its kind is free (oldest first, since steps are placed in order), and
    # no more than `width` steps enter the window a cycle.
    dispatch_cycle = 0
    dispatched_this_cycle = 0
    chain = []
    for it in range(iterations):
        last = 0
        for (addr, op, args, kind, reads, dest, port, load) in steps:
            if dispatched_this_cycle >= family["width"]:
                dispatch_cycle += 1
                dispatched_this_cycle = 0
            dispatched_this_cycle += 1
            start = max([dispatch_cycle] + [ready.get(r, 0) for r in reads])
            if kind == "zero":
                ready[dest] = dispatch_cycle
                continue
            if kind == "move":
                ready[dest] = max(ready.get(r, 0) for r in reads) + family["move"] \
                    if reads else dispatch_cycle
                continue
            done = start
            if load:
                addr_ready = max([dispatch_cycle] + [ready.get(r, 0) for r in load[0]])
                t = addr_ready
                while cycle_used.get(("load", int(t)), 0) >= ports["load"]:
                    t += 1
                # A load that issues beside an older one in its cycle may
                # reach its user late: the family's average (times are then
                # fractions of a cycle; ports are counted per whole cycle).
                late = family.get("second_load", 0) if cycle_used.get(("load", int(t)), 0) else 0
                cycle_used[("load", int(t))] = cycle_used.get(("load", int(t)), 0) + 1
                loaded = t + lat_load[load[1]] + late
                if kind == "load":
                    done = loaded
                else:
                    start = max(start, loaded)
            if kind == "alu":
                # A shift also needs one of the family's shift ports, which
                # may be fewer than its ALUs.
                shift = (op in SHIFT_OPS or op[:-1] in SHIFT_OPS) and "shift" in ports
                t = start
                while cycle_used.get(("alu", int(t)), 0) >= ports["alu"] or \
                        (shift and cycle_used.get(("shift", int(t)), 0) >= ports["shift"]):
                    t += 1
                cycle_used[("alu", int(t))] = cycle_used.get(("alu", int(t)), 0) + 1
                if shift:
                    cycle_used[("shift", int(t))] = cycle_used.get(("shift", int(t)), 0) + 1
                done = t + family["alu"]
            if kind == "store":
                continue
            if dest:
                ready[dest] = done
                last = max(last, done)
                if trace and it == iterations - 1:
                    chain.append((done, addr, op, args))
        finish_per_iteration.append(last)
    half = iterations // 2
    per_iteration = (finish_per_iteration[-1] - finish_per_iteration[half]) / \
        (iterations - 1 - half)
    return per_iteration, chain


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--objdump", default=None, help="objdump to run (default by machine)")
    parser.add_argument("--family", action="append",
                        help="a family of FAMILIES (repeatable; default every one)")
    parser.add_argument("--rounds", type=int, default=16, help="rounds in one iteration")
    parser.add_argument("--function", default=r"expandKey<",
                        help="only loops in functions whose name matches (default: the "
                             "plain key schedule; '' for every loop, as in a stripped "
                             "library)")
    parser.add_argument("--loop", type=lambda a: int(a, 16), default=None,
                        help="model the loop that starts at this address instead (with "
                             "--rounds: the rounds in one of its iterations)")
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()

    with open(args.binary, "rb") as elf:
        header = elf.read(20)
    arm = header[:4] == b"\x7fELF" and int.from_bytes(header[18:20], "little") == 183
    objdump = args.objdump or ("aarch64-linux-gnu-objdump" if arm else "objdump")
    table = ARM_FAMILIES if arm else FAMILIES
    families = args.family or list(table)
    code = parse(args.binary, objdump, arm)
    found = loops(code, arm, args.loop)
    if args.loop is not None:
        args.function = ""
    if not found:
        sys.exit(f"{args.binary}: no loop with 64 table loads")
    symbols = {}
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", args.binary],
                             capture_output=True, text=True).stdout
    current = ""
    for line in listing.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            current = m.group(2)
            continue
        m = re.match(r"^\s*([0-9a-f]+):", line)
        if m:
            symbols[int(m.group(1), 16)] = current
    for start, end, body, lookups in found:
        steps = decode(body, arm)
        where = symbols.get(start, "?")
        if args.function and not re.search(args.function, where):
            continue
        print(f"loop {start:#x}-{end:#x} in {where[:90]}: {len(body)} instructions, "
              f"{lookups} table loads")
        for name in families:
            family = table[name]
            cycles, chain = simulate(steps, family, trace=args.trace)
            kind = "measured latencies" if family["measured"] else "predicted"
            print(f"  {name:12} {cycles / args.rounds:6.2f} cycles a round "
                  f"({cycles:.0f} an iteration; {kind})")
            if args.trace:
                for done, addr, op, operands in chain[:40]:
                    print(f"      {done:9.2f} {addr:#x} {op} {operands}")


if __name__ == "__main__":
    main()
