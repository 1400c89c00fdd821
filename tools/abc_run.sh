#!/usr/bin/env bash
# Runs every row of a parameter table on this machine, each in its own folder
# with its own values and seed, then collects the results.
#
#   tools/abc_run.sh [options] -o DIR SETTINGS_FILE TABLE    every row not done yet
#   tools/abc_run.sh [options] -o DIR -r ROW SETTINGS_FILE TABLE   row ROW again
#
# Options:
#   -j JOBS   rows running at the same time (default: the number of cores)
#   -s SEED   base seed: row R runs with RandomSeed = SEED + R
#             (default: the RandomSeed of the settings file, else 0)
#   -b PATH   the vastrid2 program (default: $VASTRID2, else vastrid2 on the
#             PATH, else build/vastrid2 of this repository)
#   -r ROW    run row ROW alone, whatever the state of its folder
#   -f        run the rows that failed again as well
#   -k        keep every file of every row (default: only the settings, the
#             log, the statistics and the exit status)
#   -z        write a gzip copy of the collected table too (abc_table.tsv.gz)
#
# Row R lives in DIR/row_RRRRRR; its file "done" is written last, after its
# statistics are checked, so a stopped run resumes where it stopped when
# started again with the same arguments (rows whose files went missing or
# were damaged run again too). One runner at a time works in DIR: a second
# one is refused, naming the PID of the first. TERM, INT (Ctrl-C) or HUP stop
# the runner and every simulation it started. Before the first row the
# program checks (--check) the settings file and the first row's settings.
# At the end DIR/abc_table.tsv joins parameters and summary statistics, and
# DIR/abc_failed.tsv lists the rows that failed. The logic is in
# tools/abc_lib.py, shared with tools/abc_slurm.sh.
#
# Exit status: 0 when every row ran with status 0; 1 otherwise or for bad
# input; 128 + the signal's number when stopped by a signal.
set -euo pipefail

fail() {
  echo "abc_run.sh: $*" >&2
  exit 1
}

tools="$(cd "$(dirname "$0")" && pwd -P)"
jobs="$(nproc 2>/dev/null || echo 1)"
options=()
out_dir=""
while getopts ":j:s:b:o:r:fkzh" option; do
  case "$option" in
    j) jobs="$OPTARG" ;;
    s) options+=(-s "$OPTARG") ;;
    b) options+=(-b "$OPTARG") ;;
    o) out_dir="$OPTARG" ;;
    r) [[ "$OPTARG" =~ ^[0-9]+$ ]] || fail "a row must be a whole number, not '$OPTARG'"
       options+=(-r "$OPTARG") ;;
    f) options+=(-f) ;;
    k) options+=(-k) ;;
    z) options+=(-z) ;;
    h) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
    :) fail "option -$OPTARG needs a value" ;;
    *) fail "unknown option -$OPTARG (see -h)" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || fail "give the settings file and the parameter table (see -h)"
[ -n "$out_dir" ] || fail "give the folder of the rows with -o DIR"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] ||
  fail "the number of jobs given with -j must be 1 or more, not '$jobs'"

# The runner's PID stays this one: a signal sent to it reaches the runner.
exec /usr/bin/python3 "$tools/abc_lib.py" run --name abc_run.sh -j "$jobs" -o "$out_dir" \
  "${options[@]}" "$1" "$2"
