"""Tests of the inference tools: tools/abc_inference.py (rejection and
local-linear ABC, coverage, information, predictive check), and the command
lines of tools/abc_posterior.py and tools/abc_check.py.

Skipped where Debian's python3-numpy or python3-matplotlib is missing (CI
installs them).
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
try:
    import numpy as np
    import matplotlib  # noqa: F401
    import abc_inference
    HAVE_NUMPY = True
except ImportError:
    HAVE_NUMPY = False

POSTERIOR = os.path.join(ROOT, "tools", "abc_posterior.py")
CHECK = os.path.join(ROOT, "tools", "abc_check.py")


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def read_start(path):
    with open(path, "rb") as data:
        return data.read(4)


def text(value):
    """Whole numbers plainly (as the sampler writes them), reals to the last bit."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def table_text(parameters, statistics, theta, values):
    """A collected table as the runners' collector writes it."""
    lines = ["\t".join(["row"] + parameters + ["simulation"] + statistics)]
    for i, (t, s) in enumerate(zip(theta, values), start=1):
        lines.append("\t".join([str(i)] + [text(v) for v in t] + ["1"]
                               + ["NA" if v != v else repr(float(v)) for v in s]))
    return "\n".join(lines) + "\n"


# A growth rate seen through a noisy mean (statistic xbar, sd 0.5), and a
# migration rate no statistic tells anything of (z is pure noise).
PRIORS = "seed 5\nGrowthRate uniform 0 10\nMigrationRate loguniform 0.1 10\n"


def linear_model(count, seed):
    rng = np.random.default_rng(seed)
    growth = rng.uniform(0, 10, count)
    migration = np.exp(rng.uniform(math.log(0.1), math.log(10), count))
    xbar = rng.normal(growth, 0.5)
    z = rng.normal(0, 1, count)
    return np.column_stack([growth, migration]), np.column_stack([xbar, z])


@unittest.skipUnless(HAVE_NUMPY, "python3-numpy and python3-matplotlib are not installed")
class PosteriorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="abc_inference_test_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_conjugate_normal_mean_gives_the_exact_posterior(self):
        # theta ~ N(0, 1); ten observations N(theta, 1), summarised by their mean
        # xbar ~ N(theta, 1/10). The posterior given xbar is N(10 xbar / 11, 1/11).
        rng = np.random.default_rng(20261214)
        n = 50000
        theta = rng.normal(0, 1, n)
        xbar = rng.normal(theta, math.sqrt(0.1))
        observed = 0.8
        exact_mean, exact_sd = 10 * observed / 11, math.sqrt(1 / 11)
        scale = abc_inference.median_absolute_deviation(xbar)
        cases = [("rejection", 0.01), ("local-linear", 0.01), ("local-linear", 0.3)]
        for method, tolerance in cases:
            with self.subTest(method=method, tolerance=tolerance):
                result = abc_inference.abc(theta[:, None], (xbar / scale)[:, None],
                                           np.array([observed / scale]), tolerance,
                                           np.array([method == "local-linear"]))
                if method == "rejection":
                    values, weights = result.rejection[:, 0], np.ones(len(result.accepted))
                else:
                    values, weights = result.adjusted[:, 0], result.weights
                self.assertEqual(len(values), math.ceil(tolerance * n))
                size = abc_inference.effective_size(weights)
                mean = abc_inference.weighted_mean(values, weights)
                sd = math.sqrt(abc_inference.weighted_mean((values - mean) ** 2, weights))
                # Monte Carlo error of a sample of `size` draws: 4 standard errors
                # (two-sided p = 6e-5, 6 comparisons). The tolerance's own bias at
                # 1 % (a window of about 0.02 in xbar) is under 0.1 % of the sd.
                self.assertLess(abs(mean - exact_mean), 4 * exact_sd / math.sqrt(size))
                self.assertLess(abs(sd / exact_sd - 1), 4 / math.sqrt(2 * size))
        # At 30 % the rejection sample alone is a third wider: the adjustment did the work.
        wide = abc_inference.abc(theta[:, None], (xbar / scale)[:, None],
                                 np.array([observed / scale]), 0.3, np.array([False]))
        self.assertGreater(np.std(wide.rejection[:, 0]), 1.2 * exact_sd)

    def test_adjustment_matches_hand_worked_numbers(self):
        # s = 0..4 (MAD 1) and the same times 10 (MAD 10) scale to the same
        # column; the constant column is left out. Observed 1.5: scaled
        # distances sqrt(2) x (0.5, 0.5, 1.5, 1.5, 2.5) for rows 2, 3, 1, 4, 5,
        # h = the largest, weights 1 - (d/h)^2 = 0.96, 0.96, 0.64, 0.64, 0.
        # Weighted least squares of theta = (1, 3, 2, 5, 9) on s - 1.5: the
        # weighted mean of s - 1.5 is 0, slope sum w x theta / sum w x^2 = 3.36 /
        # 3.36 = 1, intercept 8.64 / 3.2 = 2.7; adjusted theta - (s - 1.5).
        write(self.path("table.tsv"), table_text(
            ["GrowthRate"], ["s", "s10", "flat"], [[1], [3], [2], [5], [9]],
            [[0, 0, 7], [1, 10, 7], [2, 20, 7], [3, 30, 7], [4, 40, 7]]))
        write(self.path("observed.tsv"), "simulation\ts\ts10\tflat\n1\t1.5\t15\t7\n")
        write(self.path("priors.txt"), "GrowthRate fixed 1\n")
        inference = abc_inference.Inference(self.path("table.tsv"), self.path("priors.txt"),
                                             observed_path=self.path("observed.tsv"))
        self.assertEqual(inference.selection.names, ["s", "s10"])
        self.assertIn("flat", inference.selection.notes[0])
        inference.adjust[:] = True
        result = inference.posterior(1.0)
        self.assertEqual(list(result.accepted), [1, 2, 0, 3, 4])
        np.testing.assert_allclose(result.weights, [0.96, 0.96, 0.64, 0.64, 0], atol=1e-12)
        np.testing.assert_allclose(result.coefficients[:, 0], [2.7, 0.5, 0.5], atol=1e-12)
        np.testing.assert_allclose(result.adjusted[:, 0], [3.5, 1.5, 2.5, 3.5, 6.5],
                                   atol=1e-12)
        self.assertAlmostEqual(abc_inference.weighted_mean(result.adjusted[:, 0],
                                                           result.weights), 2.7, places=12)
        # Sorted: 1.5 (0.96), 2.5 (0.64), 3.5 (0.96), 3.5 (0.64); 6.5 weighs 0. The
        # midpoints of the weight shares lie at 0.15, 0.4, 0.65, 0.9: the median is
        # 2.5 + (0.5 - 0.4) / 0.25 = 2.9, and beyond 0.9 the largest value, 3.5.
        np.testing.assert_allclose(abc_inference.weighted_quantiles(
            result.adjusted[:, 0], result.weights, [0.1, 0.5, 0.95]), [1.5, 2.9, 3.5],
            atol=1e-12)

    def test_transforms_keep_values_inside_the_prior(self):
        write(self.path("priors.txt"), "a uniform 2 4\nb loguniform 0.01 100\n"
                                       "c intuniform 1 3\n")
        transforms = abc_inference.transforms_for(["a", "b", "c"], self.path("priors.txt"))
        for transform, values in zip(transforms, ([2, 2.5, 4], [0.01, 1, 100], [1, 2, 3])):
            with self.subTest(parameter=transform.name):
                values = np.array(values, dtype=float)
                there = transform.forward(values)
                self.assertTrue(np.all(np.isfinite(there)))
                np.testing.assert_allclose(transform.backward(there), values, rtol=1e-6)
                outside = transform.backward(np.array([-1e3, 1e3]))
                self.assertTrue(transform.low <= outside[0] <= outside[1] <= transform.high)
        self.assertEqual(transforms[1].width(0.1, 10), 0.5)
        self.assertEqual(transforms[2].final(np.array([0.4, 2.6, 9.0])), [1, 3, 3])

    def test_coverage_of_an_informative_and_an_uninformative_parameter(self):
        theta, values = linear_model(4000, 7)
        write(self.path("table.tsv"), table_text(["GrowthRate", "MigrationRate"],
                                                 ["xbar", "z"], theta, values))
        write(self.path("priors.txt"), PRIORS)
        inference = abc_inference.Inference(self.path("table.tsv"), self.path("priors.txt"))
        count = 300
        _, truth, results = abc_inference.coverage(inference, 0.05, count, 3)
        rows = abc_inference.coverage_rows(inference, truth, results)
        for name, cover50, cover90, width50, width90, held in rows:
            with self.subTest(parameter=name):
                self.assertEqual(held, count)
                # A right posterior covers the truth with its level; the share of
                # 300 held-out truths has sd sqrt(p(1-p)/300): 3.5 sd, p = 5e-4.
                for cover, level in ((cover50, 0.5), (cover90, 0.9)):
                    self.assertLess(abs(cover - level),
                                    3.5 * math.sqrt(level * (1 - level) / count))
        growth, migration = rows
        # xbar pins the growth rate to about +-0.8 in 10; z says nothing of migration,
        # whose intervals are then those of the prior (0.9 of its width on a log axis).
        self.assertLess(growth[4], 0.25)
        self.assertGreater(migration[4], 0.8)
        self.assertLess(migration[4], 0.97)

    def test_command_lines_from_table_to_predictive_check(self):
        theta, values = linear_model(3000, 11)
        # EndTime, fixed, is written back as the table gives it: a whole number.
        theta = np.column_stack([theta, np.full(len(theta), 400)])
        write(self.path("table.tsv"), table_text(["GrowthRate", "MigrationRate", "EndTime"],
                                                 ["xbar_all", "z_all"], theta, values))
        write(self.path("priors.txt"), PRIORS + "EndTime fixed 400\n")
        write(self.path("observed.tsv"), "simulation\txbar_all\tz_all\n1\t4\t0\n")
        prefix = self.path("post")
        run = subprocess.run(["/usr/bin/python3", POSTERIOR, self.path("table.tsv"),
                              self.path("observed.tsv"), self.path("priors.txt"), "-t", "0.1",
                              "-o", prefix], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        header, rows = abc_inference.read_tsv(prefix + "_summary.tsv", "summary")
        summary = {(r[0][0], r[0][1]): dict(zip(header, r[0])) for r in rows}
        growth = summary[("GrowthRate", "loclinear")]
        self.assertLess(abs(float(growth["median"]) - 4), 0.2)
        self.assertEqual(growth["prior_low"], "0.0")
        self.assertEqual(read_start(prefix + "_posterior.png"), b"\x89PNG")
        header, rows = abc_inference.read_tsv(prefix + "_sample.tsv", "sample")
        self.assertEqual(header, ["row", "simulation", "distance", "weight", "GrowthRate",
                                  "MigrationRate", "EndTime"])
        self.assertEqual(len(rows), 300)
        self.assertEqual({fields[6] for fields, _ in rows}, {"400"})

        # The predictive table is one the runners take.
        run = subprocess.run(["/usr/bin/python3", CHECK, "predictive-table", prefix
                              + "_sample.tsv", "50", "-o", self.path("predictive.tsv")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        import abc_lib
        header, table = abc_lib.read_table(self.path("predictive.tsv"))
        self.assertEqual(len(table), 50)
        self.assertEqual({values[2] for _, values, _ in table}, {"400"})
        for name in header[1:]:
            abc_lib.parse_column(name, self.path("predictive.tsv"), None)

        # Its runs: xbar_all 1..9 (observed 4: 3 below, 1 tie -> 3.5/9), z_all 0.
        write(self.path("runs.tsv"), table_text(
            ["GrowthRate"], ["xbar_all", "z_all", "other"], [[1]] * 9,
            [[v, 0, math.nan] for v in range(1, 10)]))
        write(self.path("observed2.tsv"), "simulation\txbar_all\tz_all\tother\n1\t4\t0\tNA\n")
        run = subprocess.run(["/usr/bin/python3", CHECK, "predictive", self.path("runs.tsv"),
                              self.path("observed2.tsv"), "-o", prefix],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        header, rows = abc_inference.read_tsv(prefix + "_predictive.tsv", "predictive")
        shares = {fields[0]: fields[5] for fields, _ in rows}
        self.assertEqual(shares, {"xbar_all": repr(3.5 / 9), "z_all": "0.5", "other": "NA"})
        self.assertEqual(read_start(prefix + "_predictive.png"), b"\x89PNG")

        # The statistic that informs the growth rate ranks first.
        run = subprocess.run(["/usr/bin/python3", CHECK, "information", self.path("table.tsv"),
                              self.path("priors.txt"), "-o", prefix],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        _, lines = abc_inference.read_tsv(prefix + "_information.tsv", "ranking")
        self.assertEqual([fields[0] for fields, _ in lines], ["xbar_all", "z_all"])
        self.assertGreater(float(lines[0][0][2]), 0.8)  # GrowthRate (its logit) on xbar_all
        self.assertLess(float(lines[1][0][3]), 0.05)  # MigrationRate on z_all
        _, lines = abc_inference.read_tsv(prefix + "_information_overall.tsv", "overall")
        self.assertEqual([fields[0] for fields, _ in lines],
                         ["GrowthRate", "MigrationRate", "EndTime"])
        self.assertLess(float(lines[1][0][1]), 0.05)
        self.assertEqual(lines[2][0][1:], ["NA", "NA"])  # a fixed parameter

    def test_pictures_follow_the_print_rules(self):
        # 14 parameters: two pages of at most twelve panels; every axis labelled
        # with a unit, ticks of 9 pt or more, log axes for log-uniform priors.
        import abc_pictures
        names = [f"p{k}" for k in range(14)]
        write(self.path("priors.txt"), "".join(
            f"{name} {'loguniform' if k % 2 else 'uniform'} 1 100\n"
            for k, name in enumerate(names)))
        transforms = abc_inference.transforms_for(names, self.path("priors.txt"))
        sample = np.random.default_rng(1).uniform(1, 100, (50, 14))
        figures = []
        original = abc_pictures.save
        abc_pictures.save = lambda figure, path, *rest, **named: (
            figures.append((path, [axis for axis in figure.axes if axis.get_visible()])),
            original(figure, path, *rest, **named))[1]
        try:
            written = abc_pictures.posterior_pictures(
                self.path("post"), transforms, sample, sample, sample, np.ones(50),
                {"p0": "km"})
        finally:
            abc_pictures.save = original
        self.assertEqual(written, [self.path("post_posterior.png"),
                                   self.path("post_posterior_2.png")])
        self.assertEqual([len(axes) for _, axes in figures], [12, 2])
        for k, axis in enumerate(axis for _, axes in figures for axis in axes):
            with self.subTest(panel=k):
                for label in (axis.get_xlabel(), axis.get_ylabel()):
                    self.assertRegex(label, r"\(.+\)$")
                self.assertEqual(axis.get_xscale(), "log" if k % 2 else "linear")
                for tick in axis.get_xticklabels() + axis.get_yticklabels():
                    self.assertGreaterEqual(tick.get_fontsize(), 9)
        self.assertEqual(figures[0][1][0].get_xlabel(), "p0 (km)")

    def test_bad_input_names_the_file_and_line(self):
        theta, values = linear_model(40, 1)
        text = table_text(["GrowthRate", "MigrationRate"], ["xbar", "z"], theta, values)
        lines = text.split("\n")
        write(self.path("table.tsv"), text)
        write(self.path("bad_value.tsv"), "\n".join(lines[:2] + [lines[2].rsplit("\t", 1)[0]
                                                                + "\tx"] + lines[3:]))
        write(self.path("priors.txt"), PRIORS)
        write(self.path("priors_short.txt"), "GrowthRate uniform 0 10\n")
        write(self.path("priors_bad.txt"), "GrowthRate uniform 0 10\nMigrationRate uniform 1\n")
        write(self.path("priors_narrow.txt"), "GrowthRate uniform 0 10\n"
                                              "MigrationRate loguniform 0.1 1\n")
        write(self.path("observed.tsv"), "simulation\txbar\tz\n1\t4\t0\n")
        write(self.path("observed_short.tsv"), "simulation\txbar\n1\t4\n")
        write(self.path("observed_two.tsv"), "simulation\txbar\tz\n1\t4\t0\n2\t4\t0\n")
        table, observed, priors = (self.path(n) for n in ("table.tsv", "observed.tsv",
                                                           "priors.txt"))
        cases = [
            ([self.path("bad_value.tsv"), observed, priors, "-t", "0.5"],
             "bad_value.tsv', line 3: column 'z' holds 'x'"),
            ([table, self.path("observed_short.tsv"), priors, "-t", "0.5"],
             "observed_short.tsv', line 1: no column 'z'"),
            ([table, self.path("observed_two.tsv"), priors, "-t", "0.5"], "hold 2 rows"),
            ([table, observed, self.path("priors_short.txt"), "-t", "0.5"],
             "names no 'MigrationRate'"),
            ([table, observed, self.path("priors_bad.txt"), "-t", "0.5"],
             "priors_bad.txt', line 2: 'MigrationRate': write"),
            ([table, observed, self.path("priors_narrow.txt"), "-t", "0.5"],
             "table.tsv', line 2: MigrationRate = 1.91715 lies outside its prior"),
            ([table, observed, priors, "-t", "0"], "above 0 and at most 1, not '0'"),
            ([table, observed, priors, "-t", "0.05"], "too few to regress"),
            ([table, observed, priors, "-t", "0.5", "--statistics", "("],
             "no regular expression"),
        ]
        for arguments, message in cases:
            with self.subTest(message=message):
                run = subprocess.run(["/usr/bin/python3", POSTERIOR] + arguments
                                     + ["-o", self.path("out")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(message, run.stderr)
                self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("out")])
        # A statistic left out by --statistics may be missing from the observed file.
        run = subprocess.run(["/usr/bin/python3", POSTERIOR, table, self.path("observed_short.tsv"),
                              priors, "-t", "0.5", "--statistics", "^xbar$", "-o",
                              self.path("short")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        run = subprocess.run(["/usr/bin/python3", CHECK, "predictive-table", table, "5", "-o",
                              self.path("out.tsv")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("table.tsv', line 1: a posterior sample starts with", run.stderr)


if __name__ == "__main__":
    unittest.main()
