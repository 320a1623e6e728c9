#!/usr/bin/env python3
"""scripts/check-test-split over a stand-in test program that lists functions and rows as Qt Test's -datatags does:
units that run each function and row once pass; a row left out, a row run twice, a selector that names nothing, and
a program that cannot list its rows fail, each named.

    tst_checktestsplit.py PATH-OF-check-test-split
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = None

# What the stand-in program prints for -datatags: a function without rows, rows with spaces, commas and colons in
# their tags (as the seeds of tst_churn have), and a function of two rows.
DATATAGS = """TestSample initial
TestSample matrix fencing, replug, do
TestSample matrix fencing, replug, cancel
TestSample matrix 802.1X, moved, do
TestSample seeded seed 1: a number taken over (round 20)
TestSample seeded seed 3
"""


def run(units, datatags=DATATAGS, status=0, test_name=True):
    """The checker's exit status and output over the units (pairs of unit and selector)."""
    with tempfile.TemporaryDirectory() as root:
        listing = Path(root) / "tst_sample.datatags"
        listing.write_text(datatags)
        program = Path(root) / "sample_tests"
        # The stand-in answers -datatags only, after the test's name when the program holds several tests.
        expected = '["tst_sample", "-datatags"]' if test_name else '["-datatags"]'
        program.write_text(f"#!{sys.executable}\nimport sys\n"
                           f"if sys.argv[1:] != {expected}:\n    sys.exit(3)\n"
                           f"sys.stdout.write(open({str(listing)!r}).read())\nsys.exit({status})\n")
        os.chmod(program, 0o755)
        unit_file = Path(root) / "tst_sample.units"
        unit_file.write_text("".join(f"{unit}\t{selector}\n" for unit, selector in units))
        command = [sys.executable, CHECKER, str(unit_file), str(program)] + (["tst_sample"] if test_name else [])
        done = subprocess.run(command, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


COMPLETE = [
    ("initial", "initial"),
    ("matrix:fencing", "matrix:fencing, replug, do"),
    ("matrix:fencing", "matrix:fencing, replug, cancel"),
    ("matrix:802.1X", "matrix:802.1X, moved, do"),
    ("seeded", "seeded"),
]


class CheckTestSplit(unittest.TestCase):
    def test_every_function_and_row_once_passes(self):
        self.assertEqual(run(COMPLETE), (0, ""))
        # A program of one test, and rows named one by one in place of their function.
        by_rows = COMPLETE[:-1] + [("seeded:1", "seeded:seed 1: a number taken over (round 20)"),
                                   ("seeded:3", "seeded:seed 3")]
        self.assertEqual(run(by_rows, test_name=False), (0, ""))

    def test_a_row_or_function_left_out_is_named(self):
        status, output = run([pair for pair in COMPLETE if pair[1] != "matrix:fencing, replug, cancel"])
        self.assertEqual(status, 1)
        self.assertEqual(output, "'matrix:fencing, replug, cancel' is run by no unit\n")
        status, output = run(COMPLETE[1:])
        self.assertEqual((status, output), (1, "'initial' is run by no unit\n"))

    def test_a_row_run_twice_is_named(self):
        # The function whole in one unit, and one of its rows in another.
        status, output = run(COMPLETE + [("matrix:all", "matrix")])
        self.assertEqual(status, 1)
        self.assertIn("'matrix:fencing, replug, do' is run by more than one unit: matrix:fencing, matrix:all\n",
                      output)
        self.assertIn("'matrix:802.1X, moved, do' is run by more than one unit: matrix:802.1X, matrix:all\n", output)
        status, output = run(COMPLETE + [("again", "initial")])
        self.assertEqual((status, output), (1, "'initial' is run by more than one unit: initial, again\n"))

    def test_a_selector_that_names_nothing_is_named(self):
        cases = [
            ("a function the test lacks", "matrixx", "unit odd: 'matrixx' names no function of the test\n"),
            ("a tag the function lacks", "matrix:fencing, replug, escape",
             "unit odd: 'matrix:fencing, replug, escape' names no row of matrix\n"),
            ("a tag of a function without rows", "initial:run 1", "unit odd: 'initial:run 1' names no row of initial\n"),
            ("a tag cut at its colon", "seeded:seed 1", "unit odd: 'seeded:seed 1' names no row of seeded\n"),
        ]
        for name, selector, expected in cases:
            with self.subTest(name):
                self.assertEqual(run(COMPLETE + [("odd", selector)]), (1, expected))

    def test_a_program_that_lists_nothing_fails(self):
        status, output = run(COMPLETE, status=1)
        self.assertEqual(status, 1)
        self.assertIn("-datatags ended with 1", output)
        status, output = run(COMPLETE, datatags="")
        self.assertEqual(status, 1)
        self.assertIn("listed no function", output)

    def test_a_unit_file_out_of_form_fails(self):
        with tempfile.TemporaryDirectory() as root:
            unit_file = Path(root) / "tst_sample.units"
            unit_file.write_text("initial initial\n")
            done = subprocess.run([sys.executable, CHECKER, str(unit_file), "/bin/false"], capture_output=True,
                                  text=True)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("not a unit and a selector separated by a tab", done.stderr)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
