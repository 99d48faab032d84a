#!/usr/bin/env python3
"""The facts that the documents restate from the tool or the scripts.

  documented_facts_test.py SOURCE_DIR CHECK [TOOL [EMULATOR...]]

CHECK is one of:

  options        the README's option table and the manual page's synopsis
                 and OPTIONS name the options of `vorbex -h`'s listing, with
                 its value words and defaults;
  messages       every message text that the manual page quotes is one the
                 tool prints (run here) or builds (the string literals of the
                 code and of its tests, which hold the code's exact lines),
                 every message the runs below print is quoted by the manual
                 page, and the README quotes only such texts;
  architectures  the README's table of the release's processors is
                 check/architectures, the list that check/release.sh reads,
                 and every processor name of the list is one that the
                 version line can print (cmd/vorbex/build_info.h);
  package        the package's description makes the README's promises in
                 the README's terms.

Each finds the document's text by its wording; a sentence reworded so that it
is no longer found fails too, and then this script follows the new text.
"""

import re
import subprocess
import sys
from pathlib import Path

source = Path(sys.argv[1])
check = sys.argv[2]
tool = sys.argv[3:]  # the tool, after its emulator's words where there is one
failures = []


def fail(text):
    failures.append(text)


def read(name):
    return (source / name).read_text(encoding="utf-8")


def run(args, stdout=subprocess.DEVNULL):
    """The tool's status and standard error for ARGS (bytes)."""
    done = subprocess.run(tool + args, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, check=False)
    return done.returncode, done.stderr.decode("utf-8", "backslashreplace")


# --- roff, as far as the manual page uses it ------------------------------

ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\(lq", "\x02"),
           ("\\(rq", "\x03"), ("\\e", "\\"), ("\\&", ""), ("\\%", "")]
HOLE = "\x01"  # an italic word of a message: text the tool fills in


def unescape(text):
    for escape, plain in ESCAPES:
        text = text.replace(escape, plain)
    return text


def macro_words(rest):
    return [w[1:-1] if w.startswith('"') else w for w in re.findall(r'"[^"]*"|\S+', rest)]


def render(line):
    """One line of the page as text; italic words of .BI/.IB/.RI/.IR/.I
    become holes."""
    match = re.match(r"^\.(BI|IB|RI|IR|BR|RB|B|I)(?:\s+(.*))?$", line)
    if not match:
        return None if line.startswith(".") else unescape(line)
    kind, rest = match.group(1), match.group(2) or ""
    words = macro_words(rest)
    if kind in ("B", "I"):
        text = unescape(" ".join(words))
        return HOLE if kind == "I" else text
    out = []
    for i, word in enumerate(words):
        italic = kind[i % 2] == "I"
        out.append(HOLE if italic else unescape(word))
    return "".join(out)


def man_sections():
    sections, name = {}, None
    for line in read("man/vorbex.1").splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def as_regex(text):
    return "".join(".+" if part == HOLE else re.escape(part)
                   for part in re.split(f"({HOLE})", text))


# --- options ---------------------------------------------------------------

def check_options():
    status, listing = run(["-h"])
    if status != 0:
        fail(f"vorbex -h exited with {status}")
    # "  -name [type]" then "\tusage (default X)"; "  <password>" ends it.
    options = {}
    for name, word, usage in re.findall(r"^  -(\S+)(?: (\S+))?\n\s+(.*)$", listing, re.M):
        default = re.search(r"\(default (.*)\)$", usage)
        options[name] = (word, default.group(1) if default else ("false" if not word else ""))
    if not options:
        fail(f"found no option in vorbex -h's listing:\n{listing}")

    readme = read("README.md")
    table = {}
    for name, word, default in re.findall(r"^\| `-([a-z]+)(?: ([a-z]+))?` \| ([^|]*?) *\|", readme, re.M):
        table[name] = (word, default)
    if table != options:
        fail(f"README.md's option table has {table}; vorbex -h lists {options}")

    sections = man_sections()
    synopsis = {}
    for line in sections.get("SYNOPSIS", []):
        match = re.match(r"^\.OP \\-(\S+)(?: (\S+))?$", line)
        if match:
            synopsis[match.group(1)] = match.group(2) or ""
    wanted = {name: word for name, (word, _) in options.items()}
    if synopsis != wanted:
        fail(f"the manual page's SYNOPSIS has {synopsis}; vorbex -h lists {wanted}")
    described = {}
    lines = sections.get("OPTIONS", [])
    for before, line in zip(lines, lines[1:]):
        match = re.match(r'^\.BI? \\-([a-z]+)(?: " ([a-z]+)")?$', line)
        if before == ".TP" and match:
            described[match.group(1)] = match.group(2) or ""
    if described != wanted:
        fail(f"the manual page's OPTIONS describe {described}; vorbex -h lists {wanted}")


# --- messages --------------------------------------------------------------

# Command lines whose message the tool prints here, each a line that the
# manual page quotes; None as standard output is a full one (/dev/full).
RUNS = [
    (["-bogus"], False), (["--bogus=x"], False), (["-a\nb"], False),
    (["-cost"], False), (["-cost", "x"], False), (["-cost", "my password"], False),
    (["-cost", "99999999999999999999"], False), (["-version=maybe"], False),
    (["---x"], False), (["-cost", "32", "pw"], False),
    (["-cost", "4", "pw"], True), (["-version"], True),
]


def printed_lines():
    lines = []
    for args, full in RUNS:
        if full:
            with open("/dev/full", "wb") as stdout:
                _, err = run(args, stdout)
        else:
            _, err = run(args)
        first = err.split("\n", 1)[0]
        if not first:
            fail(f"vorbex {args} printed no message")
        lines.append(first)
    return lines


def literal_chains(text):
    """The strings that C++ code builds from literals: adjacent literals
    joined, an expression added between two of them a hole."""
    chains, chain, end = [], None, 0
    for match in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        between = text[end:match.start()]
        value = (match.group(1).replace('\\"', '"').replace("\\n", "\n")
                 .replace("\\\\", "\\"))
        if chain is not None and re.fullmatch(r"\s*", between):
            chain += value
        elif chain is not None and re.fullmatch(r"\s*\+[^;\"{}]*\+\s*", between):
            chain += HOLE + value
        elif chain is not None and re.fullmatch(r"\s*\+\s*", between):
            chain += value
        else:
            if chain is not None:
                chains.append(chain)
            chain = value
        end = match.end()
    if chain is not None:
        chains.append(chain)
    return [c.rstrip("\n") for c in chains if len(c.replace(HOLE, "")) >= 3]


def quoted_by_man():
    """The message texts of the manual page: each bold line of FILES and
    DIAGNOSTICS that names a message, and each text between quotation marks
    that holds a colon."""
    sections = man_sections()
    quoted = []
    for name in ("FILES", "DIAGNOSTICS"):
        for line in sections.get(name, []):
            text = render(line) if re.match(r"^\.(BI|B) ", line) else None
            if text and not text.startswith("vorbex"):
                quoted.append(text)
    text = " ".join(filter(None, (render(line) for lines in sections.values() for line in lines)))
    for span in re.findall("\x02\\s*(.*?)\\s*\x03", text):
        if re.search("[a-z]", span) and (":" in span or " " in span):
            quoted.append(span)
    return quoted


def check_messages():
    printed = printed_lines()
    built = []
    for folder in ("cmd", "cmdline", "passhash", "sysio", "tests"):
        for path in sorted((source / folder).rglob("*.[ch]*")):
            if path.suffix in (".cpp", ".h"):
                code = path.read_text(encoding="utf-8")
                built += literal_chains(code)
                # A failed call's SystemError is told as "call: description"
                # (passhash/bcrypt.cpp).
                built += [f"{call}: {HOLE}" for call in re.findall(r'SystemError\{"(\w+)"', code)]
    quoted = quoted_by_man()
    if len(quoted) < 10:
        fail(f"found only {len(quoted)} quoted messages in the manual page: {quoted}")
    for text in quoted:
        pattern = as_regex(text)
        if any(re.fullmatch(pattern, line) or re.search(pattern, line) for line in printed):
            continue
        sample = text.replace(HOLE, "X")
        if any(re.search(pattern, chain.replace(HOLE, "X")) or
               re.fullmatch(as_regex(chain), sample) for chain in built):
            continue
        fail(f"the manual page quotes {text.replace(HOLE, '<...>')!r}, which the tool "
             "neither printed here nor builds")
    # A line is quoted whole, or as a quoted lead-in ("Error generating
    # hash:") and a quoted reason.
    def is_quoted(line):
        if any(re.fullmatch(as_regex(text), line) for text in quoted):
            return True
        return any(text.endswith(":") and line.startswith(text + " ") and
                   is_quoted(line[len(text) + 1:]) for text in quoted)
    for line in printed:
        if not is_quoted(line):
            fail(f"vorbex printed {line!r}, which the manual page does not quote")
    # The random device's warning names its delay, which the code builds in.
    delay = re.search(r"kRandomWarnAfter\{(\d+)\}", read("passhash/random.h"))
    for text in quoted:
        stated = re.match(r"random: blocked for (\d+) seconds", text)
        if stated and (not delay or stated.group(1) != delay.group(1)):
            fail(f"the manual page's {text!r} differs from kRandomWarnAfter "
                 f"({delay.group(1) if delay else 'not found'} s, passhash/random.h)")
    # The README's quotations of messages, in code spans.
    rendered_man = " ".join(q.replace(HOLE, "") for q in quoted)
    for span in re.findall(r"`((?:Error |flag |invalid |bad flag )[^`]*)`", read("README.md")):
        if not any(span.strip() in line for line in printed) and span.strip() not in rendered_man:
            fail(f"README.md quotes {span!r}, which is no message of the tool's")


# --- architectures ---------------------------------------------------------

LINKED = {"static-pie": "static PIE", "static": "static executable", "-": "none"}


def check_architectures():
    listed = [line.split("\t") for line in read("check/architectures").splitlines()
              if line and not line.startswith("#")]
    if not listed or any(len(row) != 5 for row in listed):
        fail("check/architectures: not five tab-separated columns a line")
        return
    readme = read("README.md")
    table = re.search(r"^\| `uname -m` \| archive `linux-ARCH` \|.*\n\|[-|]+\|\n((?:\|.*\n)+)",
                      readme, re.M)
    if not table:
        fail("README.md: no table headed | `uname -m` | archive `linux-ARCH` | ...")
        return
    rows = [[cell.strip() for cell in row.strip("|").split("|")]
            for row in table.group(1).splitlines()]
    wanted = [[uname, arch, f"linux/{name}", f"{LINKED.get(old, old)}; {LINKED.get(new, new)}"]
              for arch, uname, name, old, new in listed]
    if rows != wanted:
        fail("README.md's table of processors differs from check/architectures:\n"
             + "\n".join(f"  {r}" for r in rows) + "\nwanted:\n"
             + "\n".join(f"  {w}" for w in wanted))
    platform = read("cmd/vorbex/build_info.h")
    names = set(re.findall(r'^#(?:el)?if .*\n\s+"([a-z0-9]+)"$', platform, re.M))
    for arch, _, name, _, _ in listed:
        if name not in names:
            fail(f"check/architectures names {arch}'s processor {name!r}, which "
                 f"cmd/vorbex/build_info.h does not print (it has {sorted(names)})")


# --- the package's description ---------------------------------------------

def package_description():
    """The package's description in packaging/debian/control: its summary
    line, then its text, with control's "." lines as blank ones."""
    field = re.search(r"^Description: (.*(?:\n .*)*)", read("packaging/debian/control"), re.M)
    if not field:
        return ""
    lines = field.group(1).split("\n")
    return "\n".join([lines[0]] + ["" if l == " ." else l[1:] for l in lines[1:]])


# What the description promises, each beside the README's sentence of the
# same promise: the groups of the two must agree (white space aside).
PROMISES = [
    (r"for (people at a shell and for scripts that make credentials for web servers "
     r"and services): (htpasswd files), (database seeds) and (configuration management)",
     r"for (people at a shell and for scripts that make credentials for web servers "
     r"and services) \((htpasswd files), (database seeds), (configuration management)\)"),
    (r"as one (\d+)-character line in the \$(\w+)\$ form",
     r"the (\d+)-character hash text in the modular-crypt form of bcrypt version `(\w+)`"),
    (r"the manual page names (\w+) exceptions", r"\((\w+) exceptions are under"),
    (r"a fresh salt from (/\S+?)[,.]", r"a fresh 16-byte salt from `(/[^`]+)`"),
    (r"out of the process list (in the first code of its own that runs), "
     r"(before the options are parsed)",
     r"does that (in the first code of its own that runs), before the C\+\+ run-time "
     r"starts and (before the options are parsed)"),
]


def check_package():
    description = " ".join(package_description().split())
    readme = " ".join(read("README.md").split())
    if not description:
        fail("found no package description")
    for said, promised in PROMISES:
        found = re.search(said, description)
        promise = re.search(promised, readme)
        if not found:
            fail(f"the package's description says nothing like {said!r}")
        if not promise:
            fail(f"README.md says nothing like {promised!r}")
        if found and promise and found.groups() != promise.groups():
            fail(f"the package's description says {found.group(0)!r}, "
                 f"README.md {promise.group(0)!r}")


{"options": check_options, "messages": check_messages,
 "architectures": check_architectures, "package": check_package}[check]()
for text in failures:
    print(text)
if failures:
    sys.exit(1)
print(f"the documents state the {check} as the tool and the scripts have them")
