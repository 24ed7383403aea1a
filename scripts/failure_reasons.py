#!/usr/bin/env python3
"""Prints, for each failed test, the lines that say why it failed.

    failure_reasons.py ctest <ctest console output> <Testing/Temporary/LastTest.log>
    failure_reasons.py gtest <GoogleTest output>...

The run's summary comes last and a log cut to its last lines keeps it; these
lines go right after it, so a failure can be read from the tail alone.
"""
import re
import sys

from skipped_tests import listed, read_run

SHOWN_LINES = 8


def failed_tests(console):
    """Each failed test's name and how ctest saw it end ("Failed",
    "SEGFAULT", "Timeout", "Subprocess aborted"...): a test killed by a
    signal prints nothing of its own."""
    return [(match.group(1), match.group(2) or "Failed")
            for match in listed(console, "The following tests FAILED:", r"\s*\d+ - (\S+)(?: \((.*)\))?")]


def gtest_failures(lines):
    """Each "file:line: Failure" with what follows it up to the next test
    marker, and the names of the tests that failed."""
    shown = []
    for start, text in enumerate(lines):
        if text.endswith(": Failure") or re.search(r": error: |ThreadSanitizer: |AddressSanitizer: ", text):
            end = start + 1
            while end < len(lines) and not lines[end].startswith("[ "):
                end += 1
            shown += lines[start:end][:5]
    return shown


def reason(lines):
    """GoogleTest's failures, else a script's first "[name] ..." lines (its
    own failure comes before any log it shows), else the last lines the test
    printed."""
    shown = gtest_failures(lines)
    if not shown:
        shown = [text for text in lines if re.match(r"\[[a-z]+\] ", text)][:2]
    return (shown or lines[-SHOWN_LINES:])[:SHOWN_LINES]


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "ctest":
        console, found = read_run(sys.argv[2], sys.argv[3])
        for name, ending in failed_tests(console):
            print(f"[test] why {name} failed ({ending}):")
            for text in reason(found.get(name, [])):
                print(f"[test]     {text}")
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "gtest":
        for path in sys.argv[2:]:
            with open(path, errors="replace") as log_file:
                lines = [line.rstrip("\n") for line in log_file if line.strip()]
            for text in gtest_failures(lines)[:SHOWN_LINES]:
                print(f"[test]     {text}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
