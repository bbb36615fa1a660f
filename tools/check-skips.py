#!/usr/bin/env python3
"""Fails when a CTest run left tests unrun without a declared reason.

    tools/check-skips.py [--cpuinfo FILE] <ctest --output-junit file> <allowed skips file>

Reads the JUnit report of one ctest run (its entries' full output: run ctest
with --test-output-size-passed large enough) and names, one line each:
- a CTest entry that did not run (skipped, disabled);
- a GoogleTest case that skipped (GTEST_SKIP) and is not in the allowed list,
  or is in it while the CPU has every instruction the entry names;
- a GoogleTest program that ran no test, or has disabled tests;
- a JUnit run that skipped or aborted tests, or skipped, aborted or failed
  containers (an assumption that failed, a disabled class, a failed
  @BeforeAll: the tests inside did not run).
The allowed list holds one GoogleTest case pattern per line, the CPU flags
of /proc/cpuinfo its kernel needs ("cpu:" and a comma-separated list), then
its reason; "*" in
a pattern stands for any characters, "#" starts a comment. A listed case may
skip only where the CPU lacks one of its flags (--cpuinfo: another file in
the form of /proc/cpuinfo).
"""
import argparse
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET

GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+)(?: \(\d+ ms\))?$", re.M)
GTEST_RAN = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran\.", re.M)
GTEST_DISABLED = re.compile(r"YOU HAVE (\d+) DISABLED TESTS?")
# The JUnit console launcher's summary lines, e.g. "[         0 containers aborted    ]".
JUNIT_NOT_RUN = re.compile(r"\[\s*(\d+) (tests (?:skipped|aborted)|containers (?:skipped|aborted|failed))\s*\]")
CPU_FLAGS = re.compile(r"^cpu:[a-z0-9_]+(?:,[a-z0-9_]+)*$")


def allowed_entries(path):
    """(pattern, flags) of each line of the allowed list."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split(None, 2)
            if len(fields) < 3 or not CPU_FLAGS.match(fields[1]):
                sys.exit(f"{path}: {fields[0]}: give cpu:<the flags its kernel needs>, then a reason")
            entries.append((fields[0], fields[1][len("cpu:"):].split(",")))
    return entries


def cpu_flags(path):
    """The flags every processor of the cpuinfo file lists; None when it lists none."""
    common = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.partition(":")
            if sep and key.strip() == "flags":
                flags = set(value.split())
                common = flags if common is None else common & flags
    return common


def skip_problem(skipped, entries, cpu):
    """Why a skipped GoogleTest case is not allowed to skip; None when it is."""
    listed = [flags for pattern, flags in entries if fnmatch.fnmatchcase(skipped, pattern)]
    if not listed:
        return f"{skipped} skipped"
    if cpu is None:
        return f"{skipped} skipped, and the CPU's flags are unknown"
    for flags in listed:
        if not all(flag in cpu for flag in flags):
            return None
    return f"{skipped} skipped, but the CPU has {','.join(listed[0])}"


def problems_of(case, entries, cpu):
    name = case.get("name")
    status = case.get("status", "run")
    if status in ("notrun", "disabled"):
        yield f"{name}: did not run ({status})"
        return
    out = case.findtext("system-out") or ""
    # Each skipped case shows twice: as it ends, and in the summary.
    for skipped in dict.fromkeys(GTEST_SKIPPED.findall(out)):
        problem = skip_problem(skipped, entries, cpu)
        if problem:
            yield f"{name}: {problem}"
    for count in GTEST_RAN.findall(out):
        if int(count) == 0:
            yield f"{name}: ran no GoogleTest case"
    for count in GTEST_DISABLED.findall(out):
        yield f"{name}: {count} disabled GoogleTest cases"
    for count, what in JUNIT_NOT_RUN.findall(out):
        if int(count) != 0:
            yield f"{name}: {count} JUnit {what}"
    if "[This part of the test output was removed" in out:
        yield f"{name}: output cut short, so it cannot be checked"


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[2].strip())
    parser.add_argument("--cpuinfo", default="/proc/cpuinfo")
    parser.add_argument("report")
    parser.add_argument("allowed")
    args = parser.parse_args()
    entries = allowed_entries(args.allowed)
    cpu = cpu_flags(args.cpuinfo)
    cases = ET.parse(args.report).getroot().iter("testcase")
    problems = [p for case in cases for p in problems_of(case, entries, cpu)]
    if problems:
        print(f"check-skips: tests that did not run in {args.report}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
