#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the table of `make bench` from the benchmarks' JSON and the callgrind outputs."""
import glob
import json
import os
import re
import sys

OWN_COST_TARGET = 1.10
FLAT_TARGET = 0.15        # per-entry time within +-15% from 100 to 10,000 entries
SCALE_CHECK = 1.2         # ... checked as 10,000 against 1,000 at most 1.2, a margin for noise
BYTES_TARGET = 5.0        # a listing's cost at most 5 x printing its text
RSS_MARGIN_KB = 4 * 1024  # peak memory at 10,000 entries at most the 1,000 figure + 4 MiB
START_TARGET = 1.5        # start on an empty store at most 1.5 x sqlite3's
SHELL_TARGET = 1.5
LARGE_START_TARGET = 1.5  # start on a store of 10,000 entries at most 1.5 x an empty one's
APPLY_TARGET = 1.2        # a script's apply at most 1.2 x the same upserts in one transaction
COMMITS_RANGE = (1, 10)   # durable commits (fsync and fdatasync calls) of a 10,000-line -f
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


def verdict(met, missed, why):
    """Nothing for a goal met; a mark for one missed, whose reason joins the missed ones."""
    if met:
        return ""
    missed.append(why)
    return "  MISSED"


def boot_rows(shell, missed):
    """The start on a large store, a script's apply and durable commits, its memory."""
    s = shell.get("shell/start_large_store/iterations:30/manual_time")
    if s:
        mark = verdict(s["ratio"] <= LARGE_START_TARGET, missed,
                       f"start on a large store: {s['ratio']:.2f} x an empty one")
        print(f"start to the end of a constant command on a store of {int(s['entries'])} entries "
              f"of every kind ({s['store_mb']:.0f} MB): {s['large_ms']:.2f} ms, empty store "
              f"{s['empty_ms']:.2f} ms, ratio {s['ratio']:.2f}{mark} "
              f"(goal <= {LARGE_START_TARGET}; medians of 30)")
    a = shell.get("shell/boot_apply_10000/iterations:5/manual_time")
    if a:
        mark = verdict(a["ratio"] <= APPLY_TARGET, missed,
                       f"apply of a script: {a['ratio']:.2f} x the same upserts")
        print(f"apply of {int(a['commands'])} lines with -f to an empty store: ldapsh "
              f"{a['shell_s']:.3f} s, the same {int(a['upserts'])} upserts in one transaction "
              f"{a['sqlite_s']:.3f} s, ratio {a['ratio']:.2f}{mark} "
              f"(goal <= {APPLY_TARGET}; medians of 5)")
    d = shell.get("shell/durable_commits_10000/iterations:1/manual_time")
    if d:
        low, high = COMMITS_RANGE
        mark = verdict(low <= d["syncs"] <= high, missed,
                       f"durable commits of a script: {int(d['syncs'])}")
        print(f"  durable commits (fsync and fdatasync calls) of it: {int(d['syncs'])}{mark} "
              f"(goal {low} to {high}); with --per-command {int(d['per_command_syncs'])} "
              f"in {d['per_command_s']:.2f} s")
    m = shell.get("shell/script_memory/iterations:1/manual_time")
    if m:
        small, large = m["rss_kb_1000"], m["rss_kb_40000"]
        grow = large - small
        mark = verdict(grow <= RSS_MARGIN_KB, missed,
                       f"peak memory of a 40,000-line script: +{grow / 1024:.1f} MiB")
        print(f"peak memory of a script applied with -f (max RSS, median of 3): 1,000 lines "
              f"{small / 1024:.1f} MiB, 40,000 lines {large / 1024:.1f} MiB ({m['s_40000']:.2f} s), "
              f"growth {grow / 1024:+.1f} MiB{mark} (goal <= +{RSS_MARGIN_KB // 1024} MiB)")
        piped = m.get("rss_kb_40000_stdin")
        if piped is not None:
            grow = piped - small
            mark = verdict(grow <= RSS_MARGIN_KB, missed,
                           f"peak memory of a 40,000-line script on standard input: "
                           f"+{grow / 1024:.1f} MiB")
            print(f"  the 40,000 lines from standard input (-f -): {piped / 1024:.1f} MiB "
                  f"({m['s_40000_stdin']:.2f} s), growth {grow / 1024:+.1f} MiB{mark}")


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
    print("== Listings at scale: ns per entry, as the shell runs them (100 / 1,000 / 10,000; "
          "median of 5) ==")
    sizes = [100, 1000, 10000]
    listings = sorted({n.split("/")[1] for n in lib if n.startswith("listing_text/")})
    print(f"{'':5} {'listing':30} " + " ".join(f"{n:>7}" for n in sizes) +
          f" {'10k/1k':>7} {'100->10k':>9}")
    for form in ("text", "json", "xml"):
        for h in listings:
            per = [one_of(lib, f"listing_{form}/{h}/{n}").get("per_entry_ns", float("nan")) * 1e9
                   for n in sizes]
            scale = per[2] / per[1] if per[1] else float("nan")
            growth = pct(per[2], per[0])
            mark = ""
            if scale > SCALE_CHECK or abs(growth) > FLAT_TARGET * 100:
                mark = "  MISSED"
                missed.append(f"listing {form} {h}: 10k/1k {scale:.2f}, 100->10k {growth:+.0f}%")
            print(f"{form:5} {h:30} " + " ".join(f"{p:7.0f}" for p in per) +
                  f" {scale:7.2f} {growth:+8.1f}%{mark}")
    print(f"(goals: 10,000 against 1,000 at most {SCALE_CHECK}, and within "
          f"+-{FLAT_TARGET * 100:.0f}% from 100 to 10,000)")
    print()
    print("listing cost against writing its bytes (the same text printed with snprintf from "
          "values in memory), ns per entry:")
    print(f"  {'listing':30} {'entries':>8} {'listing':>8} {'printf':>8} {'ratio':>6}")
    for h in listings:
        for n in (1000, 10000):
            own = one_of(lib, f"listing_text/{h}/{n}").get("per_entry_ns", float("nan")) * 1e9
            floor = one_of(lib, f"printf/{h}/{n}").get("per_entry_ns", float("nan")) * 1e9
            ratio = own / floor if floor else float("nan")
            mark = ""
            if n == 10000 and ratio > BYTES_TARGET:
                mark = "  MISSED"
                missed.append(f"listing {h}: {ratio:.1f} x printing its text")
            print(f"  {h:30} {n:8d} {own:8.0f} {floor:8.0f} {ratio:6.1f}{mark}")
    print(f"(goal: at most {BYTES_TARGET:.0f} x)")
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
        mark = "" if s["ratio"] <= START_TARGET else "  MISSED"
        if mark:
            missed.append(f"start: {s['ratio']:.2f} x sqlite3")
        print(f"start to the end of `show ldap-server` on an empty store: ldapsh {s['shell_ms']:.2f} "
              f"ms, sqlite3 {s['sqlite3_ms']:.2f} ms, ratio {s['ratio']:.2f}{mark} "
              f"(goal <= {START_TARGET}; medians of 30)")
    boot_rows(shell, missed)
    runs = {}
    for name, b in shell.items():
        m = re.match(r"shell/listing_(\w+)/(\w+)/(\d+)/", name)
        if m:
            runs[(m.group(2), m.group(1), int(m.group(3)))] = b
    if runs:
        print()
        print("listings of a store of 1,000 and of 10,000 entries of every kind (ldapsh -c, median "
              "of 5): time and peak memory (max RSS)")
        print(f"  {'listing':12} {'form':5} {'1,000 ms':>9} {'10,000 ms':>10} {'1,000 MiB':>10} "
              f"{'10,000 MiB':>11} {'growth':>7}")
        for what in ("servers", "search_maps", "groups", "statistics"):
            for form in ("text", "json", "xml"):
                a, b = runs.get((what, form, 1000)), runs.get((what, form, 10000))
                if not a or not b:
                    continue
                grow = b["peak_rss_kb"] - a["peak_rss_kb"]
                mark = ""
                if grow > RSS_MARGIN_KB:
                    mark = "  MISSED"
                    missed.append(f"peak memory of {what} {form}: +{grow / 1024:.1f} MiB")
                print(f"  {what:12} {form:5} {a['seconds'] * 1e3:9.1f} {b['seconds'] * 1e3:10.1f} "
                      f"{a['peak_rss_kb'] / 1024:10.1f} {b['peak_rss_kb'] / 1024:11.1f} "
                      f"{grow / 1024:+6.1f}{mark}")
        print(f"(goal: the 10,000-entry figure at most the 1,000-entry one + "
              f"{RSS_MARGIN_KB // 1024} MiB)")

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
