#!/usr/bin/env python3
"""Checks what a shared library of the package exports (nm -D -C --defined-only).

With --expected FILE: the exported symbols must be exactly those listed in FILE (one a line, as nm -C prints
them without address and type), so that the public surface changes only on purpose.
Otherwise: every exported symbol must belong to a name that the library's public headers declare (the class,
namespace or function its demangled name starts with), and none to the standard library.
"""
import argparse
import pathlib
import re
import subprocess
import sys

SPECIAL = re.compile(r"^(typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |"
                     r"guard variable for |non-virtual thunk to |virtual thunk to )")


def exported(nm, library):
    out = subprocess.run([nm, "-D", "-C", "--defined-only", library], check=True, capture_output=True, text=True)
    symbols = set()
    for line in out.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            symbols.add(parts[2])
    return sorted(symbols)


def qualified_name(symbol):
    """The symbol's qualified name without a leading return type (`void std::f<int>(int)` gives `std::f<int>`)."""
    name = SPECIAL.sub("", symbol).replace("decltype(auto) ", "")
    depth, end = 0, len(name)
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not name[:i].endswith("operator"):
            end = i
            break
    head, depth, start = name[:end], 0, 0
    # Spaces inside a conversion operator's type (`operator SdaiString const&`) separate no return type.
    operator = re.search(r"(^|::)operator\b", head)
    for i, c in enumerate(head[: operator.start() if operator else len(head)]):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == " " and depth == 0 and not head[:i].endswith(("operator", ",")):
            start = i + 1
    return head[start:]


def owner(symbol):
    """The first component of the symbol's qualified name (`Class` of `Class::Member(...)`)."""
    name = qualified_name(symbol)
    match = re.match(r"(operator\S+)|([A-Za-z_]\w*)", name)
    return match.group(1) or match.group(2) if match else name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--library", required=True)
    parser.add_argument("--headers", nargs="*", default=[])
    parser.add_argument("--expected")
    args = parser.parse_args()
    symbols = exported(args.nm, args.library)
    library = pathlib.Path(args.library).name

    if args.expected:
        expected = [line for line in pathlib.Path(args.expected).read_text().splitlines()
                    if line and not line.startswith("#")]
        missing = sorted(set(expected) - set(symbols))
        extra = sorted(set(symbols) - set(expected))
        for symbol in missing:
            print(f"{library}: no longer exported: {symbol}")
        for symbol in extra:
            print(f"{library}: exported but not listed: {symbol}")
        if missing or extra:
            print(f"If the public surface changed on purpose, list the exports in {args.expected}:")
            print(f"  nm -D -C --defined-only {args.library} | cut -d' ' -f3- | sort -u")
            return 1
        print(f"{library}: {len(symbols)} exported symbols, as listed")
        return 0

    text = "\n".join(p.read_text() for folder in args.headers for p in sorted(pathlib.Path(folder).glob("*.h")))
    bad = []
    for symbol in symbols:
        name = owner(symbol)
        if name in ("std", "__gnu_cxx") or not re.search(r"(?<![\w:])" + re.escape(name) + r"(?!\w)", text):
            bad.append(symbol)
    for symbol in bad:
        print(f"{library}: exports a name its public headers do not declare: {symbol}")
    if bad:
        return 1
    print(f"{library}: {len(symbols)} exported symbols, each of a name its public headers declare")
    return 0


if __name__ == "__main__":
    sys.exit(main())
