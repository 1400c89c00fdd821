#!/usr/bin/env bash
# The rows of a parameter table as a Slurm job array: array task R runs row R
# exactly as tools/abc_run.sh does (same folders, values and seeds), so a
# cluster run and a run on one machine give the same files.
#
#   sbatch --array=1-200 path/to/tools/abc_slurm.sh SETTINGS_FILE TABLE DIR [BASE_SEED]
#   sbatch --array=$(/usr/bin/python3 tools/abc_lib.py pending DIR --ranges) \
#       path/to/tools/abc_slurm.sh SETTINGS_FILE TABLE DIR [BASE_SEED]   (resume)
#   /usr/bin/python3 tools/abc_lib.py collect DIR        (when the array is over)
#
# BASE_SEED: row R runs with RandomSeed = BASE_SEED + R (default: the
# RandomSeed of the settings file, else 0). A task whose row is done already
# does nothing. The first task checks the inputs (vastrid2 --check on the
# settings file and the first row); when they fail, every task stops at once
# with the program's message and no row runs.
#
# Stopping: scancel JOBID (or JOBID_TASK) stops the tasks and their
# simulations; a row stopped midway has no "done" file and runs again when
# its task is submitted again. The tasks share DIR with each other, each row
# locked by the task running it; a local runner (tools/abc_run.sh) is refused
# while they run, and they are refused while it runs.
#
# Each row keeps only its settings, log, statistics and done file (the exit
# status); VASTRID2_KEEP_ALL=1 in the submitting shell keeps every file.
#
# Clusters cap array task numbers (MaxArraySize, often 1001), and a short
# simulation is best run in blocks of rows. Two variables of the submitting
# shell change what task T runs (sbatch passes the environment on):
#   VASTRID2_ROWS_PER_TASK=K   rows OFFSET + (T-1)K + 1 to OFFSET + TK (default 1)
#   VASTRID2_ROW_OFFSET=OFFSET added to every row number (default 0)
# e.g. 100000 rows in blocks of 100: VASTRID2_ROWS_PER_TASK=100 sbatch --array=1-1000 ... The program is $VASTRID2, else vastrid2 on the PATH, else
# build/vastrid2 of this repository. Slurm runs a copy of this script; the
# repository's tools/ folder is $VASTRID2_TOOLS when set, else the folder of
# the script as submitted, else tools/ of the submission folder.
#
# Adjust the resources below to the run: memory grows with land cells x
# EndTime (the log of a first run gives the history size).
#SBATCH --job-name=vastrid2-abc
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=01:00:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "abc_slurm.sh: submit it as a job array: sbatch --array=1-N $0 SETTINGS_FILE TABLE DIR" >&2
  exit 1
fi
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "abc_slurm.sh: usage: sbatch --array=1-N $0 SETTINGS_FILE TABLE DIR [BASE_SEED]" >&2
  exit 1
fi

# Slurm runs a copy of this script: the tools/ folder is the one of the
# script submitted (as the job's record gives it), unless VASTRID2_TOOLS says.
tools="${VASTRID2_TOOLS:-}"
if [ -z "$tools" ]; then
  here="$(cd "$(dirname "$0")" && pwd -P)"
  if [ -f "$here/abc_lib.py" ]; then
    tools="$here"
  else
    submitted="$( { scontrol show job "${SLURM_JOB_ID:-0}" 2>/dev/null |
      sed -n 's/^ *Command=\([^ ]*\).*/\1/p' | head -n 1; } || true)"
    if [ -n "$submitted" ] && [ -f "$(dirname "$submitted")/abc_lib.py" ]; then
      tools="$(dirname "$submitted")"
    else
      tools="${SLURM_SUBMIT_DIR:-.}/tools"
    fi
  fi
fi
[ -f "$tools/abc_lib.py" ] ||
  { echo "abc_slurm.sh: no abc_lib.py in '$tools' (set VASTRID2_TOOLS)" >&2; exit 1; }

per_task="${VASTRID2_ROWS_PER_TASK:-1}"
offset="${VASTRID2_ROW_OFFSET:-0}"
[[ "$per_task" =~ ^[1-9][0-9]*$ ]] ||
  { echo "abc_slurm.sh: VASTRID2_ROWS_PER_TASK must be 1 or more, not '$per_task'" >&2; exit 1; }
[[ "$offset" =~ ^[0-9]+$ ]] ||
  { echo "abc_slurm.sh: VASTRID2_ROW_OFFSET must be 0 or more, not '$offset'" >&2; exit 1; }
[[ "$SLURM_ARRAY_TASK_ID" =~ ^[0-9]+$ ]] ||
  { echo "abc_slurm.sh: the array task '$SLURM_ARRAY_TASK_ID' is no number" >&2; exit 1; }
first=$((offset + (SLURM_ARRAY_TASK_ID - 1) * per_task + 1))
last=$((first + per_task - 1))

seed_option=()
if [ $# -eq 4 ]; then seed_option=(-s "$4"); fi
keep_option=()
if [ "${VASTRID2_KEEP_ALL:-0}" = 1 ]; then keep_option=(-k); fi
/usr/bin/python3 "$tools/abc_lib.py" init "$1" "$2" -o "$3" "${seed_option[@]}" --check-new
if [ "$per_task" -eq 1 ]; then
  exec /usr/bin/python3 "$tools/abc_lib.py" run-row "$3" "$first" "${keep_option[@]}"
fi
exec /usr/bin/python3 "$tools/abc_lib.py" run-row "$3" "$first" --last "$last" \
  "${keep_option[@]}"
