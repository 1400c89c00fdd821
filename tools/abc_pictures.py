#!/usr/bin/python3
"""The pictures of tools/abc_posterior.py and tools/abc_check.py, drawn to be
read as printed: at most twelve panels per figure (more make further pages,
PREFIX_NAME_2.png, ...), tick labels of 9 pt at the saved size, log axes for
log-uniform priors, a unit on every axis.

Needs Debian's python3-matplotlib.
"""
import math
import os
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker as ticker  # noqa: E402
import numpy as np  # noqa: E402

import abc_inference  # noqa: E402

PANELS_PER_FIGURE = 12
COLUMNS = 3
PANEL_SIZE = (3.6, 3.0)  # inches: printed at this size, the fonts keep their points
DPI = 150
plt.rcParams.update({"font.size": 10, "axes.titlesize": 10, "axes.labelsize": 10,
                     "xtick.labelsize": 9, "ytick.labelsize": 9, "legend.fontsize": 9})

# Units of the parameters a table may set (as the settings tables of the guide give them).
PARAMETER_UNITS = {
    "GrowthRate": "per generation", "GrowthRate_P2": "per generation",
    "MigrationRate": "share per generation", "MigrationRate_P2": "share per generation",
    "MigrRate_P1_to_P2": "per generation", "MigrRate_P2_to_P1": "per generation",
    "EndTime": "generations", "GenerationTime": "years", "TauValue": "generations",
    "AncestralSize": "individuals", "MaxNumGenerations": "generations",
    "CoastCarCapChangeFactor": "factor on K", "RiverCarCapChangeFactor": "factor on K",
    "CoastFrictionChangeFactor": "factor on F", "RiverFrictionChangeFactor": "factor on F",
    "CoastAdaptationDuration": "generations",
    "Veg2KFile.scale": "factor on every K", "Veg2K_P2_File.scale": "factor on every K",
}
SOURCE_UNITS = {
    "size": "individuals", "resize": "individuals", "bottleneck_size": "individuals",
    "bottleneck_duration": "generations", "latitude": "degrees north",
    "longitude": "degrees east", "migration": "per generation", "time": "generation",
    "layer": "layer number",
}
# Units of the statistics, by the name's stem (dna_pi_Madrid: pi).
STATISTIC_UNITS = {
    "S": "segregating sites", "pi": "differences per sequence",
    "thetaW": "per sequence", "tajimaD": "no unit", "nhap": "haplotypes",
    "hapdiv": "probability", "ho": "share of individuals",
    "dxy": "differences per sequence", "fst": "no unit", "nall": "alleles",
    "he": "probability", "range": "repeats", "var": "repeats²", "M": "no unit",
    "missing": "share of genes", "sfs": "share of segregating sites",
}
MSAT_UNITS = {"dxy": "probability"}


def parameter_unit(name, units):
    if name in units:
        return units[name]
    if name.startswith("source."):
        return SOURCE_UNITS.get(name.rsplit(".", 1)[-1], "no unit known")
    return PARAMETER_UNITS.get(name, "no unit known: give --unit NAME=UNIT")


def statistic_unit(name, units):
    if name in units:
        return units[name]
    match = re.match(r"(dna_|snp_|rflp_|msat_)?([A-Za-z]+)", name)
    stem = match.group(2) if match else name
    if match and match.group(1) == "msat_" and stem in MSAT_UNITS:
        return MSAT_UNITS[stem]
    return STATISTIC_UNITS.get(stem, "as in the table")


def labelled(name, unit):
    """An axis label with its unit, on two lines when one would not fit a panel."""
    text = f"{name} ({unit})"
    return text if len(text) <= 34 else f"{name}\n({unit})"


def log_axis(axis, which="x"):
    """A log axis labelled 0.1, 0.2, 0.5, 1, ... in plain numbers, which stay
    readable on a range shorter than a decade."""
    target = axis.xaxis if which == "x" else axis.yaxis
    (axis.set_xscale if which == "x" else axis.set_yscale)("log")
    target.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
    target.set_major_formatter(ticker.FuncFormatter(lambda value, _: f"{value:g}"))
    target.set_minor_formatter(ticker.NullFormatter())


def pages(items):
    return [items[i:i + PANELS_PER_FIGURE] for i in range(0, len(items), PANELS_PER_FIGURE)]


def page_name(prefix, what, page):
    return f"{prefix}_{what}.png" if page == 0 else f"{prefix}_{what}_{page + 1}.png"


def panel_grid(count):
    columns = min(COLUMNS, count)
    rows = int(math.ceil(count / columns))
    figure, axes = plt.subplots(rows, columns, squeeze=False,
                                figsize=(PANEL_SIZE[0] * columns, PANEL_SIZE[1] * rows))
    for axis in axes.flat[count:]:
        axis.set_visible(False)
    return figure, list(axes.flat[:count])


def save(figure, path, legend_from=None, title=None, columns=None):
    """Written under a temporary name first: a picture is whole or absent. The
    legend of `legend_from` goes under the panels, where it hides no point."""
    bottom = 0
    handles, labels = legend_from.get_legend_handles_labels() if legend_from else ([], [])
    if labels:
        width, height = figure.get_size_inches()
        columns = columns or (len(labels) if len(labels) <= 3 else int(math.ceil(len(labels) / 2)))
        rows = int(math.ceil(len(labels) / columns))
        extra = 0.1 + 0.22 * rows + (0.22 if title else 0)
        figure.set_size_inches(width, height + extra)
        bottom = extra / (height + extra)
        figure.legend(handles, labels, loc="lower center", ncol=columns,
                      frameon=False, title=title, title_fontsize=9)
    figure.tight_layout(rect=(0, bottom, 1, 1))
    temporary = f"{path}.{os.getpid()}.tmp.png"
    figure.savefig(temporary, dpi=DPI)
    plt.close(figure)
    os.replace(temporary, path)
    return path


def weighted_density(values, weights, edges, logarithmic):
    """Histogram as a density per unit of the axis (of ln x on a log axis)."""
    scale = np.log if logarithmic else (lambda x: x)
    counts, _ = np.histogram(values, bins=edges, weights=weights)
    total = counts.sum()
    return counts / (total * np.diff(scale(edges))) if total > 0 else counts


def posterior_pictures(prefix, transforms, prior_values, rejection, adjusted, weights, units):
    """One panel per parameter: the prior, the rejection and the adjusted posterior."""
    written = []
    indices = list(range(len(transforms)))
    for page, chosen in enumerate(pages(indices)):
        figure, axes = panel_grid(len(chosen))
        for axis, j in zip(axes, chosen):
            t = transforms[j]
            low, high = t.low, t.high
            if not (math.isfinite(low) and high > low):
                low, high = np.min(prior_values[:, j]), np.max(prior_values[:, j])
                if high <= low:
                    low, high = low - 0.5, high + 0.5
            if t.logarithmic:
                edges = np.geomspace(low, high, 31)
                log_axis(axis)
                density_unit = "per unit of ln x"
            else:
                edges = np.linspace(low, high, 31)
                density_unit = "per unit of x"
            if t.kind in ("uniform", "loguniform", "intuniform"):
                width = math.log(high / low) if t.logarithmic else high - low
                axis.plot([low, high], [1 / width] * 2, "k--", linewidth=1.2, label="prior")
            uniform = np.ones(rejection.shape[0])
            axis.stairs(weighted_density(rejection[:, j], uniform, edges, t.logarithmic),
                        edges, color="tab:orange", linewidth=1.4,
                        label=f"rejection ({rejection.shape[0]} accepted)")
            axis.stairs(weighted_density(adjusted[:, j], weights, edges, t.logarithmic),
                        edges, fill=True, alpha=0.45, color="tab:blue",
                        label="local-linear, weighted")
            axis.set_xlim(low, high)
            axis.set_xlabel(labelled(t.name, parameter_unit(t.name, units)))
            axis.set_ylabel(f"density ({density_unit})")
            axis.set_title(t.name)
        written.append(save(figure, page_name(prefix, "posterior", page), axes[0]))
    return written


def coverage_pictures(prefix, transforms, truth, results, rows, units):
    """Per parameter, each held-out simulation's truth against its posterior
    median and 90 % interval; and the coverage and widths of all parameters."""
    written = []
    for page, chosen in enumerate(pages(list(range(len(transforms))))):
        figure, axes = panel_grid(len(chosen))
        for axis, j in zip(axes, chosen):
            t = transforms[j]
            unit = parameter_unit(t.name, units)
            median, low90, high90 = results[:, j, 0], results[:, j, 3], results[:, j, 4]
            inside = (low90 <= truth[:, j]) & (truth[:, j] <= high90)
            for mask, colour, label in ((inside, "tab:blue", "truth inside the 90 % interval"),
                                        (~inside, "tab:red", "truth outside")):
                axis.errorbar(truth[mask, j], median[mask],
                              yerr=[median[mask] - low90[mask], high90[mask] - median[mask]],
                              fmt="o", markersize=3, elinewidth=0.6, color=colour,
                              label=f"{label} ({int(mask.sum())})")
            span = [np.nanmin(np.r_[truth[:, j], low90]), np.nanmax(np.r_[truth[:, j], high90])]
            if math.isfinite(t.low) and t.high > t.low:
                span = [t.low, t.high]
            axis.plot(span, span, "k-", linewidth=0.8)
            if t.logarithmic:
                log_axis(axis, "x")
                log_axis(axis, "y")
            axis.set_xlabel(labelled(f"true {t.name}", unit))
            axis.set_ylabel(labelled("posterior median, 90 %", unit))
            axis.set_title(f"{t.name}\n90 % cover {rows[j][2]:.2f}, width {rows[j][4]:.2f}")
        written.append(save(figure, page_name(prefix, "coverage", page), axes[0],
                            title="each point: one held-out simulation; bars: its 90 % "
                                  "interval; line: posterior median = truth"))

    names = [row[0] for row in rows]
    count = truth.shape[0]
    figure, (left, right) = plt.subplots(1, 2, figsize=(max(7.2, 1.2 * len(names) + 4), 3.6))
    x = np.arange(len(names))
    for offset, column, level, colour in ((-0.2, 1, 0.5, "tab:green"), (0.2, 2, 0.9,
                                                                        "tab:blue")):
        left.bar(x + offset, [row[column] for row in rows], width=0.4, color=colour,
                 label=f"{level * 100:.0f} % intervals")
        # The range a share of `count` binomial draws keeps 95 % of the time.
        spread = 1.96 * math.sqrt(level * (1 - level) / count)
        left.axhspan(level - spread, level + spread, color=colour, alpha=0.15)
        left.axhline(level, color=colour, linewidth=0.8)
    left.set_xticks(x, names, rotation=30, ha="right")
    left.set_ylim(0, 1)
    left.set_ylabel("share of held-out truths inside (no unit)")
    left.set_title(f"coverage over {count} held-out simulations\n(bands: 95 % of "
                   f"binomial draws)")
    for offset, column, level, colour in ((-0.2, 3, 0.5, "tab:green"), (0.2, 4, 0.9,
                                                                         "tab:blue")):
        right.bar(x + offset, [row[column] for row in rows], width=0.4, color=colour,
                  label=f"{level * 100:.0f} % interval")
        right.axhline(level, color=colour, linewidth=0.8, linestyle="--")
    right.set_xticks(x, names, rotation=30, ha="right")
    right.set_ylim(0, 1)
    right.set_ylabel("posterior width / prior width (no unit)")
    right.set_title("interval widths\n(dashed: what the prior alone gives)")
    written.append(save(figure, f"{prefix}_coverage_summary.png", left))
    return written


def information_picture(prefix, overall, single, statistics, shown=20):
    """R^2 of each parameter on all statistics, and the statistics that inform most."""
    names = [row[0] for row in overall]
    # The best statistics of each parameter in turn, so that none is crowded out.
    filled = np.where(np.isnan(single), -np.inf, single)
    per_parameter = max(1, shown // max(1, len(names)))
    order = []
    for j in range(len(names)):
        for k in np.argsort(-filled[:, j], kind="stable")[:per_parameter]:
            if k not in order and math.isfinite(filled[k, j]):
                order.append(int(k))
    height = max(3.6, 0.24 * len(order) + 1.6)
    figure, (left, right) = plt.subplots(
        1, 2, figsize=(max(8.5, 1.2 * len(names) + 7), height),
        gridspec_kw={"width_ratios": [1, 1.4]})
    x = np.arange(len(names))
    left.bar(x - 0.2, [row[1] for row in overall], width=0.4, label="linear")
    left.bar(x + 0.2, [row[2] for row in overall], width=0.4, label="quadratic")
    left.set_xticks(x, names, rotation=30, ha="right")
    left.set_ylim(min(0, np.nanmin([row[1] for row in overall] + [0])), 1)
    left.set_ylabel("cross-validated R² (share of variance)")
    left.set_title("each parameter on all statistics")
    left.legend(loc="upper right", frameon=False)
    matrix = single[order] if order else np.zeros((0, len(names)))
    image = right.imshow(np.clip(matrix, 0, 1), vmin=0, vmax=1, cmap="viridis",
                         aspect="auto")
    # Below 0 the fit predicts worse than the mean: shown as 0.
    right.set_xticks(x, names, rotation=30, ha="right")
    right.set_yticks(np.arange(len(order)), [statistics[k] for k in order])
    right.set_title(f"R² on each statistic alone: the best {per_parameter} of each parameter")
    for (r, c), value in np.ndenumerate(matrix):
        if math.isfinite(value):
            right.text(c, r, f"{max(value, 0):.2f}", ha="center", va="center", fontsize=9,
                       color="white" if value < 0.5 else "black")
    figure.colorbar(image, ax=right, label="cross-validated R² (share of variance)")
    return save(figure, f"{prefix}_information.png")


def predictive_pictures(prefix, rows, values, units):
    """Each observed statistic within its predictive distribution."""
    written = []
    for page, chosen in enumerate(pages(rows)):
        figure, axes = panel_grid(len(chosen))
        for axis, row in zip(axes, chosen):
            name, observed, share = row[0], row[1], row[5]
            axis.hist(values[name], bins=25, color="tab:blue", alpha=0.6,
                      label="posterior predictive simulations")
            if math.isfinite(observed):
                axis.axvline(observed, color="tab:red", linewidth=2, label="observed")
            axis.set_xlabel(labelled(name, statistic_unit(name, units)))
            axis.set_ylabel("simulations (count)")
            axis.set_title(f"{name}\n{share:.2f} of the predictive below" if math.isfinite(share)
                           else f"{name}\nnot defined")
        written.append(save(figure, page_name(prefix, "predictive", page), axes[0]))
    return written


def parse_units(pairs):
    units = {}
    for pair in pairs or []:
        if "=" not in pair or not pair.split("=", 1)[0]:
            raise abc_inference.InputError(f"--unit takes NAME=UNIT, not '{pair}'")
        name, unit = pair.split("=", 1)
        units[name] = unit
    return units
