#!/usr/bin/env python3
"""Fails when a CTest run left tests unrun without a declared reason.

    tools/check-skips.py <ctest --output-junit file> <allowed skips file>

Reads the JUnit report of one ctest run (its entries' full output: run ctest
with --test-output-size-passed large enough) and names, one line each:
- a CTest entry that did not run (skipped, disabled);
- a GoogleTest case that skipped (GTEST_SKIP) and is not in the allowed list;
- a GoogleTest program that ran no test, or has disabled tests;
- a JUnit run that skipped or aborted tests (an assumption that failed).
The allowed list holds one GoogleTest case pattern per line, then its
reason; "*" in a pattern stands for any characters, "#" starts a comment.
"""
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET

GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+)(?: \(\d+ ms\))?$", re.M)
GTEST_RAN = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran\.", re.M)
GTEST_DISABLED = re.compile(r"YOU HAVE (\d+) DISABLED TESTS?")
JUNIT_NOT_RUN = re.compile(r"\[\s*(\d+) tests (skipped|aborted)\s*\]")


def allowed_patterns(path):
    patterns = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            pattern, _, reason = line.partition(" ")
            if not reason.strip():
                sys.exit(f"{path}: {pattern}: no reason given")
            patterns.append(pattern)
    return patterns


def problems_of(case, patterns):
    name = case.get("name")
    status = case.get("status", "run")
    if status in ("notrun", "disabled"):
        yield f"{name}: did not run ({status})"
        return
    out = case.findtext("system-out") or ""
    # Each skipped case shows twice: as it ends, and in the summary.
    for skipped in dict.fromkeys(GTEST_SKIPPED.findall(out)):
        if not any(fnmatch.fnmatchcase(skipped, p) for p in patterns):
            yield f"{name}: {skipped} skipped"
    for count in GTEST_RAN.findall(out):
        if int(count) == 0:
            yield f"{name}: ran no GoogleTest case"
    for count in GTEST_DISABLED.findall(out):
        yield f"{name}: {count} disabled GoogleTest cases"
    for count, what in JUNIT_NOT_RUN.findall(out):
        if int(count) != 0:
            yield f"{name}: {count} JUnit tests {what}"
    if "[This part of the test output was removed" in out:
        yield f"{name}: output cut short, so it cannot be checked"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    report, allowed = sys.argv[1:]
    patterns = allowed_patterns(allowed)
    cases = ET.parse(report).getroot().iter("testcase")
    problems = [p for case in cases for p in problems_of(case, patterns)]
    if problems:
        print(f"check-skips: tests that did not run in {report}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
