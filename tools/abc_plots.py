#!/usr/bin/python3
"""Draws the two pictures of a run of parameter rows (tools/abc_run.sh or
tools/abc_slurm.sh, collected into DIR/abc_table.tsv).

    /usr/bin/python3 tools/abc_plots.py DIR [--out PREFIX] [options]

PREFIX_diversity.png: the diversity of each sample against its distance from
  the source, for a few rows (one line each): the decline of diversity along
  the expansion. Distances are great-circle distances in km on a sphere of
  radius 6371 km, from the source's latitude and longitude in the row's
  population file to the sample's in its sample file. One panel per statistic
  of --diversity whose per-sample columns (STAT_<sample>) the table has.
PREFIX_statistics.png: each statistic (columns matching --statistics,
  by default those of all samples pooled, *_all) against the first parameter,
  one point per simulation, twelve panels a page; PREFIX_statistics_2.png, ...
  the further pages and parameters. A parameter with a log-uniform prior in
  the file of --priors, or without it one whose values span more than a factor
  10, all above 0, is drawn on a log axis.

It needs matplotlib (Debian: apt-get install python3-matplotlib) and runs with
Debian's own interpreter, /usr/bin/python3.
"""
import argparse
import math
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_lib  # noqa: E402
import abc_pictures  # noqa: E402

PROGRAM = "abc_plots.py"
EARTH_RADIUS_KM = 6371.0


def great_circle_km(lat1, lon1, lat2, lon2):
    """Haversine distance on a sphere of radius 6371 km."""
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    h = min(1.0, h)
    # atan2 keeps the precision near the antipodes, where asin(sqrt(h)) loses it.
    return 2 * EARTH_RADIUS_KM * math.atan2(math.sqrt(h), math.sqrt(1 - h))


def read_abc_table(path):
    try:
        with open(path, encoding="utf-8") as text:
            lines = [line.rstrip("\r") for line in text.read().split("\n") if line]
    except OSError as error:
        raise abc_lib.InputError(f"cannot read '{path}': {error.strerror} (run "
                                 f"'abc_lib.py collect' first)")
    header = lines[0].split("\t")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != len(header):
            raise abc_lib.InputError(f"'{path}', line {number}: {len(fields)} values for "
                                     f"{len(header)} columns")
        rows.append(dict(zip(header, fields)))
    return header, rows


def number(text):
    return math.nan if text == "NA" else float(text)


def sample_positions(path):
    """Name -> (latitude, longitude) of a sample file."""
    with open(path, encoding="utf-8", errors="replace") as text:
        lines = text.read().split("\n")
    positions = {}
    for number_, line in enumerate(lines[1:], start=2):
        words = line.split()
        if len(words) < 5:
            continue
        try:
            positions[words[0]] = (float(words[3]), float(words[4]))
        except ValueError:
            raise abc_lib.InputError(f"'{path}', line {number_}: latitude and longitude must "
                                     f"be numbers")
    return positions


def row_input(run, row, name):
    """An input file of a row: its own copy when the row kept one, else the
    file of the settings folder (a row keeps only its results by default)."""
    own = os.path.join(abc_lib.row_folder(run.out_dir, row), name)
    return own if os.path.exists(own) else os.path.join(os.path.dirname(run.settings), name)


def source_position(run, row, name):
    folder = abc_lib.row_folder(run.out_dir, row)
    settings = abc_lib.settings_values(os.path.join(folder, os.path.basename(run.settings)))
    path = row_input(run, row, settings.get("PopDensityFile", ""))
    sources = abc_lib.read_sources(path)
    # Positions the row's own values set.
    values, _ = run.row(row)
    own = {column.name: value for column, value in zip(run.columns, values)
           if column.kind == "source"}
    for values, _ in sources:
        if name is None or values[0] == name:
            return (values[0], float(own.get(f"source.{values[0]}.latitude", values[2])),
                    float(own.get(f"source.{values[0]}.longitude", values[3])))
    raise abc_lib.InputError(f"'{path}' has no source '{name}'")


def draw_diversity(run, rows, statistics, count, source_name, picture):
    first = abc_lib.row_folder(run.out_dir, int(rows[0]["row"]))
    settings = abc_lib.settings_values(os.path.join(first, os.path.basename(run.settings)))
    samples = sample_positions(row_input(run, int(rows[0]["row"]), settings["SampleFile"]))
    panels = [s for s in statistics if any(f"{s}_{name}" in rows[0] for name in samples)]
    if not panels:
        raise abc_lib.InputError(f"the table has no per-sample columns of "
                                 f"{', '.join(statistics)} (e.g. {statistics[0]}_"
                                 f"{next(iter(samples))})")
    # Rows whose samples all have values, spread over the table.
    complete = [r for r in rows
                if all(r.get(f"{panels[0]}_{name}", "NA") != "NA" for name in samples)]
    if not complete:
        raise abc_lib.InputError(f"no row has a value of {panels[0]} for every sample of "
                                 f"'{settings['SampleFile']}' (samples never colonised?)")
    chosen = complete[::max(1, len(complete) // count)][:count]
    figure, axes = plt.subplots(1, len(panels), figsize=(5.2 * len(panels), 4.2),
                                squeeze=False)
    parameters = run.header[1:]
    for axis, statistic in zip(axes[0], panels):
        for r in chosen:
            name, lat, lon = source_position(run, int(r["row"]), source_name)
            points = sorted((great_circle_km(lat, lon, *samples[s]), number(r[f"{statistic}_{s}"]))
                            for s in samples if f"{statistic}_{s}" in r)
            label = f"row {r['row']}: " + ", ".join(
                f"{p.split('.')[0] if p.endswith('.scale') else p}={float(r[p]):.3g}"
                for p in parameters)
            axis.plot([d for d, _ in points], [v for _, v in points], "o-", markersize=4,
                      linewidth=1, label=label)
        # The mean over every row with all samples: the trend under the noise.
        distances = {s: great_circle_km(*source_position(run, int(complete[0]["row"]),
                                                         source_name)[1:], *samples[s])
                     for s in samples if f"{statistic}_{s}" in rows[0]}
        means = sorted((distances[s], sum(number(r[f"{statistic}_{s}"]) for r in complete)
                        / len(complete)) for s in distances)
        axis.plot([d for d, _ in means], [v for _, v in means], "k-", linewidth=2.5,
                  label=f"mean of the {len(complete)} rows with every sample")
        axis.set_xlabel(f"great-circle distance from the source {name} (km)")
        axis.set_ylabel(abc_pictures.labelled(statistic,
                                              abc_pictures.statistic_unit(statistic, {})))
        axis.set_title(f"{statistic} of each sample (one point per sample)")
        axis.grid(alpha=0.3)
    abc_pictures.save(figure, picture, axes[0][0], columns=2)
    return len(chosen)


def draw_statistics(run, header, rows, pattern, prefix, priors=None):
    """Each statistic against each parameter, one point per simulation: a page
    of at most twelve statistics per parameter. Returns the statistics and files."""
    parameters = run.header[1:]
    statistics = [c for c in header[header.index("simulation") + 1:] if re.search(pattern, c)]
    if not statistics:
        raise abc_lib.InputError(f"no column of the table matches '{pattern}'")
    kinds = {prior.name: prior.kind for prior in abc_lib.read_priors(priors)[1]} \
        if priors else {}
    written = []
    for parameter in parameters:
        x = [number(r[parameter]) for r in rows]
        finite = [v for v in x if not math.isnan(v)]
        if parameter in kinds:
            logarithmic = kinds[parameter] == "loguniform"
        else:
            logarithmic = bool(finite) and min(finite) > 0 and max(finite) > 10 * min(finite)
        for chosen in abc_pictures.pages(statistics):
            figure, axes = abc_pictures.panel_grid(len(chosen))
            for axis, statistic in zip(axes, chosen):
                axis.scatter(x, [number(r[statistic]) for r in rows], s=5, alpha=0.5,
                             label="one simulation")
                if logarithmic:
                    abc_pictures.log_axis(axis)
                axis.set_xlabel(abc_pictures.labelled(
                    parameter, abc_pictures.parameter_unit(parameter, {})))
                axis.set_ylabel(abc_pictures.labelled(
                    statistic, abc_pictures.statistic_unit(statistic, {})))
            page = len(written)
            name = f"{prefix}_statistics.png" if page == 0 else \
                f"{prefix}_statistics_{page + 1}.png"
            written.append(abc_pictures.save(
                figure, name, axes[0], title=f"{len(rows)} simulations: each statistic "
                                             f"against {parameter}"))
    return len(statistics), written


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("dir", help="folder of the rows (-o of abc_run.sh)")
    parser.add_argument("--out", default=None, help="prefix of the pictures (default DIR/abc)")
    parser.add_argument("--rows", type=int, default=5, help="rows in the diversity picture")
    parser.add_argument("--diversity", default="dna_pi,msat_he",
                        help="per-sample statistics of the diversity picture")
    parser.add_argument("--source", default=None,
                        help="source the distances are taken from (default: the first)")
    parser.add_argument("--statistics", default=r"_all$",
                        help="regular expression of the statistics drawn against the "
                             "parameters")
    parser.add_argument("--priors", default=None,
                        help="the prior file: log axes for the log-uniform parameters")
    args = parser.parse_args(argv)
    try:
        run = abc_lib.Run(args.dir)
        header, rows = read_abc_table(os.path.join(run.out_dir, "abc_table.tsv"))
        if not rows:
            raise abc_lib.InputError(f"'{run.out_dir}/abc_table.tsv' holds no simulation")
        prefix = args.out or os.path.join(run.out_dir, "abc")
        drawn = draw_diversity(run, rows, args.diversity.split(","), args.rows, args.source,
                               f"{prefix}_diversity.png")
        panels, pictures = draw_statistics(run, header, rows, args.statistics, prefix,
                                           args.priors)
        print(f"{PROGRAM}: {prefix}_diversity.png ({drawn} rows), {', '.join(pictures)} "
              f"({panels} statistics x {len(run.header) - 1} parameters)")
        return 0
    except abc_lib.InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
