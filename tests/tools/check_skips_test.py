#!/usr/bin/env python3
"""tools/check-skips.py against small ctest JUnit reports and cpuinfo files.

    check_skips_test.py <tools/check-skips.py> [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

SCRIPT = None

# The JUnit console launcher's summary, as run_java_test.sh prints it.
JUNIT_SUMMARY = """\
Test run finished after 812 ms
[         3 containers found      ]
[ {c_skipped:>9} containers skipped    ]
[         3 containers started    ]
[ {c_aborted:>9} containers aborted    ]
[         3 containers successful ]
[ {c_failed:>9} containers failed     ]
[        12 tests found           ]
[ {t_skipped:>9} tests skipped         ]
[        12 tests started         ]
[ {t_aborted:>9} tests aborted         ]
[        12 tests successful      ]
[         0 tests failed          ]
"""


def junit(c_skipped=0, c_aborted=0, c_failed=0, t_skipped=0, t_aborted=0):
    return JUNIT_SUMMARY.format(c_skipped=c_skipped, c_aborted=c_aborted, c_failed=c_failed,
                                t_skipped=t_skipped, t_aborted=t_aborted)


def gtest(*skipped, ran=3):
    lines = ["[==========] Running 3 tests from 1 test suite."]
    for case in skipped:
        lines += [f"[ RUN      ] {case}", "hash_path.h:17: Skipped", f"[  SKIPPED ] {case} (0 ms)"]
    lines.append(f"[==========] {ran} tests from 1 test suite ran. (1 ms total)")
    lines.append(f"[  PASSED  ] {ran - len(skipped)} tests.")
    if skipped:
        lines.append(f"[  SKIPPED ] {len(skipped)} tests, listed below:")
        lines += [f"[  SKIPPED ] {case}" for case in skipped]
    return "\n".join(lines) + "\n"


ALLOWED = """\
# pattern  flags  reason
Kernels/*.*/ShaNi   cpu:ssse3,sse4_1,sha_ni   the CPU lacks the SHA instructions
Kernels/*.*/Avx2    cpu:avx,avx2              the CPU lacks AVX2
"""
ALL_FLAGS = "fpu sse2 ssse3 sse4_1 avx avx2 sha_ni"
NO_SHA = "fpu sse2 ssse3 sse4_1 avx avx2"
NO_SSE41 = "fpu sse2 ssse3 avx avx2 sha_ni"

# name, ctest status, its output, cpuinfo flags of each processor (None: no
# flags line), the problem reported ("" when the run passes).
CASES = [
    ("clean GoogleTest run", "run", gtest(), [ALL_FLAGS], ""),
    ("clean JUnit run", "run", junit(), [ALL_FLAGS], ""),
    ("entry not run", "notrun", "", [ALL_FLAGS], "did not run (notrun)"),
    ("skip not listed", "run", gtest("Other.Case"), [ALL_FLAGS], "Other.Case skipped"),
    ("listed skip, flag absent", "run", gtest("Kernels/Sha.Kat/ShaNi"), [NO_SHA], ""),
    ("listed skip, another of its flags absent", "run", gtest("Kernels/Sha.Kat/ShaNi"),
     [NO_SSE41], ""),
    ("listed skip, a processor lacks the flag", "run", gtest("Kernels/Sha.Kat/ShaNi"),
     [ALL_FLAGS, NO_SHA], ""),
    ("listed skip, every flag present", "run", gtest("Kernels/Sha.Kat/ShaNi"), [ALL_FLAGS],
     "Kernels/Sha.Kat/ShaNi skipped, but the CPU has ssse3,sse4_1,sha_ni"),
    ("listed skip, another entry's flag absent", "run", gtest("Kernels/Sha.Kat/ShaNi"),
     ["fpu sse2 ssse3 sse4_1 sha_ni"], "Kernels/Sha.Kat/ShaNi skipped, but the CPU has"),
    ("listed skip, no flags known", "run", gtest("Kernels/Sha.Kat/ShaNi"), [None],
     "the CPU's flags are unknown"),
    ("program ran nothing", "run", gtest(ran=0), [ALL_FLAGS], "ran no GoogleTest case"),
    ("JUnit tests skipped", "run", junit(t_skipped=2), [ALL_FLAGS], "2 JUnit tests skipped"),
    ("JUnit tests aborted", "run", junit(t_aborted=1), [ALL_FLAGS], "1 JUnit tests aborted"),
    ("JUnit container skipped", "run", junit(c_skipped=1), [ALL_FLAGS],
     "1 JUnit containers skipped"),
    ("JUnit container aborted", "run", junit(c_aborted=1), [ALL_FLAGS],
     "1 JUnit containers aborted"),
    ("JUnit container failed", "run", junit(c_failed=1), [ALL_FLAGS],
     "1 JUnit containers failed"),
]


def report_of(name, status, output):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="Linux" tests="1">\n'
            f'<testcase name="{escape(name)}" classname="{escape(name)}" time="0.1" '
            f'status="{status}">\n<system-out>{escape(output)}</system-out>\n</testcase>\n'
            '</testsuite>\n')


def cpuinfo_of(processors):
    text = ""
    for n, flags in enumerate(processors):
        text += f"processor\t: {n}\nvendor_id\t: GenuineIntel\n"
        if flags is not None:
            text += f"flags\t\t: {flags}\n"
        text += "\n"
    return text


class CheckSkips(unittest.TestCase):
    def run_script(self, status, output, processors, allowed=ALLOWED):
        with tempfile.TemporaryDirectory() as tmp:
            files = {"report.xml": report_of("the_test", status, output),
                     "allowed.txt": allowed, "cpuinfo": cpuinfo_of(processors)}
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run(
                [sys.executable, SCRIPT, "--cpuinfo", os.path.join(tmp, "cpuinfo"),
                 os.path.join(tmp, "report.xml"), os.path.join(tmp, "allowed.txt")],
                capture_output=True, text=True, timeout=30)

    def test_cases(self):
        for name, status, output, processors, problem in CASES:
            with self.subTest(name):
                run = self.run_script(status, output, processors)
                if problem:
                    self.assertEqual(1, run.returncode, run.stderr)
                    # A heading, then the one problem.
                    lines = run.stderr.splitlines()
                    self.assertEqual(2, len(lines), run.stderr)
                    self.assertTrue(lines[1].startswith("  the_test: "), run.stderr)
                    self.assertIn(problem, lines[1])
                else:
                    self.assertEqual(0, run.returncode, run.stderr)
                    self.assertEqual("", run.stderr)

    def test_allowed_list_without_flags_is_refused(self):
        run = self.run_script("run", gtest(), [ALL_FLAGS],
                              allowed="Kernels/*.*/ShaNi   the CPU lacks the SHA instructions\n")
        self.assertNotEqual(0, run.returncode)
        self.assertIn("give cpu:", run.stderr)

    def test_project_allowed_list_is_read(self):
        allowed = os.path.join(os.path.dirname(SCRIPT), "..", "tests", "allowed_skips.txt")
        with open(allowed, encoding="utf-8") as f:
            run = self.run_script("run", gtest("Kernels/KnownAnswers.Sha1/ShaNi"), [NO_SHA],
                                  allowed=f.read())
        self.assertEqual(0, run.returncode, run.stderr)


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
