#!/usr/bin/python3
"""The inference from a collected table: the logic shared by
tools/abc_posterior.py and tools/abc_check.py (the pictures are in
tools/abc_pictures.py).

Rejection ABC with a local-linear regression adjustment (Beaumont, Zhang &
Balding 2002, Genetics 162:2025-2035):
- each statistic is divided by its median absolute deviation over the
  reference table, so that no statistic outweighs the others by its unit;
- the simulations nearest to the observed statistics in Euclidean distance are
  accepted: the share `tolerance` of the table, h the largest accepted distance;
- each accepted simulation i weighs w_i = 1 - (d_i / h)^2 (Epanechnikov);
- the transformed parameters are regressed on the statistics by weighted least
  squares, theta_i = alpha + (s_i - s_obs) beta + e_i, and each accepted value
  is moved to theta_i - (s_i - s_obs) beta.
Parameters are transformed inside their prior bounds first (the logit of the
position within [LOW, HIGH], for a log-uniform prior of the logarithm), so
that the adjusted values never leave the prior's range.

Needs Debian's python3-numpy.
"""
import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_lib  # noqa: E402

InputError = abc_lib.InputError
# Keeps the logit finite for a value drawn exactly at a bound.
EDGE = 1e-9


# --- Tables -------------------------------------------------------------------

def read_tsv(path, what):
    """Header and rows (list of fields, line number) of a tab-separated file."""
    lines = abc_lib.read_lines(path, what)
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or not lines[0].strip():
        raise InputError(f"{what} '{path}' is empty: it needs a header line")
    header = lines[0].rstrip("\r").split("\t")
    seen = {}
    for name in header:
        if name in seen:
            raise InputError(f"{abc_lib.where(path, 1)}: column '{name}' is given twice")
        seen[name] = True
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.rstrip("\r").split("\t")
        if len(fields) != len(header):
            raise InputError(f"{abc_lib.where(path, number)}: {len(fields)} values for the "
                             f"{len(header)} columns of the header")
        rows.append((fields, number))
    if not rows:
        raise InputError(f"{what} '{path}' has a header and no row")
    return header, rows


def to_number(text, path, line, column):
    if text == "NA":
        return math.nan
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise InputError(f"{abc_lib.where(path, line)}: column '{column}' holds '{text}': a "
                         f"number or NA is due")
    return value


def numbers(fields, path, line, names):
    """The fields as floats (NA as NaN); an InputError names the first bad one."""
    try:
        values = [math.nan if text == "NA" else float(text) for text in fields]
        if all(math.isfinite(v) or text == "NA" for v, text in zip(values, fields)):
            return values
    except ValueError:
        pass
    return [to_number(text, path, line, name) for text, name in zip(fields, names)]


class Reference:
    """The collected table: parameters (columns before 'simulation') and
    statistics. Read line by line: only the numbers are kept."""

    def __init__(self, path):
        what = "the collected table"
        try:
            text = open(path, encoding="utf-8")
        except OSError as error:
            raise InputError(f"cannot read {what} '{path}': {error}")
        with text:
            try:
                self._read(text, path)
            except UnicodeDecodeError as error:
                raise InputError(f"cannot read {what} '{path}': {error}")

    def _read(self, text, path):
        header = text.readline().rstrip("\r\n").split("\t")
        if "simulation" not in header or header[0] != "row":
            raise InputError(f"{abc_lib.where(path, 1)}: a collected table starts with 'row' "
                             f"and the parameters, then 'simulation' and the statistics "
                             f"(abc_lib.py collect writes it)")
        if len(set(header)) != len(header):
            twice = next(name for name in header if header.count(name) > 1)
            raise InputError(f"{abc_lib.where(path, 1)}: column '{twice}' is given twice")
        split = header.index("simulation")
        self.path = path
        self.parameters = header[1:split]
        self.statistics = header[split + 1:]
        if not self.parameters:
            raise InputError(f"{abc_lib.where(path, 1)}: no parameter column before 'simulation'")
        if not self.statistics:
            raise InputError(f"{abc_lib.where(path, 1)}: no statistic after 'simulation'")
        # The parameters' texts too: a value that is not adjusted is written back as given.
        self.rows, self.simulations, self.texts, lines, theta, values = [], [], [], [], [], []
        for number, line in enumerate(text, start=2):
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != len(header):
                raise InputError(f"{abc_lib.where(path, number)}: {len(fields)} values for the "
                                 f"{len(header)} columns of the header")
            self.rows.append(fields[0])
            self.simulations.append(fields[split])
            self.texts.append(fields[1:split])
            lines.append(number)
            parameters = numbers(fields[1:split], path, number, self.parameters)
            for value, name in zip(parameters, self.parameters):
                if math.isnan(value):
                    raise InputError(f"{abc_lib.where(path, number)}: parameter '{name}' "
                                     f"holds NA")
            theta.append(parameters)
            values.append(np.array(numbers(fields[split + 1:], path, number, self.statistics)))
        if not values:
            raise InputError(f"the collected table '{path}' has a header and no row")
        self.lines = np.array(lines)
        self.theta = np.array(theta, dtype=float)
        self.values = np.vstack(values)


def read_observed(path, statistics, required=None):
    """The observed values of the given statistics: the file's one row of a
    table with the statistics' names in its header (as vastrid2 --stats writes).
    A statistic of `required` (default all) must be there; others it lacks are NA."""
    header, rows = read_tsv(path, "the observed statistics")
    if len(rows) != 1:
        raise InputError(f"the observed statistics '{path}' hold {len(rows)} rows: one is due")
    fields, number = rows[0]
    position = {name: index for index, name in enumerate(header)}
    missing = [name for name in (statistics if required is None else required)
               if name not in position]
    if missing:
        raise InputError(f"{abc_lib.where(path, 1)}: no column '{missing[0]}' ({len(missing)} "
                         f"statistics used are missing): the observed statistics must come "
                         f"from the same settings as the simulations")
    return np.array([to_number(fields[position[name]], path, number, name)
                     if name in position else math.nan for name in statistics])


def matching(statistics, pattern):
    """The statistics whose names match a regular expression (all without one)."""
    if not pattern:
        return list(statistics)
    try:
        expression = re.compile(pattern)
    except re.error as error:
        raise InputError(f"--statistics '{pattern}' is no regular expression: {error}")
    return [name for name in statistics if expression.search(name)]


def format_number(value):
    """Shortest text that reads back to the same double; whole numbers plainly."""
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if math.isnan(value):
        return "NA"
    return repr(float(value))


# --- Priors and transforms ----------------------------------------------------

class Transform:
    """Maps a parameter inside its prior bounds to the whole real line and back."""

    def __init__(self, name, prior):
        self.name, self.prior = name, prior
        self.kind = prior.kind if prior is not None else "none"
        self.logarithmic = self.kind == "loguniform"
        self.adjusted = self.kind in ("uniform", "loguniform", "intuniform", "none")
        if self.kind in ("uniform", "loguniform"):
            self.low, self.high = prior.arguments
        elif self.kind == "intuniform":
            # Whole numbers: each owns the unit interval around it.
            self.low, self.high = prior.arguments[0] - 0.5, prior.arguments[1] + 0.5
        elif self.kind in ("fixed", "choice"):
            numbers = [float(v) for v in prior.arguments if abc_lib.is_real_text(str(v))]
            self.low = min(numbers) if numbers else math.nan
            self.high = max(numbers) if numbers else math.nan
        else:
            self.low = self.high = math.nan

    def _scale(self, x):
        return np.log(x) if self.logarithmic else np.asarray(x, dtype=float)

    def forward(self, x):
        if not self.adjusted or self.kind == "none":
            return np.asarray(x, dtype=float)
        a, b = self._scale(self.low), self._scale(self.high)
        p = np.clip((self._scale(x) - a) / (b - a), EDGE, 1 - EDGE)
        return np.log(p / (1 - p))

    def backward(self, y):
        if not self.adjusted or self.kind == "none":
            return np.asarray(y, dtype=float)
        a, b = self._scale(self.low), self._scale(self.high)
        value = a + (b - a) / (1 + np.exp(-np.clip(np.asarray(y, dtype=float), -700, 700)))
        return np.exp(value) if self.logarithmic else value

    def width(self, low, high):
        """Width of [low, high] over the prior's width, on the prior's scale."""
        if not math.isfinite(self.low) or self.high <= self.low:
            return math.nan
        return float((self._scale(high) - self._scale(low))
                     / (self._scale(self.high) - self._scale(self.low)))

    def final(self, values):
        """Values as written: whole numbers for a whole-number prior."""
        if self.kind == "intuniform":
            lo, hi = self.prior.arguments
            return [int(v) for v in np.clip(np.rint(values), lo, hi)]
        return [float(v) for v in values]


def transforms_for(parameters, priors_path):
    _, priors = abc_lib.read_priors(priors_path)
    by_name = {prior.name: prior for prior in priors}
    missing = [name for name in parameters if name not in by_name]
    if missing:
        raise InputError(f"the prior file '{priors_path}' names no '{missing[0]}', a "
                         f"parameter of the table: give the prior file the table was "
                         f"drawn from")
    return [Transform(name, by_name[name]) for name in parameters]


# --- Choosing the statistics --------------------------------------------------

def median_absolute_deviation(values):
    return np.median(np.abs(values - np.median(values, axis=0)), axis=0)


class Selection:
    """The statistics and rows an inference uses, with what was left out and why."""

    def __init__(self, reference, observed=None, pattern=None, max_missing=0.5):
        self.notes = []
        chosen = set(matching(reference.statistics, pattern))
        columns = [j for j, name in enumerate(reference.statistics) if name in chosen]
        if not columns:
            raise InputError(f"no statistic of '{reference.path}' matches '{pattern}'")
        values = reference.values
        if observed is not None:
            gone = [j for j in columns if math.isnan(observed[j])]
            self._note(reference, gone, "NA in the observed statistics")
            columns = [j for j in columns if j not in gone]
        missing_share = np.isnan(values).mean(axis=0)
        gone = [j for j in columns if missing_share[j] > max_missing]
        self._note(reference, gone, f"NA in more than {max_missing:.0%} of the simulations")
        columns = [j for j in columns if j not in gone]
        rows = ~np.isnan(values[:, columns]).any(axis=1)
        if not rows.all():
            self.notes.append(f"{int((~rows).sum())} of {len(rows)} simulations left out: NA "
                              f"in a statistic used (e.g. a sample the expansion never "
                              f"reached)")
        kept = values[rows][:, columns]
        spread = median_absolute_deviation(kept) if kept.size else np.zeros(len(columns))
        constant = [columns[k] for k in range(len(columns))
                    if kept.shape[0] == 0 or np.ptp(kept[:, k]) == 0]
        self._note(reference, constant, "the same value in every simulation")
        # A statistic that is mostly one value (S of a nearly monomorphic sample)
        # has a MAD of 0: its standard deviation scales it instead.
        fallback = [columns[k] for k in range(len(columns))
                    if spread[k] == 0 and columns[k] not in constant]
        if fallback:
            self.notes.append(f"{len(fallback)} statistics scaled by their standard deviation, "
                              f"their median absolute deviation being 0: "
                              f"{self._names(reference, fallback)}")
        keep = [k for k in range(len(columns)) if columns[k] not in constant]
        self.columns = [columns[k] for k in keep]
        self.rows = np.flatnonzero(rows)
        if not self.columns:
            raise InputError(f"no statistic of '{reference.path}' is left to compare "
                             f"(see the notes above)")
        if self.rows.size < 2:
            raise InputError(f"'{reference.path}': {self.rows.size} simulations have every "
                             f"statistic used: too few")
        kept = kept[:, keep]
        scale = spread[keep]
        sd = kept.std(axis=0)
        self.scale = np.where(scale > 0, scale, sd)
        self.names = [reference.statistics[j] for j in self.columns]
        self.values = kept / self.scale

    @staticmethod
    def _names(reference, columns):
        names = [reference.statistics[j] for j in columns]
        return ", ".join(names[:6]) + (f" and {len(names) - 6} more" if len(names) > 6 else "")

    def _note(self, reference, columns, why):
        if columns:
            self.notes.append(f"{len(columns)} statistics left out, {why}: "
                              f"{self._names(reference, columns)}")

    def scaled(self, observed):
        return np.asarray(observed)[self.columns] / self.scale


# --- The algorithm ------------------------------------------------------------

class Posterior:
    """Accepted simulations (indices into the rows given), their distances and
    weights, the rejection values and the adjusted values (transformed scale)."""

    def __init__(self, accepted, distances, weights, rejection, adjusted, coefficients):
        self.accepted, self.distances, self.weights = accepted, distances, weights
        self.rejection, self.adjusted, self.coefficients = rejection, adjusted, coefficients


def accepted_count(tolerance, rows):
    return max(1, int(math.ceil(tolerance * rows - 1e-9)))


def abc(theta, statistics, observed, tolerance, adjust=None):
    """Rejection and local-linear ABC.

    theta: (n, q) transformed parameters; statistics: (n, p) scaled statistics;
    observed: (p,) scaled; tolerance: share of the n rows accepted; adjust: per
    parameter, whether to regress it (default all). Ties in distance keep
    table order."""
    theta = np.asarray(theta, dtype=float)
    statistics = np.asarray(statistics, dtype=float)
    n, p = statistics.shape
    adjust = np.ones(theta.shape[1], dtype=bool) if adjust is None else np.asarray(adjust)
    differences = statistics - observed
    distance = np.sqrt((differences ** 2).sum(axis=1))
    k = accepted_count(tolerance, n)
    order = np.argsort(distance, kind="stable")[:k]
    d = distance[order]
    h = d[-1]
    weights = 1 - (d / h) ** 2 if h > 0 else np.ones(k)
    rejection = theta[order]
    adjusted = rejection.copy()
    coefficients = None
    if adjust.any():
        positive = int((weights > 0).sum())
        if positive <= p + 1:
            raise InputError(f"the tolerance accepts {positive} simulations of weight above 0, "
                             f"too few to regress the parameters on {p} statistics: raise the "
                             f"tolerance, choose fewer statistics (--statistics), or use "
                             f"--method rejection")
        design = np.hstack([np.ones((k, 1)), differences[order]])
        root = np.sqrt(weights)[:, None]
        coefficients, _, _, _ = np.linalg.lstsq(design * root, rejection[:, adjust] * root,
                                                rcond=None)
        adjusted[:, adjust] = rejection[:, adjust] - differences[order] @ coefficients[1:]
    return Posterior(order, d, weights, rejection, adjusted, coefficients)


def weighted_quantiles(values, weights, probabilities):
    """Quantiles of a weighted sample: the step function of the cumulated
    weights, interpolated between the midpoints of the steps."""
    values = np.asarray(values, dtype=float)
    weights = np.asarray(weights, dtype=float)
    if (weights > 0).any():
        # A value of weight 0 (the farthest accepted) is no part of the sample.
        values, weights = values[weights > 0], weights[weights > 0]
    order = np.argsort(values, kind="stable")
    v, w = values[order], weights[order]
    total = w.sum()
    if total <= 0:
        w, total = np.ones_like(v), float(len(v))
    positions = (np.cumsum(w) - 0.5 * w) / total
    return np.interp(probabilities, positions, v)


def weighted_mean(values, weights):
    total = np.sum(weights)
    return float(np.sum(values * weights) / total) if total > 0 else float(np.mean(values))


def effective_size(weights):
    return float(weights.sum() ** 2 / (weights ** 2).sum())


SUMMARY_LEVELS = (0.5, 0.9, 0.95)


def summary_rows(names, transforms, samples, weights):
    """Per parameter: median, mean, 50/90/95 % central intervals, prior range."""
    probabilities = [0.5] + [q for level in SUMMARY_LEVELS
                             for q in ((1 - level) / 2, (1 + level) / 2)]
    rows = []
    for j, (name, transform) in enumerate(zip(names, transforms)):
        values = samples[:, j]
        q = weighted_quantiles(values, weights, probabilities)
        low, high = transform.low, transform.high
        if transform.kind == "intuniform":
            low, high = transform.prior.arguments
        rows.append([name, q[0], weighted_mean(values, weights)] + list(q[1:])
                    + [low, high, transform.kind])
    return rows


SUMMARY_HEADER = ["parameter", "method", "median", "mean", "low50", "high50", "low90", "high90",
                  "low95", "high95", "prior_low", "prior_high", "prior"]


class Inference:
    """Everything an inference from a collected table needs, checked."""

    def __init__(self, table, priors, pattern=None, observed_path=None, max_missing=0.5):
        self.reference = Reference(table)
        self.transforms = transforms_for(self.reference.parameters, priors)
        for j, transform in enumerate(self.transforms):
            if transform.kind not in ("uniform", "loguniform", "intuniform"):
                continue
            low, high = transform.prior.arguments
            column = self.reference.theta[:, j]
            # A draw at a bound may differ from it in its last bits (exp of a log).
            slack = 1e-9 * (high - low)
            outside = np.flatnonzero((column < low - slack) | (column > high + slack))
            if outside.size:
                i = outside[0]
                raise InputError(
                    f"{abc_lib.where(table, int(self.reference.lines[i]))}: {transform.name} = "
                    f"{column[i]:g} lies outside its prior ({transform.kind} {low:g} {high:g} in "
                    f"'{priors}'): give the prior file the table was drawn from")
        self.observed = (read_observed(observed_path, self.reference.statistics,
                                       matching(self.reference.statistics, pattern))
                         if observed_path else None)
        self.selection = Selection(self.reference, self.observed, pattern, max_missing)
        theta = self.reference.theta[self.selection.rows]
        self.theta = np.column_stack([t.forward(theta[:, j])
                                      for j, t in enumerate(self.transforms)])
        # Fixed parameters and choices are not regressed: their accepted values stand.
        self.adjust = np.array([t.adjusted and np.ptp(theta[:, j]) > 0
                                for j, t in enumerate(self.transforms)])

    def back(self, transformed):
        return np.column_stack([t.backward(transformed[:, j])
                                for j, t in enumerate(self.transforms)])

    def posterior(self, tolerance, scaled_observed=None, rows=None):
        values = self.selection.values
        theta = self.theta
        if rows is not None:
            values, theta = values[rows], theta[rows]
        if scaled_observed is None:
            scaled_observed = self.selection.scaled(self.observed)
        return abc(theta, values, scaled_observed, tolerance, self.adjust)


def check_tolerance(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 < value <= 1:
        raise InputError(f"the tolerance is the share of the simulations accepted, above 0 and "
                         f"at most 1, not '{text}'")
    return value


def tsv_text(header, rows):
    lines = ["\t".join(header)]
    for row in rows:
        lines.append("\t".join(value if isinstance(value, str) else format_number(value)
                               for value in row))
    return "\n".join(lines) + "\n"


# --- Checks -------------------------------------------------------------------

def coverage(inference, tolerance, count, seed):
    """Holds out `count` simulations in turn as pseudo-observed data (the rest
    is the reference) and returns, per held-out simulation and parameter, the
    truth, the posterior median and the 50 % and 90 % intervals (natural
    scale). The statistics keep the scale of the whole table."""
    n = inference.selection.rows.size
    if count < 1 or count >= n:
        raise InputError(f"{count} held-out simulations of {n}: give 1 to {n - 1}")
    rng = np.random.default_rng(seed)
    held = np.sort(rng.choice(n, size=count, replace=False))
    truth = inference.reference.theta[inference.selection.rows][held]
    results = np.empty((count, len(inference.transforms), 5))
    everyone = np.arange(n)
    for i, pod in enumerate(held):
        rest = everyone[everyone != pod]
        result = inference.posterior(tolerance, inference.selection.values[pod], rest)
        sample = inference.back(result.adjusted)
        # Plain rejection weighs every accepted simulation alike.
        weights = result.weights if inference.adjust.any() else np.ones(len(sample))
        for j in range(sample.shape[1]):
            results[i, j] = weighted_quantiles(sample[:, j], weights,
                                               [0.5, 0.25, 0.75, 0.05, 0.95])
    return held, truth, results


def coverage_rows(inference, truth, results):
    """Per parameter: share of the truths inside the 50 % and 90 % intervals and
    the mean interval width over the prior width."""
    rows = []
    for j, transform in enumerate(inference.transforms):
        t = truth[:, j]
        inside50 = np.mean((results[:, j, 1] <= t) & (t <= results[:, j, 2]))
        inside90 = np.mean((results[:, j, 3] <= t) & (t <= results[:, j, 4]))
        width50 = np.mean([transform.width(a, b) for a, b in results[:, j, 1:3]])
        width90 = np.mean([transform.width(a, b) for a, b in results[:, j, 3:5]])
        rows.append([transform.name, float(inside50), float(inside90), width50, width90,
                     len(t)])
    return rows


COVERAGE_HEADER = ["parameter", "coverage50", "coverage90", "width50", "width90", "held_out"]


def cross_validated_r2(x, y, folds, rng):
    """R^2 of a least-squares fit of y on x (with intercept), predicted fold by fold."""
    n = len(y)
    order = rng.permutation(n)
    predicted = np.empty(n)
    for part in np.array_split(order, folds):
        train = np.setdiff1d(order, part, assume_unique=True)
        design = np.hstack([np.ones((train.size, 1)), x[train]])
        beta, _, _, _ = np.linalg.lstsq(design, y[train], rcond=None)
        predicted[part] = np.hstack([np.ones((part.size, 1)), x[part]]) @ beta
    total = np.sum((y - y.mean()) ** 2)
    return float(1 - np.sum((y - predicted) ** 2) / total) if total > 0 else math.nan


def information(inference, folds=5, seed=1):
    """Each parameter's cross-validated R^2 on all statistics (linear, and
    quadratic: the statistics and their squares) and on each statistic alone
    (quadratic), the parameters on their transformed scale."""
    x = inference.selection.values
    x = (x - x.mean(axis=0))
    squares = x ** 2
    overall = []
    single = np.full((x.shape[1], len(inference.transforms)), math.nan)
    for j, transform in enumerate(inference.transforms):
        y = inference.theta[:, j]
        if np.ptp(y) == 0:
            overall.append([transform.name, math.nan, math.nan])
            continue
        linear = cross_validated_r2(x, y, folds, np.random.default_rng(seed))
        quadratic = cross_validated_r2(np.hstack([x, squares]), y, folds,
                                       np.random.default_rng(seed))
        overall.append([transform.name, linear, quadratic])
        for k in range(x.shape[1]):
            single[k, j] = cross_validated_r2(np.column_stack([x[:, k], squares[:, k]]), y,
                                              folds, np.random.default_rng(seed))
    return overall, single


def share_below(values, observed):
    """Share of the predictive values below the observed one, ties counted half."""
    values = values[~np.isnan(values)]
    if values.size == 0 or math.isnan(observed):
        return math.nan
    return float((np.sum(values < observed) + 0.5 * np.sum(values == observed)) / values.size)


def predictive_table(sample_path, count, seed):
    """A parameter table of `count` rows drawn, in proportion to their weights,
    from a posterior sample written by abc_posterior.py."""
    header, rows = read_tsv(sample_path, "the posterior sample")
    if header[:4] != ["row", "simulation", "distance", "weight"] or len(header) < 5:
        raise InputError(f"{abc_lib.where(sample_path, 1)}: a posterior sample starts with "
                         f"row, simulation, distance, weight (abc_posterior.py writes it)")
    weights = np.array([to_number(fields[3], sample_path, number, "weight")
                        for fields, number in rows])
    if np.isnan(weights).any() or (weights < 0).any() or weights.sum() <= 0:
        raise InputError(f"'{sample_path}': the weights must be numbers of 0 or more, not "
                         f"all 0")
    chosen = np.random.default_rng(seed).choice(len(rows), size=count, p=weights / weights.sum())
    lines = ["\t".join(["row"] + header[4:])]
    for row, index in enumerate(chosen, start=1):
        lines.append("\t".join([str(row)] + rows[index][0][4:]))
    return "\n".join(lines) + "\n"


def predictive_check(table_path, observed_path, pattern=None):
    """Per statistic: observed value, predictive median and 90 % range, share of
    the predictive values below the observed one; and the predictive values."""
    reference = Reference(table_path)
    statistics = matching(reference.statistics, pattern)
    if not statistics:
        raise InputError(f"no statistic of '{table_path}' matches '{pattern}'")
    observed = read_observed(observed_path, statistics)
    rows, values = [], {}
    for name, value in zip(statistics, observed):
        column = reference.values[:, reference.statistics.index(name)]
        defined = column[~np.isnan(column)]
        values[name] = defined
        q = np.quantile(defined, [0.5, 0.05, 0.95]) if defined.size else [math.nan] * 3
        rows.append([name, value, *q, share_below(column, value), int(defined.size)])
    return rows, values


PREDICTIVE_HEADER = ["statistic", "observed", "predictive_median", "predictive_low90",
                     "predictive_high90", "share_below", "simulations"]
