#!/usr/bin/python3
"""Whether to trust a posterior: coverage, informative statistics, and the
posterior predictive check.

    abc_check.py coverage TABLE PRIORS -t TOLERANCE -o PREFIX [-k K] [-s SEED]
                 [--statistics REGEX] [--method loclinear|rejection] [--unit NAME=UNIT ...]
    abc_check.py information TABLE PRIORS -o PREFIX [--statistics REGEX]
    abc_check.py predictive-table SAMPLE N -o TABLE [-s SEED]
    abc_check.py predictive TABLE OBSERVED -o PREFIX [--statistics REGEX]
                 [--draw REGEX] [--unit NAME=UNIT ...]

coverage     holds out K simulations of the collected table (default 200), one
             at a time, as pseudo-observed data, and infers their parameters
             from the others as abc_posterior.py does. PREFIX_coverage.tsv:
             per parameter, the share of the held-out truths inside their 50 %
             and 90 % intervals (near 0.5 and 0.9 when the posterior is right)
             and the mean width of those intervals over the prior's width
             (near 0.5 and 0.9 when the statistics say nothing of the
             parameter). PREFIX_coverage.png, PREFIX_coverage_summary.png.
information  each parameter's cross-validated R^2 on the statistics (linear,
             and quadratic: with their squares), and on each statistic alone:
             PREFIX_information_overall.tsv, PREFIX_information.tsv (the
             statistics ranked by their best R^2), PREFIX_information.png.
predictive-table  N parameter rows drawn, in proportion to their weights, from
             a posterior sample (PREFIX_sample.tsv of abc_posterior.py), in the
             format tools/abc_run.sh and tools/abc_slurm.sh run.
predictive   given the collected table of those runs and the observed
             statistics, PREFIX_predictive.tsv gives each statistic's share of
             predictive values below the observed one (ties count half; near 0
             or 1: the model does not reproduce the statistic) and
             PREFIX_predictive.png draws those matching --draw (default: the
             pooled statistics, _all$).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_inference  # noqa: E402
import abc_lib  # noqa: E402

PROGRAM = "abc_check.py"


def whole_number(text, what, least):
    if not abc_lib.is_integer_text(text) or int(text) < least:
        raise abc_inference.InputError(f"{what} must be a whole number of {least} or more, "
                                       f"not '{text}'")
    return int(text)


def run_coverage(args, units):
    import abc_pictures
    tolerance = abc_inference.check_tolerance(args.tolerance)
    inference = abc_inference.Inference(args.table, args.priors, args.statistics)
    if args.method == "rejection":
        inference.adjust[:] = False
    for note in inference.selection.notes:
        print(f"{PROGRAM}: {note}")
    count = whole_number(args.k, "-k", 1)
    held, truth, results = abc_inference.coverage(inference, tolerance, count,
                                                  whole_number(args.seed, "-s", 0))
    rows = abc_inference.coverage_rows(inference, truth, results)
    pictures = abc_pictures.coverage_pictures(args.prefix, inference.transforms, truth,
                                              results, rows, units)
    abc_lib.write_atomically(f"{args.prefix}_coverage.tsv",
                             abc_inference.tsv_text(abc_inference.COVERAGE_HEADER, rows))
    print(f"{PROGRAM}: {count} held-out simulations, tolerance {tolerance}, {args.method}; "
          f"{args.prefix}_coverage.tsv, {', '.join(pictures)}")
    for row in rows:
        print(f"  {row[0]}: coverage {row[1]:.2f} (50 %), {row[2]:.2f} (90 %); width over "
              f"the prior's {row[3]:.2f} (50 %), {row[4]:.2f} (90 %)")


def run_information(args):
    import abc_pictures
    inference = abc_inference.Inference(args.table, args.priors, args.statistics)
    for note in inference.selection.notes:
        print(f"{PROGRAM}: {note}")
    overall, single = abc_inference.information(inference)
    names = inference.selection.names
    best = [max((v for v in single[k] if v == v), default=float("nan"))
            for k in range(len(names))]
    order = sorted(range(len(names)), key=lambda k: (best[k] != best[k], -best[k]))
    header = (["statistic", "best_r2"] + [f"r2_{row[0]}" for row in overall])
    rows = [[names[k], best[k]] + list(single[k]) for k in order]
    picture = abc_pictures.information_picture(args.prefix, overall, single, names)
    abc_lib.write_atomically(f"{args.prefix}_information.tsv",
                             abc_inference.tsv_text(header, rows))
    abc_lib.write_atomically(f"{args.prefix}_information_overall.tsv",
                             abc_inference.tsv_text(["parameter", "r2_linear", "r2_quadratic"],
                                                    overall))
    print(f"{PROGRAM}: {len(names)} statistics, {inference.selection.rows.size} simulations; "
          f"{args.prefix}_information.tsv, {args.prefix}_information_overall.tsv, {picture}")
    for row in overall:
        print(f"  {row[0]}: R^2 {row[1]:.2f} (linear), {row[2]:.2f} (quadratic)")
    for j, row in enumerate(overall):
        # Statistics by falling R^2, the undefined last.
        ranked = sorted(range(len(names)), key=lambda k: (single[k, j] != single[k, j],
                                                          -single[k, j]))
        print(f"  {row[0]}, most informative alone: "
              + ", ".join(f"{names[k]} ({single[k, j]:.2f})" for k in ranked[:3]))


def run_predictive_table(args):
    count = whole_number(args.count, "the number of rows", 1)
    text = abc_inference.predictive_table(args.sample, count, whole_number(args.seed, "-s", 0))
    abc_lib.write_atomically(args.out, text)
    print(f"{PROGRAM}: {count} rows drawn from '{args.sample}' into {args.out}")


def run_predictive(args, units):
    import abc_pictures
    import re
    rows, values = abc_inference.predictive_check(args.table, args.observed, args.statistics)
    try:
        drawn = [row for row in rows if re.search(args.draw, row[0])]
    except re.error as error:
        raise abc_inference.InputError(f"--draw '{args.draw}' is no regular expression: {error}")
    pictures = abc_pictures.predictive_pictures(args.prefix, drawn, values, units) if drawn \
        else []
    abc_lib.write_atomically(f"{args.prefix}_predictive.tsv",
                             abc_inference.tsv_text(abc_inference.PREDICTIVE_HEADER, rows))
    extreme = [row for row in rows if row[5] == row[5] and min(row[5], 1 - row[5]) < 0.025]
    print(f"{PROGRAM}: {len(rows)} statistics; {args.prefix}_predictive.tsv"
          + (f", {', '.join(pictures)}" if pictures else "")
          + f"; {len(extreme)} observed values outside the central 95 % of their predictive "
          f"distribution" + (": " + ", ".join(row[0] for row in extreme[:8]) if extreme else ""))


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    cover = commands.add_parser("coverage")
    cover.add_argument("table")
    cover.add_argument("priors")
    cover.add_argument("-t", dest="tolerance", required=True)
    cover.add_argument("-o", dest="prefix", required=True)
    cover.add_argument("-k", default="200")
    cover.add_argument("-s", dest="seed", default="1")
    cover.add_argument("--statistics", default=None)
    cover.add_argument("--method", choices=("loclinear", "rejection"), default="loclinear")
    cover.add_argument("--unit", action="append", default=[])
    inform = commands.add_parser("information")
    inform.add_argument("table")
    inform.add_argument("priors")
    inform.add_argument("-o", dest="prefix", required=True)
    inform.add_argument("--statistics", default=None)
    table = commands.add_parser("predictive-table")
    table.add_argument("sample")
    table.add_argument("count")
    table.add_argument("-o", dest="out", required=True)
    table.add_argument("-s", dest="seed", default="1")
    check = commands.add_parser("predictive")
    check.add_argument("table")
    check.add_argument("observed")
    check.add_argument("-o", dest="prefix", required=True)
    check.add_argument("--statistics", default=None)
    check.add_argument("--draw", default=r"_all$")
    check.add_argument("--unit", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        if args.command == "coverage":
            import abc_pictures
            run_coverage(args, abc_pictures.parse_units(args.unit))
        elif args.command == "information":
            run_information(args)
        elif args.command == "predictive-table":
            run_predictive_table(args)
        else:
            import abc_pictures
            run_predictive(args, abc_pictures.parse_units(args.unit))
        return 0
    except abc_inference.InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: '{error.filename}': {error.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
