#!/usr/bin/python3
"""Draws a parameter table from a prior file.

    /usr/bin/python3 tools/abc_sample_priors.py PRIORS N [-s SEED] [-o TABLE]

The prior file holds one parameter per line, '#' starting a comment:

    seed 20261213                          # used when -s is not given
    GrowthRate          uniform 0.1 0.6
    MigrationRate       loguniform 0.02 0.5
    source.Levant.size  intuniform 20 500
    Veg2KFile.scale     choice 0.5 1 2
    EndTime             fixed 400

Distributions: fixed VALUE; uniform LOW HIGH; loguniform LOW HIGH (LOW > 0);
intuniform LOW HIGH (whole numbers, both included); choice VALUE VALUE ...
(each equally likely). The table (tab-separated, header "row" then the
parameters in file order, rows 1..N) goes to TABLE or to standard output.
Values come from Python's random.Random(SEED): for row 1, then row 2, ...,
each parameter in file order takes one random() draw (fixed ones none), so
the same prior file and seed give the same table.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_lib  # noqa: E402

PROGRAM = "abc_sample_priors.py"


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("priors")
    parser.add_argument("count")
    parser.add_argument("-s", dest="seed")
    parser.add_argument("-o", dest="table")
    args = parser.parse_args(argv)
    try:
        if not abc_lib.is_integer_text(args.count) or int(args.count) < 1:
            raise abc_lib.InputError(f"the number of rows must be 1 or more, not '{args.count}'")
        seed, priors = abc_lib.read_priors(args.priors)
        if args.seed is not None:
            if not abc_lib.is_integer_text(args.seed):
                raise abc_lib.InputError(f"the seed must be a whole number, not '{args.seed}'")
            seed = int(args.seed)
        if seed is None:
            raise abc_lib.InputError(f"no seed: give -s SEED or a line 'seed N' in "
                                     f"'{args.priors}'")
        text = abc_lib.sample_table(priors, int(args.count), seed)
        if args.table:
            abc_lib.write_atomically(args.table, text)
        else:
            sys.stdout.write(text)
        return 0
    except abc_lib.InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROGRAM}: cannot write '{args.table}': {error.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
