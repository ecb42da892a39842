"""The plugin's batch runner without QGIS: where it finds the program, and
a run of the installed program with its progress, its errors and a cancel.

Environment: MORVADAN_TEST_PREFIX, the prefix the build was installed into;
MORVADAN_TEST_PLUGINS, the plugin folder's parent under it.
"""

import os
import signal
import stat
import sys
import tempfile
import unittest
from pathlib import Path

PREFIX = Path(os.environ["MORVADAN_TEST_PREFIX"])
sys.path.insert(0, os.environ["MORVADAN_TEST_PLUGINS"])

from morvadan import batchprocess  # noqa: E402

PROGRAM = str(PREFIX / "bin" / "morvadan")


def make_program(path, executable=True):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\nexit 0\n")
    path.chmod(stat.S_IRWXU if executable else stat.S_IRUSR | stat.S_IWUSR)
    return str(path)


class FindProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = Path(self.dir.name)
        self.prefix = root / "opt"
        self.plugin = self.prefix / "share" / "qgis" / "python" / "plugins" / "morvadan"
        self.plugin.mkdir(parents=True)
        self.elsewhere = root / "elsewhere"
        self.elsewhere.mkdir()

    def tearDown(self):
        self.dir.cleanup()

    def test_path_first_then_the_prefix(self):
        beside = self.prefix / "bin" / "morvadan"
        on_path = self.elsewhere / "morvadan"
        rows = [
            # name, on PATH, in <prefix>/bin (None: absent, False: not executable), expected
            ("on PATH and in the prefix", True, True, on_path),
            ("only in the prefix", False, True, beside),
            ("in the prefix, not executable", False, False, None),
            ("nowhere", False, None, None),
            ("only on PATH", True, None, on_path),
        ]
        for name, path_has, prefix_has, expected in rows:
            with self.subTest(name):
                for f in (beside, on_path):
                    if f.exists():
                        f.unlink()
                if path_has:
                    make_program(on_path)
                if prefix_has is not None:
                    make_program(beside, executable=prefix_has)
                found = batchprocess.find_program(self.plugin, path=str(self.elsewhere))
                self.assertEqual(found, None if expected is None else str(expected))

    def test_plugin_linked_from_a_profile_finds_its_install(self):
        make_program(self.prefix / "bin" / "morvadan")
        profile = Path(self.dir.name) / "profile" / "plugins"
        profile.mkdir(parents=True)
        (profile / "morvadan").symlink_to(self.plugin)
        self.assertEqual(batchprocess.find_program(profile / "morvadan", path=str(self.elsewhere)),
                         str(self.prefix / "bin" / "morvadan"))


class Arguments(unittest.TestCase):
    def test_numbers_read_back_as_the_same_double(self):
        for value, text in ((3600.0, "3600"), (0.03, "0.03"), (-12.5, "-12.5"), (1e-7, "1e-07"),
                            (2.0 / 3.0, "0.6666666666666666")):
            with self.subTest(value=value):
                self.assertEqual(batchprocess.number(value), text)
                self.assertEqual(float(text), value)

    def test_a_value_with_a_leading_dash_stays_a_value(self):
        # The program reads "--rain=-5" as rain -5, and a file named "-x.tif"
        # as that file: a run with both succeeds.
        with tempfile.TemporaryDirectory() as dir:
            terrain = Path(dir) / "-relief.asc"
            terrain.write_text("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 2\n"
                               "1 2 3\n4 5 6\n7 8 9\n")
            out = Path(dir) / "out"
            arguments = ["--batch", batchprocess.option("terrain", "-relief.asc"),
                         batchprocess.option("iterations", 3), batchprocess.option("rain", -5),
                         batchprocess.option("output", out)]
            cwd = os.getcwd()
            os.chdir(dir)
            try:
                result = batchprocess.run(PROGRAM, arguments, lambda p: None, lambda: False)
            finally:
                os.chdir(cwd)
            self.assertEqual(result.status, 0, result.error_text())
            self.assertTrue((out / "max-depth.tif").is_file())


class Run(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = Path(self.dir.name) / "out"

    def tearDown(self):
        self.dir.cleanup()

    def test_progress_rises_to_100_and_other_lines_are_info(self):
        seen, info = [], []
        result = batchprocess.run(
            PROGRAM, ["--batch", "--test", "random", "--size", "40", "--seed", "3",
                      "--model=inertial", "--duration=600", "--rain=30", "--progress",
                      batchprocess.option("output", self.out)],
            seen.append, lambda: False, info.append)
        self.assertEqual(result.status, 0, result.error_text())
        self.assertFalse(result.cancelled)
        self.assertEqual(seen, sorted(set(seen)))
        self.assertEqual(seen[-1], 100)
        self.assertTrue(info and all(line.startswith("morvadan: ") for line in info), info)

    def test_errors_are_the_programs_lines(self):
        result = batchprocess.run(
            PROGRAM, ["--batch", "--test", "sine", "--model=inertial", "--duration=5",
                      "--rain=3", "--rain-series=s.csv", batchprocess.option("output", self.out)],
            lambda p: None, lambda: False)
        self.assertEqual(result.status, 2)
        self.assertEqual(len(result.errors), 1)
        self.assertTrue(result.errors[0].startswith("morvadan: "))
        self.assertEqual(result.error_text(), result.errors[0][len("morvadan: "):])
        self.assertIn("--rain-series", result.error_text())

    def test_cancel_interrupts_and_the_program_writes_what_it_did(self):
        # Far longer than any test may take unless the cancel stops it.
        seen = []
        result = batchprocess.run(
            PROGRAM, ["--batch", "--test", "sine", "--size", "300", "--iterations", "100000000",
                      "--rain", "10", "--progress", batchprocess.option("output", self.out)],
            seen.append, lambda: len(seen) > 0)
        self.assertTrue(result.cancelled)
        self.assertEqual(result.status, 128 + signal.SIGINT)
        self.assertLess(seen[-1], 100)
        self.assertTrue((self.out / "budget.csv").is_file())
        self.assertTrue((self.out / "max-depth.tif").is_file())

    def test_a_missing_program_raises(self):
        with self.assertRaises(OSError):
            batchprocess.run(str(Path(self.dir.name) / "morvadan"), [], lambda p: None,
                             lambda: False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
