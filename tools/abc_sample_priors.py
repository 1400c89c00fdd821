#!/usr/bin/python3
"""Draws a parameter table from a prior file.

    /usr/bin/python3 tools/abc_sample_priors.py PRIORS N [-s SEED] [-o TABLE]
        [--program PATH | --key-ranges-file FILE]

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

A prior that can draw a value outside the valid range of its key is refused,
naming its line: the ranges come from the program ('vastrid2 --key-ranges';
the program is --program PATH, else $VASTRID2, else vastrid2 on the PATH, else
build/vastrid2 of this repository) or from a file in the same format
(--key-ranges-file). The fields of a source (source.NAME.FIELD) and the
factors on the K lists (Veg2KFile.scale) are always checked.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import abc_lib  # noqa: E402

PROGRAM = "abc_sample_priors.py"


def key_ranges(args):
    """The valid ranges of the settings keys; without them (a program that
    does not give them) only the sources and scales are checked, with a word."""
    if args.key_ranges_file:
        text = "\n".join(abc_lib.read_lines(args.key_ranges_file, "the table of key ranges"))
        return abc_lib.parse_key_ranges(text, f"'{args.key_ranges_file}'")
    try:
        return abc_lib.program_key_ranges(abc_lib.program_path(args.program))
    except abc_lib.InputError as error:
        if args.program:
            raise
        print(f"{PROGRAM}: the priors are not checked against the ranges of the settings "
              f"keys: {error}", file=sys.stderr)
        return {}


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("priors")
    parser.add_argument("count")
    parser.add_argument("-s", dest="seed")
    parser.add_argument("-o", dest="table")
    ranges_from = parser.add_mutually_exclusive_group()
    ranges_from.add_argument("--program")
    ranges_from.add_argument("--key-ranges-file")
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
        abc_lib.check_prior_ranges(args.priors, priors, key_ranges(args))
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
