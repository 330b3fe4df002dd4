#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The ABI manifest of libldapcmd: what a host depends on, read from the public headers.

The headers are run through the C compiler's preprocessor; every constant, record, field and
function they declare is found there, and a small C program generated from that list and
compiled against the headers prints each value, size and offset as the compiler lays it out,
and checks that the tables of exports and imports declare the same functions, with the same
types, as the headers. Texts are written in one spelling, so that formatting the headers changes
nothing.

  manifest.py [--cc CC] [--cflags FLAGS] [--include DIR]             print the manifest
  manifest.py ... --check FILE     exit 1, showing the lines that differ, if FILE is not it
  manifest.py ... --update FILE    write it to FILE
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The version macros below the major name no interface: a release changes them.
NOT_ABI = {"LDAPCMD_VERSION_MINOR", "LDAPCMD_VERSION_PATCH"}
# The tables whose rows a host may expand itself; exports and imports are checked against the
# declarations instead, which carry their types.
ROW_TABLES = {
    "keywords.def": ["LDAPCMD_KW_RANGE(first, last)", "LDAPCMD_KW(id, name)"],
    "tags.def": ["LDAPCMD_TAG(id, type, element, name)"],
    "map_blocks.def": ["LDAPCMD_MAP_BLOCK(kind, name, keyword, label)"],
}
# Where a function is declared says which side provides it: the headers may spell the
# declarations out or expand them from the tables.
KIND = {"ldapcmd.h": "export", "exports.def": "export", "platform.h": "import",
        "imports.def": "import"}
TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|\.\.\.|<<|>>|&&|\|\||[=!<>]=|->|##|[A-Za-z_]\w*|'
                   r'0[xX][0-9A-Fa-f]+[uUlL]*|\d+[uUlL]*|\S')


class Fault(Exception):
    pass


def spell(text):
    """One spelling of a piece of C: tokens parted by single spaces, none inside brackets."""
    out = ""
    for t in TOKEN.findall(text):
        if out and not out.endswith(("(", "[")) and t not in (")", "]", ",", "["):
            out += " "
        out += t
    return out


def drop_name(param):
    """A parameter's type without its name: `const char *text` -> `const char *`."""
    tokens = TOKEN.findall(param)
    if "(" in tokens or "[" in tokens:
        raise Fault("a parameter this reader does not know: " + param)
    if len(tokens) >= 2 and re.fullmatch(r"[A-Za-z_]\w*", tokens[-1]) and tokens[-1] not in (
            "const", "volatile"):
        tokens = tokens[:-1]
    return spell(" ".join(tokens))


def split_top(text, sep):
    """Splits at sep where no bracket is open."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return [p.strip() for p in parts if p.strip()]


def preprocess(cc, cflags, include):
    """The headers' own text after the preprocessor, and the macros defined at its end."""
    header = os.path.join(include, "ldapcmd", "platform.h")
    out = subprocess.run([cc, *cflags, "-std=c11", "-E", "-dD", "-I", include, header],
                         check=True, capture_output=True, text=True).stdout
    ours = os.path.realpath(os.path.join(include, "ldapcmd"))
    current, code, macros = "", [], {}
    for line in out.splitlines():
        m = re.match(r'# \d+ "([^"]*)"', line)
        if m:
            current = os.path.realpath(m.group(1)) if not m.group(1).startswith("<") else ""
            continue
        if not current.startswith(ours + os.sep):
            continue
        m = re.match(r"#define (\w+)(\([^)]*\))?(.*)$", line)
        if m:
            macros[m.group(1)] = (m.group(2), m.group(3).strip(), os.path.basename(current))
            continue
        m = re.match(r"#undef (\w+)", line)
        if m:
            macros.pop(m.group(1), None)
            continue
        if not line.startswith("#"):
            code.append((os.path.basename(current), line))
    return code, macros


def parse(code):
    """Enumerators, records and function declarations of the headers' code."""
    enumerators, records, functions = [], [], []
    # One text in the order of the preprocessor, with a mark where each header's text begins
    # (a table's rows lie inside a declaration of the header that includes it).
    text, current = "", None
    for f, line in code:
        if f != current:
            text += f" @{f}@ "
            current = f
        text += " " + line
    text = re.sub(r'extern\s*"C"\s*\{', " ", text)
    f = None
    for stmt in split_top(text, ";"):
        marks = re.findall(r"@([\w.]+)@", stmt)
        f = marks[-1] if marks else f
        stmt = re.sub(r"@[\w.]+@", " ", stmt).strip()
        if stmt.startswith("}"):
            stmt = stmt[1:].strip()
        if not stmt:
            continue
        m = re.fullmatch(r"enum\s*\w*\s*\{(.*)\}", stmt, re.S)
        if m:
            for item in split_top(m.group(1), ","):
                enumerators.append(item.split("=")[0].strip())
            continue
        m = re.fullmatch(r"typedef\s+struct\s*(?:__attribute__\s*\(\(\w+\)\))?\s*\w*\s*"
                         r"\{(.*)\}\s*(\w+)", stmt, re.S)
        if m:
            fields = []
            for decl in split_top(m.group(1), ";"):
                dm = re.fullmatch(r"(.*?)\s*((?:[A-Za-z_]\w*\s*(?:\[\s*\d+\s*\]\s*)*,\s*)*"
                                  r"[A-Za-z_]\w*\s*(?:\[\s*\d+\s*\]\s*)*)", decl, re.S)
                if not dm or not dm.group(1):
                    raise Fault("a record field this reader does not know: " + decl)
                for d in split_top(dm.group(2), ","):
                    name = re.match(r"\w+", d).group(0)
                    dims = "".join(re.findall(r"\[\s*\d+\s*\]", d)).replace(" ", "")
                    fields.append((name, spell(dm.group(1)) + dims))
            records.append((m.group(2), fields, f))
            continue
        m = re.fullmatch(r"(.*?)\b(\w+)\s*\((.*)\)", stmt, re.S)
        if m and not stmt.startswith("typedef"):
            if f not in KIND:
                raise Fault(f"a function declared in {f}, which declares none: {stmt[:80]}")
            params = [drop_name(p) for p in split_top(m.group(3), ",")]
            functions.append((m.group(2), spell(m.group(1)), params, f))
            continue
        raise Fault("a declaration this reader does not know: " + stmt[:120])
    return enumerators, records, functions


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def program(enumerators, records, functions, macros):
    """The C program that prints the values the compiler gives them, and checks the tables."""
    p = ["#include <stddef.h>", "#include <stdio.h>", "#include <string.h>",
         '#include "ldapcmd/platform.h"', "", "static int failed;", "",
         "static void value(const char *kind, const char *name, long long v) {",
         '  printf("%s %s = %lld (0x%llx)\\n", kind, name, v, (unsigned long long)v);', "}", "",
         "static void same_set(const char *what, const char *const *a, size_t na,",
         "                     const char *const *b, size_t nb) {",
         "  for (size_t i = 0; i < na; ++i) {",
         "    size_t j = 0;",
         "    while (j < nb && strcmp(a[i], b[j]) != 0) ++j;",
         "    if (j == nb) {",
         '      fprintf(stderr, "%s: %s\\n", what, a[i]);',
         "      failed = 1;", "    }", "  }", "}", ""]
    # The tables' functions have the types the headers declare.
    p += ["#define LDAPCMD_HANDLER(name) \\",
          "  _Static_assert(__builtin_types_compatible_p(__typeof__(name), uint32_t(void *)), \\",
          '                 #name ": the header and exports.def differ");',
          "#define LDAPCMD_HELPER(ret, name, params) \\",
          "  _Static_assert(__builtin_types_compatible_p(__typeof__(name), ret params), \\",
          '                 #name ": the header and exports.def differ");',
          '#include "ldapcmd/exports.def"',
          "#define LDAPCMD_IMPORT(id, ret, name, params) \\",
          "  _Static_assert(__builtin_types_compatible_p(__typeof__(name), ret params), \\",
          '                 #name ": the header and imports.def differ");',
          '#include "ldapcmd/imports.def"', ""]
    exports = [f[0] for f in functions if KIND[f[3]] == "export"]
    imports = [f[0] for f in functions if KIND[f[3]] == "import"]
    p += ["static const char *const header_exports[] = {" + ", ".join(map(c_string, exports)) + "};",
          "static const char *const header_imports[] = {" + ", ".join(map(c_string, imports)) + "};",
          "static const char *const table_exports[] = {",
          "#define LDAPCMD_HANDLER(name) #name,",
          "#define LDAPCMD_HELPER(ret, name, params) #name,",
          '#include "ldapcmd/exports.def"', "};",
          "static const char *const table_imports[] = {",
          "#define LDAPCMD_IMPORT(id, ret, name, params) #name,",
          '#include "ldapcmd/imports.def"', "};", "",
          "int main(void) {",
          "#define N(a) (sizeof(a) / sizeof((a)[0]))",
          '  same_set("declared in ldapcmd.h, missing from exports.def", header_exports,'
          " N(header_exports), table_exports, N(table_exports));",
          '  same_set("in exports.def, not declared in ldapcmd.h", table_exports,'
          " N(table_exports), header_exports, N(header_exports));",
          '  same_set("declared in platform.h, missing from imports.def", header_imports,'
          " N(header_imports), table_imports, N(table_imports));",
          '  same_set("in imports.def, not declared in platform.h", table_imports,'
          " N(table_imports), header_imports, N(header_imports));",
          '  printf("library libldapcmd.so.%d version-node LIBLDAPCMD_%d\\n", LDAPCMD_VERSION_MAJOR,'
          " LDAPCMD_VERSION_MAJOR);"]
    for name in sorted(enumerators):
        p.append(f'  value("constant", "{name}", (long long)({name}));')
    for name, (args, body, _) in sorted(macros.items()):
        if name in NOT_ABI or args or not body or "__attribute__" in body or body.startswith('"'):
            continue
        p.append(f'  value("constant", "{name}", (long long)({name}));')
    for name, fields, _ in sorted(records):
        p.append(f'  printf("record {name}: size %zu align %zu\\n", sizeof({name}),'
                 f" _Alignof({name}));")
        p.append("  {")
        p.append("    size_t end = 0;")
        for field, ctype in fields:
            p.append(f"    {{ size_t at = offsetof({name}, {field}), width = "
                     f"sizeof((({name} *)0)->{field});")
            p.append(f'      if (at != end) printf("padding {name}: at %zu width %zu\\n", end,'
                     " at - end);")
            p.append(f'      printf("field {name}.{field}: {ctype} at %zu width %zu\\n", at, width);'
                     " end = at + width; }")
        p.append(f'    if (end != sizeof({name})) printf("padding {name}: at %zu width %zu\\n", end,'
                 f" sizeof({name}) - end);")
        p.append("  }")
    for table, rows in ROW_TABLES.items():
        for row in rows:
            name, args = row.split("(", 1)
            params = [a.strip() for a in args.rstrip(")").split(",")]
            shown = ' ", " '.join("#" + a for a in params)
            p.append(f'#define {name}({", ".join(params)}) '
                     f'puts("table {table}: {name}(" {shown} ")");')
        p.append(f'#include "ldapcmd/{table}"')
    p += ["  return failed;", "}"]
    return "\n".join(p) + "\n"


def context_lines(include):
    """The context and parameter-record layout, with the widths the header gives them."""
    text = open(os.path.join(include, "ldapcmd", "ldapcmd.h")).read()
    out = []
    for m in re.finditer(r"^#define (LDAPCMD_(?:CTX|PARAM)_\w+)[ \t]+(\d+)u?[ \t]*(?:/\*(.*)\*/)?$",
                         text, re.M):
        what = spell(m.group(3) or "") or "-"
        out.append((m.group(1).split("_")[1].lower(), int(m.group(2)), m.group(1), what))
    return [f"layout {kind} at {at}: {name}: {what}" for kind, at, name, what in sorted(out)]


def manifest(cc, cflags, include):
    code, macros = preprocess(cc, cflags, include)
    enumerators, records, functions = parse(code)
    lines = ["# The binary interface of libldapcmd, generated from the public headers by",
             "# abi/manifest.py; docs/abi-policy.md says what may change and how."]
    with tempfile.TemporaryDirectory() as tmp:
        src, exe = os.path.join(tmp, "manifest.c"), os.path.join(tmp, "manifest")
        with open(src, "w") as f:
            f.write(program(enumerators, records, functions, macros))
        built = subprocess.run([cc, *cflags, "-std=c11", "-Wall", "-Werror", "-I", include, src,
                                "-o", exe], capture_output=True, text=True)
        if built.returncode != 0:
            raise Fault("the manifest program does not build:\n" + built.stderr)
        ran = subprocess.run([exe], capture_output=True, text=True)
        if ran.returncode != 0:
            raise Fault(ran.stderr.strip() or "the manifest program failed")
    printed = ran.stdout.splitlines()
    lines += [printed[0]]
    lines += [l for l in printed if l.startswith("constant ")]
    for name, (args, body, _) in sorted(macros.items()):
        if args:
            lines.append(f"macro {name}{spell(args)} = {spell(body)}")
        elif "__attribute__" in body:
            lines.append(f"macro {name} = {spell(body)}")
    lines += context_lines(include)
    lines += [l for l in printed if l.startswith(("record ", "field ", "padding "))]
    for f, name, ret, params in sorted((KIND[f], n, r, p) for n, r, p, f in functions):
        lines.append(f"{f} {name}: {ret}({', '.join(params)})")
    lines += [spell_row(l) for l in printed if l.startswith("table ")]
    return "\n".join(lines) + "\n"


def spell_row(line):
    head, row = line.split(": ", 1)
    name, args = row.split("(", 1)
    return f"{head}: {name}(" + ", ".join(spell(c) for c in split_top(args[:-1], ",")) + ")"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cc", default=os.environ.get("CC", "cc"))
    ap.add_argument("--cflags", default="")
    ap.add_argument("--include", default=os.path.join(ROOT, "include"))
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--check", metavar="FILE")
    mode.add_argument("--update", metavar="FILE")
    a = ap.parse_args()
    try:
        text = manifest(a.cc, shlex.split(a.cflags), a.include)
    except (Fault, subprocess.CalledProcessError) as e:
        print(f"manifest: {e}", file=sys.stderr)
        return 2
    if a.update:
        with open(a.update, "w") as f:
            f.write(text)
        return 0
    if not a.check:
        sys.stdout.write(text)
        return 0
    with open(a.check) as f:
        kept = f.read()
    if kept == text:
        print(f"{os.path.relpath(a.check, ROOT)}: the headers declare the binary interface it records")
        return 0
    print(f"{os.path.relpath(a.check, ROOT)}: the public headers no longer declare the binary "
          "interface it records.")
    print("Lines that differ (- recorded, + declared now):")
    for line in difflib.unified_diff(kept.splitlines(), text.splitlines(), a.check,
                                     "the headers", n=0, lineterm=""):
        print(line)
    print("A compatible addition is recorded with abi/manifest.py --update "
          f"{os.path.relpath(a.check, ROOT)}; any other change is an incompatible one "
          "(docs/abi-policy.md).")
    return 1


if __name__ == "__main__":
    sys.exit(main())
