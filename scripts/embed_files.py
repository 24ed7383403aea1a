#!/usr/bin/env python3
"""Turns files into a C++ source of constant data: one kelo::EmbeddedBundle.

usage: embed_files.py OUTPUT.cpp FUNCTION BASE_DIR FILE...

The generated source defines `const kelo::EmbeddedBundle& FUNCTION()` (FUNCTION
may be namespace-qualified, e.g. kelo::webAssets); rows are sorted by their
path ("/" + the path relative to BASE_DIR) in ascending byte order.
"""
import os
import sys


def literal_char(byte):
    # Printable ASCII as itself except the characters a literal treats
    # specially ('?' too: trigraphs); everything else as a three-digit octal
    # escape, which never takes a following digit into it.
    if 0x20 <= byte < 0x7f and chr(byte) not in '\\"?':
        return chr(byte)
    return "\\%03o" % byte


def main():
    output, function, base = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    files = []
    for name in sys.argv[4:]:
        full = os.path.abspath(name)
        rel = os.path.relpath(full, base).replace(os.sep, "/")
        if rel.startswith(".."):
            sys.exit(f"embed_files: {name} is not below {base}")
        files.append(("/" + rel, full))
    files.sort(key=lambda row: row[0].encode("utf-8"))

    *namespaces, name = function.split("::")
    lines = ['#include "EmbeddedFile.h"', "", "namespace", "{"]
    for index, (_, full) in enumerate(files):
        with open(full, "rb") as handle:
            data = handle.read()
        # A string literal (its terminator is not part of the file): compilers
        # take megabytes of it in seconds, unlike a list of numbers.
        lines.append(f"alignas(16) const char file{index}[] =")
        for start in range(0, len(data), 64):
            lines.append('    "' + "".join(literal_char(b) for b in data[start:start + 64]) + '"')
        if not data:
            lines.append('    ""')
        lines.append("    ;")
        lines.append(f"constexpr std::size_t size{index} = {len(data)};")
    lines.append("} // namespace")
    lines.append("")
    for ns in namespaces:
        lines.append(f"namespace {ns} {{")
    lines.append(f"const kelo::EmbeddedBundle& {name}()")
    lines.append("{")
    if files:
        lines.append("    static const kelo::EmbeddedFile rows[] = {")
        for index, (path, _) in enumerate(files):
            escaped = path.replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'        {{ std::string_view ("{escaped}"), '
                         f'std::string_view (file{index}, size{index}) }},')
        lines.append("    };")
        lines.append(f"    static const kelo::EmbeddedBundle bundle {{ rows, {len(files)} }};")
    else:
        lines.append("    static const kelo::EmbeddedBundle bundle {};")
    lines.append("    return bundle;")
    lines.append("}")
    for ns in reversed(namespaces):
        lines.append(f"}} // namespace {ns}")
    lines.append("")

    text = "\n".join(lines)
    if os.path.exists(output):
        with open(output, "r", encoding="utf-8") as handle:
            if handle.read() == text:
                return
    with open(output, "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    main()
