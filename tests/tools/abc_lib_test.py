"""Tests of tools/abc_lib.py and tools/abc_sample_priors.py: the prior sampler,
the parameter table and what a row changes, resuming, and the collector.

    /usr/bin/python3 -m unittest discover -s tests/tools -p '*_test.py'

The rows here run a stand-in program (a few lines of Python) that writes a
statistics table from its settings; tests/e2e/abc_workflow_test.cpp runs the
real one.
"""
import gzip
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import abc_lib  # noqa: E402

SAMPLER = os.path.join(ROOT, "tools", "abc_sample_priors.py")

# Stands in for vastrid2: writes GeneticsOutput/settings_samples_stats.tsv
# from the settings of its folder, a log and a project file (unless
# WriteProjectFiles=0). GrowthRate < 0 fails with status 1, and -9 fails its
# --check too; MigrationRate 0 leaves the sample "Far" out (as an uncolonised
# sample), 9 puts a sample "Other" in its place; a row sleeps EndTime ms.
# --key-ranges answers only when FAKE_KEY_RANGES is set.
FAKE_PROGRAM = """#!/usr/bin/python3
import os, sys, time
if sys.argv[1] == "--key-ranges":
    if "FAKE_KEY_RANGES" not in os.environ:
        print("Wrong number of parameters.")
        sys.exit(1)
    print("key\\tkind\\tmin\\tmax\\tmin_inclusive\\tmax_inclusive")
    print("MigrationRate\\treal\\t0\\t1\\t1\\t1")
    print("WriteProjectFiles\\tinteger\\t0\\t1\\t1\\t1")
    sys.exit(0)
values = {}
for line in open(sys.argv[-1]):
    line = line.split("#")[0]
    if "=" in line:
        key, value = line.split("=", 1)
        values[key.strip()] = value.strip()
if sys.argv[1] == "--check":
    if float(values["GrowthRate"]) == -9:
        print("ERROR: GrowthRate = -9 cannot make a run")
        sys.exit(1)
    sys.exit(0)
with open("pid", "w") as out:
    out.write(str(os.getpid()))
time.sleep(int(values.get("EndTime", "0")) / 1000)
if float(values["GrowthRate"]) < 0:
    print("FATAL ERROR: bad growth")
    sys.exit(1)
with open("../../calls.log", "a") as log:
    log.write(values["RandomSeed"] + "\\n")
k = open("k.txt").read().split()[1]
words = open("population.txt").read().split()
size = words[words.index("Nile") + 1]
names = ["Near"] + ([] if float(values["MigrationRate"]) == 0 else ["Far"])
if float(values["MigrationRate"]) == 9:
    names = ["Near", "Other"]
os.makedirs("GeneticsOutput", exist_ok=True)
with open("vastrid2.log", "w") as out:
    out.write("log of seed " + values["RandomSeed"] + "\\n")
if values.get("WriteProjectFiles") != "0":
    with open("GeneticsOutput/settings_samples_1.qdx", "w") as out:
        out.write("project " * 1000)
with open("GeneticsOutput/settings_samples_stats.tsv", "w") as out:
    out.write("\\t".join(["simulation"] + ["pi_" + n for n in names] + ["k", "size", "seed"]) + "\\n")
    for sim in (1, 2):
        out.write("\\t".join([str(sim)] + [values["GrowthRate"]] * len(names)
                             + [k, size, values["RandomSeed"]]) + "\\n")
"""

SETTINGS = """# test settings
GrowthRate=0.3   # a comment
MigrationRate=0.25
PopDensityFile=population.txt
Veg2KFile=k_list.txt
SampleFile=samples.sam
RandomSeed=1000
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def read(path):
    with open(path) as text:
        return text.read()


class Folder(unittest.TestCase):
    """A scratch folder with a settings folder 'src' and the stand-in program."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="abc_lib_test_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = os.path.join(self.dir, "src")
        write(os.path.join(self.src, "settings.txt"), SETTINGS)
        write(os.path.join(self.src, "population.txt"),
              "3\nLevant 100 33.5 36.3 0 0 0 0 0 0\nNile 50 30.0 31.2 0 0 0 0.1 0 0\n"
              "St.Petersburg 9 59.9 30.3 0 0 0 0 0 0\n")
        write(os.path.join(self.src, "k_list.txt"), "1\n0 k.txt\n")
        write(os.path.join(self.src, "k.txt"),
              "1 100 tundra\n2 250 forest\n3 -1 ice\n4 80.9 steppe\n\n9 7 after_end\n")
        write(os.path.join(self.src, "samples.sam"), "1\nNear 2 0 33 36\n")
        write(os.path.join(self.src, "GeneticsOutput", "old.qdx"), "an earlier output\n")
        self.program = os.path.join(self.dir, "fake_vastrid2")
        write(self.program, FAKE_PROGRAM)
        os.chmod(self.program, 0o755)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def table(self, text, name="table.tsv"):
        write(self.path(name), text)
        return self.path(name)

    def lib(self, *arguments):
        result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "abc_lib.py")]
                                + list(arguments), capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


class PriorSamplerTest(Folder):
    PRIORS = ("seed 11\n"
              "# a comment line\n"
              "GrowthRate uniform 0.1 0.6   # trailing comment\n"
              "MigrationRate loguniform 0.01 1\n"
              "source.Levant.size intuniform 5 8\n"
              "Veg2KFile.scale choice 0.5 1 2\n"
              "EndTime fixed 400\n")

    def sample(self, priors, *arguments):
        write(self.path("priors.txt"), priors)
        result = subprocess.run([sys.executable, SAMPLER, self.path("priors.txt")]
                                + list(arguments), capture_output=True, text=True)
        return result.returncode, result.stdout, result.stderr

    def test_same_prior_file_and_seed_give_the_same_table_in_the_documented_draw_order(self):
        status, first, _ = self.sample(self.PRIORS, "3")
        self.assertEqual(status, 0)
        self.assertEqual(self.sample(self.PRIORS, "3")[1], first)
        self.assertNotEqual(self.sample(self.PRIORS, "3", "-s", "12")[1], first)
        self.assertEqual(self.sample(self.PRIORS, "3", "-s", "11")[1], first)
        # Row by row, parameter by parameter, one random() each, none for fixed.
        rng = random.Random(11)
        expected = ["row\tGrowthRate\tMigrationRate\tsource.Levant.size\tVeg2KFile.scale\tEndTime"]
        for row in (1, 2, 3):
            u = [rng.random() for _ in range(4)]
            expected.append("\t".join([
                str(row), repr(0.1 + 0.5 * u[0]),
                repr(math.exp(math.log(0.01) + (math.log(1) - math.log(0.01)) * u[1])),
                str(5 + int(u[2] * 4)), ["0.5", "1", "2"][int(u[3] * 3)], "400"]))
        self.assertEqual(first, "\n".join(expected) + "\n")
        # The table written with -o is the same text.
        self.assertEqual(self.sample(self.PRIORS, "3", "-o", self.path("t.tsv"))[0], 0)
        self.assertEqual(read(self.path("t.tsv")), first)

    def test_each_distribution_keeps_its_support_and_its_shape(self):
        _, priors = abc_lib.read_priors(self.table(
            "u uniform -2 3\nl loguniform 0.001 10\ni intuniform -1 2\nc choice a b c\n"
            "f fixed 7.5\n", "p.txt"))
        rng = random.Random(5)
        n = 4000
        draws = {p.name: [p.draw(rng) for _ in range(n)] for p in priors}
        self.assertTrue(all(-2 <= x < 3 for x in draws["u"]))
        self.assertTrue(all(0.001 <= x <= 10 for x in draws["l"]))
        self.assertTrue(all(isinstance(x, int) and -1 <= x <= 2 for x in draws["i"]))
        self.assertEqual(set(draws["i"]), {-1, 0, 1, 2})
        self.assertEqual(set(draws["c"]), {"a", "b", "c"})
        self.assertEqual(set(draws["f"]), {"7.5"})
        # Means with a fixed seed; the tolerances are about 4 standard errors.
        self.assertAlmostEqual(sum(draws["u"]) / n, 0.5, delta=4 * 5 / math.sqrt(12 * n))
        logs = [math.log10(x) for x in draws["l"]]
        self.assertAlmostEqual(sum(logs) / n, -1.0, delta=4 * 4 / math.sqrt(12 * n))
        self.assertAlmostEqual(sum(1 for x in logs if x < -1) / n, 0.5, delta=4 * 0.5 / math.sqrt(n))
        for value in (-1, 0, 1, 2):
            self.assertAlmostEqual(draws["i"].count(value) / n, 0.25, delta=4 * math.sqrt(3 / 16 / n))
        for value in "abc":
            self.assertAlmostEqual(draws["c"].count(value) / n, 1 / 3, delta=4 * math.sqrt(2 / 9 / n))
        # The edges: u just below 1 stays inside, u = 0 gives the low bound.
        edge = abc_lib.Prior("i", "intuniform", [3, 4])
        self.assertEqual(edge.draw(type("R", (), {"random": lambda self: 0.9999999999999999})()), 4)
        self.assertEqual(edge.draw(type("R", (), {"random": lambda self: 0.0})()), 3)

    def test_bad_prior_files_are_refused_with_file_and_line(self):
        cases = [
            ("GrowthRate uniform 0.6 0.1\n", 1, "the low bound must be below the high bound"),
            ("seed 1\n\nGrowthRate normal 0 1\n", 3, "needs a distribution"),
            ("GrowthRate uniform 0.1\n", 1, "write 'GrowthRate uniform LOW HIGH'"),
            ("MigrationRate loguniform 0 1\n", 1, "the bounds of loguniform must be above 0"),
            ("EndTime intuniform 1.5 4\n", 1, "must be whole numbers, not '1.5 4'"),
            ("x uniform 0 nan\n", 1, "must be numbers"),
            ("x choice\n", 1, "write 'x choice VALUE VALUE ...'"),
            ("x fixed 1\nx fixed 2\n", 2, "'x' is given twice (also line 1)"),
            ("row fixed 1\n", 1, "'row' is the table's own first column"),
            ("seed many\nx fixed 1\n", 1, "'seed' takes one whole number"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                status, _, error = self.sample(text, "2")
                self.assertEqual(status, 1)
                self.assertIn(f"'{self.path('priors.txt')}', line {line}: ", error)
                self.assertIn(message, error)
        status, _, error = self.sample("x fixed 1\n", "2")
        self.assertEqual(status, 1)
        self.assertIn("no seed: give -s SEED or a line 'seed N'", error)
        self.assertIn("the number of rows must be 1 or more, not '0'",
                      self.sample("seed 1\nx fixed 1\n", "0")[2])

    def test_priors_that_can_leave_the_valid_range_of_their_key_are_refused(self):
        write(self.path("ranges.tsv"),
              "key\tkind\tmin\tmax\tmin_inclusive\tmax_inclusive\n"
              "MigrationRate\treal\t0\t1\t1\t1\n"
              "GrowthRate\treal\t0\t\t0\t0\n"
              "EndTime\tinteger\t1\t\t1\t0\n"
              "RandomDraws\ttext\t\t\t0\t0\n")
        ranges = ("--key-ranges-file", self.path("ranges.tsv"))
        refused = [
            ("MigrationRate uniform 0.5 1.5\n", "'MigrationRate' uniform 0.5 1.5 can give 1.5, "
                                                "outside the valid range of MigrationRate, [0, 1]"),
            ("GrowthRate uniform 0 0.5\n", "can give 0, outside the valid range of GrowthRate, "
                                           "(0, inf)"),
            ("GrowthRate choice 0.1 -0.2\n", "can give -0.2"),
            ("EndTime uniform 10 20\n", "'EndTime' takes whole numbers: draw it with "
                                        "intuniform, choice or fixed, not uniform"),
            ("EndTime fixed 2.5\n", "'EndTime' takes whole numbers, not '2.5'"),
            ("EndTime intuniform 0 9\n", "can give 0"),
            ("source.Levant.migration uniform 0 2\n", "can give 2, outside the valid range "
                                                      "of source.Levant.migration, [0, 1]"),
            ("source.Levant.size intuniform 0 9\n", "can give 0"),
            ("source.Levant.layer choice 0 2\n", "can give 2"),
            ("Veg2KFile.scale uniform -1 2\n", "can give -1"),
        ]
        for text, message in refused:
            with self.subTest(text=text):
                status, _, error = self.sample("seed 1\n" + text, "2", *ranges)
                self.assertEqual(status, 1)
                self.assertIn(f"'{self.path('priors.txt')}', line 2: ", error)
                self.assertIn(message, error)
        accepted = ("MigrationRate uniform 0 1\nGrowthRate loguniform 0.01 5\n"
                    "EndTime intuniform 1 400\nRandomDraws choice fast specified\n"
                    "source.Levant.time intuniform 0 5\nVeg2KFile.scale fixed 0\n"
                    "NotAKey uniform -5 5\n")
        status, table, error = self.sample("seed 1\n" + accepted, "3", *ranges)
        self.assertEqual(status, 0, error)
        self.assertEqual(error, "")
        self.assertEqual(table, self.sample("seed 1\n" + accepted, "3")[1])
        # The ranges come from the program itself when it gives them.
        environment = dict(os.environ, FAKE_KEY_RANGES="1")
        result = subprocess.run([sys.executable, SAMPLER, self.path("priors.txt"), "2",
                                 "--program", self.program], env=environment,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        write(self.path("priors.txt"), "seed 1\nMigrationRate uniform 0 2\n")
        result = subprocess.run([sys.executable, SAMPLER, self.path("priors.txt"), "2",
                                 "--program", self.program], env=environment,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("can give 2, outside the valid range of MigrationRate, [0, 1]",
                      result.stderr)
        bad = self.sample("seed 1\nEndTime fixed 4\n", "2", "--key-ranges-file",
                          self.path("priors.txt"))
        self.assertEqual(bad[0], 1)
        self.assertIn("the table of key ranges must start with the header", bad[2])


class ParameterTableTest(Folder):
    HEADER = ("row\tGrowthRate\tsource.Nile.size\tsource.Levant.latitude\tVeg2KFile.scale\t"
              "source.St.Petersburg.time\n")

    def test_a_row_changes_the_settings_the_population_file_and_the_k_tables(self):
        table = self.table(self.HEADER + "3\t0.45\t77\t34.25\t1.5\t12\n")
        self.assertEqual(self.lib("init", self.path("src/settings.txt"), table,
                                  "-o", self.path("runs"))[0], 0)
        run = abc_lib.Run(self.path("runs"))
        folder, name = abc_lib.prepare_row(run, 3)
        self.assertEqual(folder, self.path("runs", "row_000003"))
        settings = read(os.path.join(folder, name))
        self.assertTrue(settings.startswith(SETTINGS))
        self.assertTrue(settings.endswith("GrowthRate=0.45\nSummaryStatisticsFile=1\n"
                                          "RandomSeed=1003\n"), settings)
        self.assertEqual(abc_lib.settings_values(os.path.join(folder, name))["GrowthRate"], "0.45")
        self.assertEqual(read(os.path.join(folder, "population.txt")),
                         "3\nLevant 100 34.25 36.3 0 0 0 0 0 0\nNile 77 30.0 31.2 0 0 0 0.1 0 0\n"
                         "St.Petersburg 9 59.9 30.3 0 0 0 0 0 12\n")
        # K (read as a whole number) times 1.5, truncated; K not above 0, the end of
        # the table and what follows kept.
        self.assertEqual(read(os.path.join(folder, "k.txt")),
                         "1 150 tundra\n2 375 forest\n3 -1 ice\n4 120 steppe\n\n9 7 after_end\n")
        # The other inputs are links to the settings folder; earlier outputs are left out.
        self.assertEqual(os.readlink(os.path.join(folder, "samples.sam")),
                         self.path("src", "samples.sam"))
        self.assertFalse(os.path.islink(os.path.join(folder, "k.txt")))
        self.assertFalse(os.path.exists(os.path.join(folder, "GeneticsOutput")))
        # The inputs themselves are untouched.
        self.assertEqual(read(self.path("src", "k.txt")),
                         "1 100 tundra\n2 250 forest\n3 -1 ice\n4 80.9 steppe\n\n9 7 after_end\n")

    def test_bad_tables_are_refused_before_any_row_runs(self):
        line1 = f"'{self.path('table.tsv')}', line 1: "
        line3 = f"'{self.path('table.tsv')}', line 3: "
        good = "1\t0.3\n"
        cases = [
            ("row\tGrowthRte\n" + good, line1 + "column 'GrowthRte' is no settings key"),
            ("row\tRandomSeed\n" + good, line1 + "column 'RandomSeed' cannot be set by the "
                                                  "table: the runner sets it"),
            ("row\tRealBPTime\n" + good, line1 + "column 'RealBPTime' cannot be set"),
            ("row\tsource.Nile.sise\n" + good, line1 + "column 'source.Nile.sise': a source has no "
                                                       "field 'sise'"),
            ("row\tsource.Nile\n" + good, line1 + "column 'source.Nile' must read "
                                                  "source.NAME.FIELD"),
            ("row\tVeg2FFile.scale\n" + good, line1 + "column 'Veg2FFile.scale': only the "
                                                      "carrying-capacity lists"),
            ("id\tGrowthRate\n" + good, line1 + "the first column must be 'row', not 'id'"),
            ("row\tGrowthRate\tGrowthRate\n1\t1\t2\n", line1 + "column 'GrowthRate' is given twice"),
            ("row\tGrowthRate\n" + good + "2\t0.3\t9\n", line3 + "3 values for the 2 columns"),
            ("row\tGrowthRate\n" + good + "1\t0.4\n", line3 + "row 1 is given twice (also line 2)"),
            ("row\tGrowthRate\n" + good + "0\t0.4\n", line3 + "the row number must be a whole "
                                                              "number from 1, not '0'"),
            ("row\tGrowthRate\n" + good + "2\t\n", line3 + "column 'GrowthRate' holds ''"),
            ("row\tGrowthRate\n" + good + "2\t0.3#x\n", line3 + "column 'GrowthRate' holds "
                                                                "'0.3#x': a value must be one word"),
            ("row\tsource.Egypt.size\n1\t5\n", "has no source 'Egypt' (sources: Levant, Nile, "
                                             "St.Petersburg)"),
            ("row\tsource.Nile.size\n1\t5\n2\t5.5\n", line3 + "column 'source.Nile.size' "
             "holds '5.5': the source field 'size' is a whole number"),
            ("row\tsource.Nile.latitude\n" + good + "2\tnorth\n", line3 + "column 'source.Nile."
             "latitude' holds 'north': the source field 'latitude' is a number"),
            ("row\tVeg2KFile.scale\n" + good + "2\t-1\n", line3 + "column 'Veg2KFile.scale' "
                                                                "holds '-1': a scale must be"),
            ("row\tsource.Nile.migration\n1\t0.5\n2\t1.5\n", line3 + "column 'source.Nile."
             "migration' holds '1.5', outside the valid range of source.Nile.migration, [0, 1]"),
            ("row\tsource.Nile.size\n1\t5\n2\t0\n", line3 + "column 'source.Nile.size' holds "
             "'0', outside the valid range of source.Nile.size, [1, inf) (whole numbers)"),
            ("row\tSampleFile\n1\t../elsewhere.sam\n", "SampleFile = '../elsewhere.sam' lies "
                                                       "outside the settings file's folder"),
            ("row\tGrowthRate\n999999000\t0.3\n", "would run with RandomSeed 1000000000"),
            ("row\tGrowthRate\n", "has a header and no row"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                status, output = self.lib("init", self.path("src/settings.txt"),
                                          self.table(text), "-o", self.path("runs"))
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)
                self.assertTrue(output.startswith("abc_lib.py: "), output)
                self.assertFalse(os.path.exists(self.path("runs")))

    def test_settings_keys_are_those_the_guide_documents(self):
        guide = read(os.path.join(ROOT, "docs", "user-guide.md"))
        section = guide[guide.index("## The settings file"):guide.index("## Input files")]
        documented = set()
        for line in section.split("\n"):
            if line.startswith("| `"):
                documented.update(re.findall(r"`([A-Za-z_0-9]+)`", line.split(" | ")[0]))
        self.assertEqual(abc_lib.SETTINGS_KEYS | set(abc_lib.OWN_KEYS), documented,
                         "SETTINGS_KEYS of tools/abc_lib.py must list the settings keys the "
                         "guide documents")

    def test_a_run_folder_keeps_its_settings_seed_and_table(self):
        table = self.table("row\tGrowthRate\n1\t0.3\n")
        settings = self.path("src/settings.txt")
        self.assertEqual(self.lib("init", settings, table, "-o", self.path("runs"))[0], 0)
        self.assertEqual(self.lib("init", settings, table, "-o", self.path("runs"))[0], 0)
        status, output = self.lib("init", settings, table, "-o", self.path("runs"), "-s", "5")
        self.assertEqual(status, 1)
        self.assertIn("with base seed 1000: resume it with the same settings and seed", output)
        status, output = self.lib("init", settings, self.table("row\tGrowthRate\n1\t0.4\n"),
                                  "-o", self.path("runs"))
        self.assertEqual(status, 1)
        self.assertIn("holds a run of another parameter table", output)


class GreatCircleTest(unittest.TestCase):
    def test_distances_on_the_sphere(self):
        try:
            import abc_plots
        except ImportError:
            self.skipTest("matplotlib is not installed")
        cases = [
            ((0, 0, 0, 1), 6371 * math.pi / 180),            # one degree of the equator
            ((0, 0, 90, 0), 6371 * math.pi / 2),             # equator to pole
            ((10, 20, -10, -160), 6371 * math.pi),           # antipodes
            ((33.51, 36.29, 33.51, 36.29), 0.0),
            # Paris to Madrid: 1053.8 km by the spherical law of cosines.
            ((48.86, 2.35, 40.42, -3.71), 6371 * math.acos(
                math.sin(math.radians(48.86)) * math.sin(math.radians(40.42))
                + math.cos(math.radians(48.86)) * math.cos(math.radians(40.42))
                * math.cos(math.radians(6.06)))),
        ]
        for points, expected in cases:
            with self.subTest(points=points):
                self.assertAlmostEqual(abc_plots.great_circle_km(*points), expected, delta=1e-3)  # 1 m


class RunAndCollectTest(Folder):
    def start(self, table_text):
        table = self.table(table_text)
        status, output = self.lib("init", self.path("src/settings.txt"), table, "-o",
                                  self.path("runs"))
        self.assertEqual(status, 0, output)

    def runs_logged(self, row):
        """How often the program ran row (seeds are 1000 + row), from calls.log
        written next to the run folder."""
        path = self.path("calls.log")
        lines = read(path).split() if os.path.exists(path) else []
        return lines.count(str(1000 + row))

    def statistics(self, row):
        return os.path.join(self.path("runs"), f"row_{row:06d}", "settings_samples_stats.tsv.gz")

    def test_finished_rows_are_not_run_again_and_a_rerun_repeats_the_files(self):
        self.start("row\tGrowthRate\n1\t0.1\n2\t0.2\n3\t0.3\n5\t0.5\n")
        self.assertEqual(self.lib("pending", self.path("runs"), "--ranges"), (0, "1-3,5\n"))
        for row in ("1", "2"):
            self.assertEqual(self.lib("run-row", self.path("runs"), row, "-b", self.program)[0], 0)
        self.assertEqual(self.lib("pending", self.path("runs")), (0, "3\n5\n"))
        with open(self.statistics(2), "rb") as kept:
            first = kept.read()
        status, output = self.lib("run-row", self.path("runs"), "2", "-b", self.program)
        self.assertEqual(status, 0)
        self.assertIn("row 2 is done already", output)
        self.assertEqual(self.runs_logged(2), 1)
        # --force builds the folder afresh and gives the same files.
        self.assertEqual(self.lib("run-row", self.path("runs"), "2", "-b", self.program,
                                  "--force")[0], 0)
        self.assertEqual(self.runs_logged(2), 2)
        with open(self.statistics(2), "rb") as kept:
            self.assertEqual(kept.read(), first)
        # A row stopped half way (no done file) is pending again.
        os.remove(self.path("runs", "row_000001", "done"))
        self.assertEqual(self.lib("pending", self.path("runs"), "--ranges"), (0, "1,3,5\n"))
        status, output = self.lib("run-row", self.path("runs"), "4", "-b", self.program)
        self.assertEqual(status, 1)
        self.assertIn("has no row 4 (rows 1 to 5)", output)

    def test_the_collector_lists_every_bad_row_and_collects_the_others(self):
        self.start("row\tGrowthRate\tMigrationRate\tVeg2KFile.scale\tsource.Nile.size\n"
                   "1\t0.1\t0.2\t2\t11\n2\t-1\t0.2\t1\t12\n3\t0.3\t0\t0.5\t13\n4\t0.4\t0.2\t1\t14\n"
                   "5\t0.5\t0.2\t1\t15\n6\t0.6\t9\t1\t16\n7\t0.7\t0.2\t1\t17\n8\t0.8\t0.2\t1\t18\n")
        for row in ("1", "2", "3", "5", "6", "7", "8"):
            self.lib("run-row", self.path("runs"), row, "-b", self.program)
        os.remove(self.statistics(5))
        with gzip.open(self.statistics(7), "rt") as text:
            header = text.read().split("\n")[0]
        with gzip.open(self.statistics(7), "wt") as text:
            text.write(header + "\n1\t0.7\n")
        # A row folder left with a done file and little else (two runners once
        # collided this way): the collector goes on.
        os.remove(self.path("runs", "row_000008", "settings.txt"))
        status, output = self.lib("collect", self.path("runs"))
        self.assertEqual(status, 1, output)
        self.assertIn("4 simulations", output)
        self.assertEqual(read(self.path("runs", "abc_table.tsv")),
                         "row\tGrowthRate\tMigrationRate\tVeg2KFile.scale\tsource.Nile.size\t"
                         "simulation\tpi_Near\tpi_Far\tk\tsize\tseed\n"
                         "1\t0.1\t0.2\t2\t11\t1\t0.1\t0.1\t200\t11\t1001\n"
                         "1\t0.1\t0.2\t2\t11\t2\t0.1\t0.1\t200\t11\t1001\n"
                         "3\t0.3\t0\t0.5\t13\t1\t0.3\tNA\t50\t13\t1003\n"
                         "3\t0.3\t0\t0.5\t13\t2\t0.3\tNA\t50\t13\t1003\n")
        self.assertEqual(read(self.path("runs", "abc_failed.tsv")),
                         "row\texit_status\treason\n"
                         "2\t1\tthe program failed: see console.txt\n"
                         "4\tnot_run\tno 'done' file: the row has not finished\n"
                         "5\t0\tno statistics file settings_samples_stats.tsv.gz\n"
                         "6\t0\tits statistics have columns that row 1's lack (pi_Other...)\n"
                         "7\t0\trow_000007/settings_samples_stats.tsv.gz: line 2 does not "
                         "have the 6 values of the header\n"
                         "8\t0\tits settings file is missing\n")
        self.assertIn("FATAL ERROR: bad growth", read(self.path("runs", "row_000002",
                                                                "console.txt")))
        self.assertEqual(read(self.path("runs", "row_000002", "done")), "1\n")
        # Resuming runs the rows whose files are missing or damaged; -f also
        # the failed one.
        self.assertEqual(self.lib("pending", self.path("runs")), (0, "4\n5\n7\n8\n"))
        self.assertEqual(self.lib("pending", self.path("runs"), "--retry-failed"),
                         (0, "2\n4\n5\n7\n8\n"))
        # The table's values are read as R's read.delim reads them: numbers or NA.
        for line in read(self.path("runs", "abc_table.tsv")).split("\n")[1:-1]:
            for value in line.split("\t"):
                self.assertTrue(value == "NA" or math.isfinite(float(value)), line)

    def test_slurm_tasks_run_their_rows_or_blocks_of_rows(self):
        self.start("row\tGrowthRate\n" + "".join(f"{r}\t0.{r}\n" for r in range(1, 8)))

        def task(number, out="runs", **variables):
            environment = dict(os.environ, SLURM_ARRAY_TASK_ID=str(number),
                               VASTRID2=self.program, VASTRID2_TOOLS=os.path.join(ROOT, "tools"),
                               **variables)
            return subprocess.run(["bash", os.path.join(ROOT, "tools", "abc_slurm.sh"),
                                   self.path("src/settings.txt"), self.path("table.tsv"),
                                   self.path(out)], env=environment, capture_output=True,
                                  text=True)

        self.assertEqual(task(2).returncode, 0)
        self.assertEqual([self.runs_logged(r) for r in range(1, 8)], [0, 1, 0, 0, 0, 0, 0])
        # Blocks of 3 rows from row 2 + 1: task 2 runs rows 6 to 8 (8 is not in the table).
        block = task(2, VASTRID2_ROWS_PER_TASK="3", VASTRID2_ROW_OFFSET="2")
        self.assertEqual(block.returncode, 0, block.stderr)
        self.assertEqual([self.runs_logged(r) for r in range(1, 8)], [0, 1, 0, 0, 0, 1, 1])
        # Task 1 of blocks of 3 from the start: rows 1 to 3, row 2 being done already.
        self.assertEqual(task(1, VASTRID2_ROWS_PER_TASK="3").returncode, 0)
        self.assertEqual([self.runs_logged(r) for r in range(1, 8)], [1, 1, 1, 0, 0, 1, 1])
        bad = task(1, VASTRID2_ROWS_PER_TASK="0")
        self.assertEqual(bad.returncode, 1)
        self.assertIn("VASTRID2_ROWS_PER_TASK must be 1 or more, not '0'", bad.stderr)
        self.assertIn("submit it as a job array", subprocess.run(
            ["bash", os.path.join(ROOT, "tools", "abc_slurm.sh")], capture_output=True,
            text=True, env={k: v for k, v in os.environ.items()
                            if k != "SLURM_ARRAY_TASK_ID"}).stderr)
        # A task of a run whose inputs fail the program's check runs nothing.
        self.table("row\tGrowthRate\n1\t-9\n2\t0.2\n")
        for _ in range(2):
            checked = task(2, out="checked")
            self.assertEqual(checked.returncode, 1)
            self.assertIn("ERROR: GrowthRate = -9 cannot make a run", checked.stderr)
            self.assertIn("the program's check of the settings of row 1", checked.stderr)
        self.assertFalse(os.path.exists(self.path("checked", "row_000002")))

    def test_the_local_runner_resumes_and_reruns_one_row(self):
        self.table("row\tGrowthRate\n1\t0.1\n2\t-1\n3\t0.3\n")
        command = ["bash", os.path.join(ROOT, "tools", "abc_run.sh"), "-j", "2", "-b",
                   self.program, "-o", self.path("runs"), self.path("src/settings.txt"),
                   self.path("table.tsv")]
        first = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(first.returncode, 1)
        self.assertIn("1 rows failed or did not finish", first.stderr)
        self.assertEqual([self.runs_logged(r) for r in (1, 2, 3)], [1, 0, 1])
        # Stopped half way: row 3 has no done file. Only row 3 runs again.
        os.remove(self.path("runs", "row_000003", "done"))
        again = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(again.returncode, 1)
        self.assertEqual([self.runs_logged(r) for r in (1, 2, 3)], [1, 0, 2])
        self.assertEqual(read(self.path("runs", "row_000003", "done")), "")
        self.assertEqual(read(self.path("runs", "abc_table.tsv")).count("\n"), 5)
        # -r ROW runs a done row again, alone.
        alone = subprocess.run(command[:2] + ["-r", "1"] + command[2:], capture_output=True,
                               text=True)
        self.assertEqual(alone.returncode, 0, alone.stderr)
        self.assertEqual([self.runs_logged(r) for r in (1, 2, 3)], [2, 0, 2])


class RunnerFaultsTest(Folder):
    """Faults started for real on the local runner and the replicate runner:
    signals and kill -9 by PID, a second runner, rows damaged by hand."""

    RUNNER = os.path.join(ROOT, "tools", "abc_run.sh")

    def runner(self, *options, table="table.tsv", out="runs"):
        return ["bash", self.RUNNER, "-b", self.program, "-o", self.path(out)] + \
            list(options) + [self.path("src/settings.txt"), self.path(table)]

    def wait_for(self, condition, what, seconds=20):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"waited {seconds} s for {what}")
            time.sleep(0.05)

    def running_rows(self, out="runs"):
        """PIDs of the simulations running in the folder's rows."""
        pids = []
        for name in sorted(os.listdir(self.path(out)) if os.path.isdir(self.path(out)) else []):
            path = self.path(out, name, "pid")
            if os.path.isfile(path) and read(path):
                pids.append(int(read(path)))
        return pids

    def alive(self, pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        # A zombie waiting for its parent counts as ended.
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"

    def slow_table(self):
        # Rows 1 and 2 sleep long enough to be stopped midway.
        self.table("row\tGrowthRate\tEndTime\n1\t0.1\t30000\n2\t0.2\t30000\n3\t0.3\t0\n")
        self.table("row\tGrowthRate\tEndTime\n1\t0.1\t0\n2\t0.2\t0\n3\t0.3\t0\n", "quick.tsv")

    def test_a_stop_signal_or_kill_9_ends_every_simulation_and_the_run_resumes(self):
        self.slow_table()
        # The same rows, never stopped: the table every resumed run must end with.
        subprocess.run(self.runner("-j", "2", table="quick.tsv", out="reference"),
                       capture_output=True, check=True)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=number.name):
                shutil.rmtree(self.path("runs"), ignore_errors=True)
                first = subprocess.Popen(self.runner("-j", "2"), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                self.wait_for(lambda: len(self.running_rows()) == 2, "two rows running")
                rows = self.running_rows()
                # A second runner on the folder is refused at once, naming the first.
                second = subprocess.run(self.runner("-j", "2"), capture_output=True,
                                        text=True, timeout=20)
                self.assertEqual(second.returncode, 1)
                self.assertIn(f"'{self.path('runs')}' is in use by the runner with PID "
                              f"{first.pid}", second.stderr)
                os.kill(first.pid, number)
                _, error = first.communicate(timeout=20)
                self.wait_for(lambda: not any(self.alive(pid) for pid in rows),
                              "the simulations to end")
                if number != signal.SIGKILL:
                    self.assertEqual(first.returncode, 128 + number)
                    self.assertIn(f"stopped by {number.name}", error)
                for row in (1, 2):
                    self.assertFalse(os.path.exists(self.path("runs", f"row_00000{row}",
                                                              "done")))
                # Resumed (the rows now quick, as a table rewritten is refused:
                # the run's own copy is changed the way a user never would).
                shutil.copy(self.path("quick.tsv"), self.path("runs", "parameters.tsv"))
                resumed = subprocess.run(self.runner("-j", "2", table="quick.tsv"),
                                         capture_output=True, text=True, timeout=60)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                if number == signal.SIGKILL:
                    self.assertIn(f"the runner with PID {first.pid} ended without releasing",
                                  resumed.stderr)
                self.assertEqual(read(self.path("runs", "abc_table.tsv")),
                                 read(self.path("reference", "abc_table.tsv")))

    def test_a_cancelled_array_task_stops_its_row_and_shares_the_folder_with_no_runner(self):
        self.slow_table()
        environment = dict(os.environ, SLURM_ARRAY_TASK_ID="1", VASTRID2=self.program,
                           VASTRID2_TOOLS=os.path.join(ROOT, "tools"))
        task = subprocess.Popen(["bash", os.path.join(ROOT, "tools", "abc_slurm.sh"),
                                 self.path("src/settings.txt"), self.path("table.tsv"),
                                 self.path("runs")], env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.wait_for(lambda: len(self.running_rows()) == 1, "the task's row running")
        rows = self.running_rows()
        local = subprocess.run(self.runner(), capture_output=True, text=True, timeout=20)
        self.assertEqual(local.returncode, 1)
        self.assertIn("is in use by the tasks of a job array", local.stderr)
        task.terminate()  # what scancel sends
        task.communicate(timeout=20)
        self.assertEqual(task.returncode, 128 + signal.SIGTERM)
        self.wait_for(lambda: not any(self.alive(pid) for pid in rows), "the row to end")
        self.assertEqual(self.lib("pending", self.path("runs"))[1], "1\n2\n3\n")

    def test_rows_damaged_by_hand_run_again_and_no_others(self):
        self.table("row\tGrowthRate\n" + "".join(f"{r}\t0.{r}\n" for r in range(1, 8))
                   + "8\t-1\n")
        self.assertEqual(subprocess.run(self.runner("-j", "2"), capture_output=True).returncode, 1)
        table = read(self.path("runs", "abc_table.tsv"))
        calls = read(self.path("calls.log"))
        runs = self.path("runs")
        # Row 1 emptied, row 2's statistics cut short, row 3 without its done
        # file, row 4 left holding only done (two runners once collided so),
        # row 5 replaced by a folder the runner did not make.
        for name in os.listdir(os.path.join(runs, "row_000001")):
            os.remove(os.path.join(runs, "row_000001", name))
        statistics = os.path.join(runs, "row_000002", "settings_samples_stats.tsv.gz")
        with open(statistics, "rb") as whole:
            content = whole.read()
        with open(statistics, "wb") as cut:
            cut.write(content[:len(content) // 2])
        os.remove(os.path.join(runs, "row_000003", "done"))
        for name in os.listdir(os.path.join(runs, "row_000004")):
            if name != "done":
                os.remove(os.path.join(runs, "row_000004", name))
        shutil.rmtree(os.path.join(runs, "row_000005"))
        write(os.path.join(runs, "row_000005", "notes.txt"), "mine\n")
        collected = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "abc_lib.py"),
                                    "collect", runs], capture_output=True, text=True)
        self.assertEqual(collected.returncode, 1)
        failed = read(os.path.join(runs, "abc_failed.tsv"))
        self.assertEqual([line.split("\t")[0] for line in failed.split("\n")[1:-1]],
                         ["1", "2", "3", "4", "5", "8"])
        self.assertIn("row_000002/settings_samples_stats.tsv.gz: Compressed file ended", failed)
        resumed = subprocess.run(self.runner("-j", "2"), capture_output=True, text=True)
        self.assertEqual(resumed.returncode, 1, resumed.stderr)
        self.assertEqual(sorted(read(self.path("calls.log"))[len(calls):].split()),
                         ["1001", "1002", "1003", "1004", "1005"])
        self.assertEqual(read(os.path.join(runs, "abc_table.tsv")), table)
        # A second resume runs nothing; -f the failed row; -r any row again.
        calls = read(self.path("calls.log"))
        subprocess.run(self.runner(), capture_output=True)
        self.assertEqual(read(self.path("calls.log")), calls)
        self.assertIn("FATAL ERROR: bad growth", read(os.path.join(runs, "row_000008",
                                                                   "console.txt")))
        write(os.path.join(runs, "row_000008", "console.txt"), "")
        subprocess.run(self.runner("-f"), capture_output=True)
        self.assertIn("FATAL ERROR", read(os.path.join(runs, "row_000008", "console.txt")))
        shutil.rmtree(os.path.join(runs, "row_000006"))
        write(os.path.join(runs, "row_000006", "x", "y"), "")
        self.assertEqual(subprocess.run(self.runner("-r", "6"), capture_output=True).returncode, 0)
        self.assertEqual(read(os.path.join(runs, "abc_table.tsv")), table)

    def test_the_program_checks_the_inputs_before_the_first_row(self):
        self.table("row\tGrowthRate\n1\t-9\n2\t0.2\n")
        result = subprocess.run(self.runner(), capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.count("ERROR: GrowthRate = -9 cannot make a run"), 1)
        self.assertIn("the program's check of the settings of row 1 (the table's first row) "
                      "failed (exit status 1): no row was started", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("runs"))),
                         [".vastrid2_abc", ".vastrid2_lock", "parameters.tsv"])
        # Every value of the table against the ranges the program gives.
        self.table("row\tMigrationRate\n1\t0.5\n2\t1.5\n")
        environment = dict(os.environ, FAKE_KEY_RANGES="1")
        result = subprocess.run(self.runner(out="ranges"), capture_output=True, text=True,
                                env=environment)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"'{self.path('table.tsv')}', line 3: column 'MigrationRate' holds '1.5', "
                      f"outside the valid range of MigrationRate, [0, 1]", result.stderr)
        self.assertFalse(os.path.exists(self.path("ranges", "row_000001")))

    def test_a_row_keeps_its_settings_log_statistics_and_status_unless_all_are_kept(self):
        self.table("row\tGrowthRate\tVeg2KFile.scale\n1\t0.1\t2\n2\t-1\t1\n")
        subprocess.run(self.runner("-z"), capture_output=True)
        self.assertEqual(sorted(os.listdir(self.path("runs", "row_000001"))),
                         [".vastrid2_abc_row", "done", "settings.txt",
                          "settings_samples_stats.tsv.gz", "vastrid2.log.gz"])
        self.assertEqual(sorted(os.listdir(self.path("runs", "row_000002"))),
                         [".vastrid2_abc_row", "console.txt", "done", "settings.txt"])
        with gzip.open(self.path("runs", "row_000001", "vastrid2.log.gz"), "rt") as log:
            self.assertEqual(log.read(), "log of seed 1001\n")
        with gzip.open(self.path("runs", "abc_table.tsv.gz"), "rt") as copy:
            self.assertEqual(copy.read(), read(self.path("runs", "abc_table.tsv")))
        table = read(self.path("runs", "abc_table.tsv"))
        # The program never writes the project files when it can leave them out.
        self.assertNotIn("WriteProjectFiles", read(self.path("runs", "row_000001",
                                                             "settings.txt")))
        os.environ["FAKE_KEY_RANGES"] = "1"
        self.addCleanup(os.environ.pop, "FAKE_KEY_RANGES")
        subprocess.run(self.runner("-r", "1"), capture_output=True)
        self.assertIn("\nWriteProjectFiles=0\n", read(self.path("runs", "row_000001",
                                                                "settings.txt")))
        # -k keeps every file, and the table is the same.
        subprocess.run(self.runner("-k", out="all"), capture_output=True)
        kept = set(os.listdir(self.path("all", "row_000001")))
        self.assertTrue({"GeneticsOutput", "k.txt", "population.txt", "console.txt",
                         "vastrid2.log", "exit_status", "done"} <= kept, kept)
        self.assertTrue(os.path.isfile(self.path("all", "row_000001", "GeneticsOutput",
                                                 "settings_samples_1.qdx")))
        self.assertNotIn("WriteProjectFiles", read(self.path("all", "row_000001",
                                                             "settings.txt")))
        self.assertEqual(read(self.path("all", "abc_table.tsv")), table)

    def test_the_replicate_runner_is_locked_stops_its_simulations_and_resumes(self):
        write(self.path("src", "slow.txt"), SETTINGS + "EndTime=30000\n")
        command = ["bash", os.path.join(ROOT, "tools", "run_replicates.sh"), "-j", "2", "-b",
                   self.program, "-o", self.path("reps"), self.path("src", "slow.txt"), "3"]
        first = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        self.wait_for(lambda: os.path.isdir(self.path("reps")) and
                      len(self.running_rows("reps")) == 2, "two replicates running")
        pids = self.running_rows("reps")
        second = subprocess.run(command, capture_output=True, text=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn(f"'{self.path('reps')}' is in use by the runner with PID", second.stderr)
        first.terminate()
        _, error = first.communicate(timeout=20)
        self.assertEqual(first.returncode, 128 + signal.SIGTERM, error)
        self.wait_for(lambda: not any(self.alive(pid) for pid in pids), "the replicates to end")
        self.assertFalse(os.path.exists(self.path("reps", "rep_001", "done")))
        # Resumed with quick settings: every replicate runs, once.
        write(self.path("src", "slow.txt"), SETTINGS)
        resumed = subprocess.run(command, capture_output=True, text=True, timeout=60)
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        self.assertEqual(sorted(read(self.path("calls.log")).split()), ["1001", "1002", "1003"])
        again = subprocess.run(command, capture_output=True, text=True, timeout=60)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(sorted(read(self.path("calls.log")).split()), ["1001", "1002", "1003"])
        self.assertEqual(again.stdout, resumed.stdout)


if __name__ == "__main__":
    unittest.main()
