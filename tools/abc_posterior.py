#!/usr/bin/python3
"""The posterior of the parameters given the observed statistics: rejection ABC
with a local-linear regression adjustment.

    /usr/bin/python3 tools/abc_posterior.py TABLE OBSERVED PRIORS -t TOLERANCE -o PREFIX
        [--statistics REGEX] [--method loclinear|rejection] [--unit NAME=UNIT ...]

TABLE     the collected table (DIR/abc_table.tsv of tools/abc_run.sh or
          tools/abc_slurm.sh): row, parameters, simulation, statistics.
OBSERVED  the observed statistics: a header with the statistics' names and one
          row (vastrid2 --stats writes it).
PRIORS    the prior file the table was drawn from: each parameter is
          transformed inside its prior bounds before the regression.
-t        the share of the simulations accepted (0.01 accepts the nearest 1 %).
--statistics  regular expression choosing the statistics (default: all).

Statistics NA in the observed row, NA in more than half the simulations or
constant are left out, and simulations with NA in a statistic used are left
out, each with a message. Writes:
  PREFIX_sample.tsv    the accepted simulations: row, simulation, distance,
                       weight, then each parameter's posterior value;
  PREFIX_summary.tsv   per parameter and method: median, mean, 50/90/95 %
                       central intervals (weighted), the prior's range;
  PREFIX_posterior.png each parameter's posterior over its prior.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_inference  # noqa: E402
import abc_lib  # noqa: E402

PROGRAM = "abc_posterior.py"


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("table")
    parser.add_argument("observed")
    parser.add_argument("priors")
    parser.add_argument("-t", dest="tolerance", required=True)
    parser.add_argument("-o", dest="prefix", required=True)
    parser.add_argument("--statistics", default=None)
    parser.add_argument("--method", choices=("loclinear", "rejection"), default="loclinear")
    parser.add_argument("--unit", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        tolerance = abc_inference.check_tolerance(args.tolerance)
        import abc_pictures
        units = abc_pictures.parse_units(args.unit)
        inference = abc_inference.Inference(args.table, args.priors, args.statistics,
                                             args.observed)
        if args.method == "rejection":
            inference.adjust[:] = False
        result = inference.posterior(tolerance)
        for note in inference.selection.notes:
            print(f"{PROGRAM}: {note}")
        reference = inference.reference
        rejection = inference.back(result.rejection)
        adjusted = inference.back(result.adjusted)
        chosen = adjusted if args.method == "loclinear" else rejection
        weights = result.weights if args.method == "loclinear" else result.weights * 0 + 1
        finals = [t.final(chosen[:, j]) for j, t in enumerate(inference.transforms)]
        lines = []
        for i, index in enumerate(inference.selection.rows[result.accepted]):
            # A parameter left as simulated keeps the table's text (400, not 400.0).
            values = [values[i] if inference.adjust[j] else reference.texts[index][j]
                      for j, values in enumerate(finals)]
            lines.append([reference.rows[index], reference.simulations[index],
                          float(result.distances[i]), float(weights[i])] + values)
        sample = abc_inference.tsv_text(["row", "simulation", "distance", "weight"]
                                        + reference.parameters, lines)
        summary = []
        methods = [("rejection", rejection, result.weights * 0 + 1)]
        if args.method == "loclinear":
            methods.append(("loclinear", adjusted, result.weights))
        for method, values, w in methods:
            for row in abc_inference.summary_rows(reference.parameters, inference.transforms,
                                                  values, w):
                summary.append([row[0], method] + row[1:])
        summary_text = abc_inference.tsv_text(abc_inference.SUMMARY_HEADER, summary)
        pictures = abc_pictures.posterior_pictures(
            args.prefix, inference.transforms, reference.theta[inference.selection.rows],
            rejection, chosen, weights, units)
        abc_lib.write_atomically(f"{args.prefix}_sample.tsv", sample)
        abc_lib.write_atomically(f"{args.prefix}_summary.tsv", summary_text)
        print(f"{PROGRAM}: {len(lines)} of {inference.selection.rows.size} simulations "
              f"accepted on {len(inference.selection.names)} statistics "
              f"(effective size {abc_inference.effective_size(weights):.0f}); "
              f"{args.prefix}_sample.tsv, {args.prefix}_summary.tsv, "
              f"{', '.join(pictures)}")
        for row in summary:
            if row[1] == args.method:
                print(f"  {row[0]}: median {row[2]:.4g}, 90 % interval {row[6]:.4g} to "
                      f"{row[7]:.4g} (prior {row[10]:.4g} to {row[11]:.4g})")
        return 0
    except abc_inference.InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: '{error.filename}': {error.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
