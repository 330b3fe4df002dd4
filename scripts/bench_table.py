#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the table of `make bench` from the benchmarks' JSON and the callgrind outputs."""
import glob
import json
import os
import re
import sys

OWN_COST_TARGET = 1.10
FLAT_TARGET = 0.20
SHELL_TARGET = 1.5
LIBRARY = "libldapcmd.so"
SCALE_SIZES = (100, 1000)


def benchmarks(path):
    with open(path) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"] if "error_message" not in b}


def errors(path):
    with open(path) as f:
        return [(b["name"], b["error_message"]) for b in json.load(f)["benchmarks"]
                if "error_message" in b]


NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


def callgrind_ir(paths):
    """(library's own Ir, every Ir collected): self cost by object, summed over the dumps."""
    own = total = 0
    for path in paths:
        objects = {}
        current_ob = ""
        fn_ob = ""
        skip_next = False
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("cob="):  # names the object too, for later references
                    m = NAMED.match(line[4:])
                    if m and m.group(2) is not None:
                        objects[m.group(1)] = m.group(2)
                elif line.startswith("ob="):
                    m = NAMED.match(line[3:])
                    if m:
                        if m.group(2) is not None:
                            objects[m.group(1)] = m.group(2)
                        current_ob = objects.get(m.group(1), "")
                    else:
                        current_ob = line[3:]
                elif line.startswith("fn="):
                    fn_ob = current_ob
                elif line.startswith("calls="):
                    skip_next = True  # the next cost line is the call's inclusive cost
                elif line and (line[0].isdigit() or line[0] in "+-*"):
                    if skip_next:
                        skip_next = False
                        continue
                    parts = line.split()
                    if len(parts) < 2:
                        continue
                    ir = int(parts[1])
                    total += ir
                    if LIBRARY in os.path.basename(fn_ob):
                        own += ir
    return own, total


def one_of(results, name):
    """A benchmark's result: the median of its repetitions where it has some."""
    for key, b in results.items():
        if key.startswith(name + "/repeats:") and key.endswith("_median"):
            return b
    return results.get(name, {})


def dumps(out, stem):
    """The callgrind files of one run: the stem itself and its numbered dumps, no other stem."""
    pattern = re.compile(re.escape(stem) + r"(\.\d+)?$")
    return [p for p in glob.glob(os.path.join(out, stem + "*"))
            if pattern.fullmatch(os.path.basename(p))]


def pct(a, b):
    return (a / b - 1.0) * 100.0 if b else float("nan")


def main():
    out, heap = sys.argv[1], sys.argv[2]
    lib = benchmarks(os.path.join(out, "library.json"))
    shell = benchmarks(os.path.join(out, "shell.json"))
    failed = errors(os.path.join(out, "library.json")) + errors(os.path.join(out, "shell.json"))
    missed = []

    print("== The library's own cost: each handler against the bare platform calls it makes ==")
    print(f"{'handler':34} {'calls':>5} {'handler us':>11} {'bare us':>9} {'ratio':>6} "
          f"{'lib Ir':>8} {'all Ir':>9}")
    for name, b in sorted(lib.items()):
        if not name.startswith("own_cost/"):
            continue
        handler = name.split("/")[1]
        own, total = callgrind_ir(dumps(out, f"callgrind.{handler}"))
        ratio = b["ratio"]
        mark = "" if ratio <= OWN_COST_TARGET else "  MISSED"
        if mark:
            missed.append(f"{handler}: ratio {ratio:.3f} > {OWN_COST_TARGET}")
        print(f"{handler:34} {int(b['calls']):5d} {b['handler_ns'] / 1e3:11.2f} "
              f"{b['bare_ns'] / 1e3:9.2f} {ratio:6.3f} {own:8d} {total:9d}{mark}")
    print(f"(target: ratio <= {OWN_COST_TARGET}; Ir: instructions of one call under callgrind, "
          "the library's own and all, platform included)")

    print()
    print("== Listings at scale: ns per entry (10 / 100 / 1,000 / 10,000 entries; median of 3) ==")
    sizes = [10, 100, 1000, 10000]
    print(f"{'':8} {'listing':30} " + " ".join(f"{n:>8}" for n in sizes) + f" {'100->10k':>9}")
    for kind in ("listing", "render_text", "render_json"):
        handlers = sorted({n.split("/")[1] for n in lib if n.startswith(kind + "/")})
        for h in handlers:
            per = [one_of(lib, f"{kind}/{h}/{n}").get("per_entry_ns", float("nan")) * 1e9
                   for n in sizes]
            growth = pct(per[3], per[1])
            mark = "" if abs(growth) <= FLAT_TARGET * 100 else "  MISSED"
            if mark:
                missed.append(f"{kind} {h}: per entry {growth:+.0f}% from 100 to 10,000")
            print(f"{kind:8.8} {h:30} " + " ".join(f"{p:8.0f}" for p in per) +
                  f" {growth:+8.1f}%{mark}")
    print(f"(target: cost per entry flat within {FLAT_TARGET * 100:.0f}% from 100 to 10,000)")
    scale = sorted({m.group(1) for m in (re.match(r"callgrind-scale\.(\w+)\.\d+$", p)
                                         for p in map(os.path.basename, glob.glob(
                                             os.path.join(out, "callgrind-scale.*"))))
                    if m})
    if scale:
        print("instructions per entry under callgrind, the library's own and all "
              f"({' / '.join(str(n) for n in SCALE_SIZES)} entries):")
        for h in scale:
            cells = []
            for n in SCALE_SIZES:
                own, total = callgrind_ir(dumps(out, f"callgrind-scale.{h}.{n}"))
                cells.append(f"{own / n:7.0f} {total / n:9.0f}")
            print(f"  {h:36} " + "   ".join(cells))

    print()
    print("== The shell ==")
    r = shell.get("shell/replay_10000/iterations:3/manual_time")
    if r:
        mark = "" if r["ratio"] <= SHELL_TARGET else "  MISSED"
        if mark:
            missed.append(f"shell replay: ratio {r['ratio']:.2f} > {SHELL_TARGET}")
        print(f"replay of {int(r['commands'])} commands into a new store: ldapsh {r['shell_s']:.2f} s, "
              f"SQLite upserts {r['sqlite_s']:.2f} s, ratio {r['ratio']:.2f}{mark} "
              f"(target <= {SHELL_TARGET})")
        print(f"  against two commits per command (change, then event history): "
              f"{r['sqlite_twice_s']:.2f} s, ratio {r['ratio_twice']:.2f}")
        print(f"  peak memory of ldapsh replaying it: {r['peak_rss_kb'] / 1024:.1f} MiB (max RSS)")
    s = shell.get("shell/startup/iterations:30/manual_time")
    if s:
        print(f"startup to the end of a trivial command: ldapsh {s['shell_ms']:.2f} ms, "
              f"bare sqlite3 {s['sqlite3_ms']:.2f} ms, ratio {s['ratio']:.2f}")

    print()
    print(f"== Memory == no handler allocates on the heap (tests/memory, counting allocator): {heap}")
    for name, why in failed:
        print(f"benchmark {name} FAILED: {why}")
    if missed:
        print()
        print("Targets missed:")
        for m in missed:
            print(f"  {m}")
    return 1 if failed or heap != "pass" else 0


if __name__ == "__main__":
    sys.exit(main())
