#!/usr/bin/env bash
# Runs every row of a parameter table on this machine (GNU parallel), each in
# its own folder with its own values and seed, then collects the results.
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
#   -r ROW    run row ROW alone, even when it is done (GNU parallel not needed)
#   -f        run the rows that failed again as well
#
# Row R lives in DIR/row_RRRRRR; its file "done" (the exit status) is written
# last, so a stopped run resumes where it stopped when started again with the
# same arguments. At the end DIR/abc_table.tsv joins parameters and summary
# statistics, and DIR/abc_failed.tsv lists the rows that failed. The logic is
# in tools/abc_lib.py, shared with tools/abc_slurm.sh.
#
# Exit status: 0 when every row ran with status 0; 1 otherwise or for bad input.
set -euo pipefail

fail() {
  echo "abc_run.sh: $*" >&2
  exit 1
}

tools="$(cd "$(dirname "$0")" && pwd -P)"
lib=(/usr/bin/python3 "$tools/abc_lib.py")
jobs="$(nproc 2>/dev/null || echo 1)"
seed_option=()
program_option=()
out_dir=""
only=""
retry=()
while getopts ":j:s:b:o:r:fh" option; do
  case "$option" in
    j) jobs="$OPTARG" ;;
    s) seed_option=(-s "$OPTARG") ;;
    b) program_option=(-b "$OPTARG") ;;
    o) out_dir="$OPTARG" ;;
    r) only="$OPTARG" ;;
    f) retry=(--retry-failed) ;;
    h) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
    :) fail "option -$OPTARG needs a value" ;;
    *) fail "unknown option -$OPTARG (see -h)" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || fail "give the settings file and the parameter table (see -h)"
[ -n "$out_dir" ] || fail "give the folder of the rows with -o DIR"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] ||
  fail "the number of jobs given with -j must be 1 or more, not '$jobs'"

"${lib[@]}" init "$1" "$2" -o "$out_dir" "${seed_option[@]}"

if [ -n "$only" ]; then
  status=0
  "${lib[@]}" run-row "$out_dir" "$only" "${program_option[@]}" --force || status=$?
  "${lib[@]}" collect "$out_dir"
  exit $((status == 0 ? 0 : 1))
fi

command -v parallel >/dev/null 2>&1 ||
  fail "GNU parallel is missing (Debian: apt-get install parallel); run single rows with -r"
status=0
"${lib[@]}" pending "$out_dir" "${retry[@]}" |
  parallel --will-cite -q --jobs "$jobs" "${lib[@]}" run-row "$out_dir" {} \
    "${program_option[@]}" "${retry[@]/--retry-failed/--force}" || status=$?
"${lib[@]}" collect "$out_dir"
failed=$(($(wc -l <"$out_dir/abc_failed.tsv") - 1))
if [ "$status" -ne 0 ] || [ "$failed" -gt 0 ]; then
  echo "abc_run.sh: $failed rows failed or did not finish: see $out_dir/abc_failed.tsv" >&2
  exit 1
fi
