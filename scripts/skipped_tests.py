#!/usr/bin/env python3
"""Prints why each test that ctest skipped was skipped.

    skipped_tests.py <ctest console output> <Testing/Temporary/LastTest.log>

ctest prints the output of failed tests only; a test that skips on purpose
says why in its output, and this shows that part (its last lines).
"""
import re
import sys

SHOWN_LINES = 6


def listed(console, heading, pattern):
    """The matches of each line of the list ctest prints under a heading."""
    found = []
    in_list = False
    for line in console.splitlines():
        if line.startswith(heading):
            in_list = True
            continue
        if in_list:
            match = re.match(pattern, line)
            if not match:
                break
            found.append(match)
    return found


def skipped_names(console):
    return [(match.group(1), match.group(2)) for match in
            listed(console, "The following tests did not run:", r"\s*\d+ - (.+) \((Skipped|Disabled)\)\s*$")]


def outputs(log):
    """Maps each test's name to its output, from ctest's LastTest.log."""
    found = {}
    name = None
    lines = []
    collecting = False
    for line in log.splitlines():
        start = re.match(r"\d+/\d+ Testing: (.+)$", line)
        if start:
            name, lines, collecting = start.group(1).strip(), [], False
        elif name and line.startswith("Output:"):
            collecting = True
        elif name and collecting and line.startswith("<end of output>"):
            found[name] = [text for text in lines if text.strip() and not text.startswith("-----")]
            name, collecting = None, False
        elif collecting:
            lines.append(line)
    return found


def read_run(console_path, log_path):
    """ctest's console output, and each test's output from its LastTest.log
    (none when the log is missing)."""
    with open(console_path, errors="replace") as console_file:
        console = console_file.read()
    try:
        with open(log_path, errors="replace") as log_file:
            found = outputs(log_file.read())
    except OSError:
        found = {}
    return console, found


def reason(lines):
    """GoogleTest's skip message (from "file:line: Skipped" to its closing
    marker), or else the last lines the test printed."""
    for start, text in enumerate(lines):
        if text.endswith(": Skipped"):
            end = start + 1
            while end < len(lines) and not lines[end].startswith("[  SKIPPED ]"):
                end += 1
            return lines[start:end][:SHOWN_LINES]
    return lines[-SHOWN_LINES:]


def main():
    console, found = read_run(sys.argv[1], sys.argv[2])
    for name, how in skipped_names(console):
        print(f"[test] {how.lower()}: {name}")
        for text in reason(found.get(name, [])):
            print(f"[test]     {text}")
        if how == "Skipped" and not found.get(name):
            print("[test]     (it printed no reason)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
