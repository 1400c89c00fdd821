#!/usr/bin/env bash
# Runs K replicates of one settings file, each in its own working folder with
# its own RandomSeed, several at a time on this machine.
#
#   tools/run_replicates.sh [options] SETTINGS_FILE K     all replicates 1..K
#   tools/run_replicates.sh [options] -r R SETTINGS_FILE  replicate R only
#
# Options:
#   -j JOBS   replicates running at the same time (default: the number of cores)
#   -s SEED   base seed: replicate R runs with RandomSeed = SEED + R
#             (default: the RandomSeed of the settings file, else 0)
#   -o DIR    folder that receives the replicate folders
#             (default: replicates_<settings file name without .txt> in the current folder)
#   -b PATH   the vastrid2 program (default: $VASTRID2, else vastrid2 on the PATH,
#             else build/vastrid2 of this repository)
#   -r R      prepare and run replicate R only, whatever the state of its folder
#             (this is what tools/slurm_replicates.sh runs in every array task)
#
# Replicate R lives in DIR/rep_RRR (R with at least three digits). The folder
# mirrors the settings file's folder with symbolic links to its files (earlier
# outputs left out: GeneticsOutput/, vastrid2.log, *_output.txt, partial_*),
# holds a copy of the settings file with "RandomSeed=SEED+R" appended (the
# last value of a key wins), and receives every output of the run: the log,
# GeneticsOutput/, the arrival-time file, the maps. Its console output goes to
# console.txt and its exit status to exit_status, then (last) to done.
# DIR/replicates.tsv lists replicate, seed, exit status and folder. Rerunning
# a replicate (same settings, same base seed, same R) gives the same outputs,
# byte for byte; so a second run of all K keeps the replicates done with
# status 0 and the same settings, and runs the others again.
#
# One runner at a time works in DIR (a second one is refused, naming the PID
# of the first); TERM, INT (Ctrl-C) or HUP stop it and every simulation it
# started. Before the first replicate, the program checks its settings
# (--check); a failure is reported once and no replicate starts.
#
# Exit status: 0 when every replicate exited with 0; 1 otherwise, or for bad
# arguments (the message says which); 128 + the signal's number when stopped.
set -euo pipefail

usage() {
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}

fail() {
  echo "run_replicates.sh: $*" >&2
  exit 1
}

jobs="$(nproc 2>/dev/null || echo 1)"
base_seed=""
out_dir=""
binary="${VASTRID2:-}"
only=""
keep_done=0
while getopts ":j:s:o:b:r:ph" option; do
  case "$option" in
    j) jobs="$OPTARG" ;;
    s) base_seed="$OPTARG" ;;
    o) out_dir="$OPTARG" ;;
    b) binary="$OPTARG" ;;
    r) only="$OPTARG" ;;
    p) keep_done=1 ;; # (used by the runner itself: keep a replicate that is done)
    h) usage ;;
    :) fail "option -$OPTARG needs a value" ;;
    *) fail "unknown option -$OPTARG (see -h)" ;;
  esac
done
shift $((OPTIND - 1))

is_count() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ]; }
is_integer() { [[ "$1" =~ ^-?[0-9]+$ ]]; }

if [ -n "$only" ]; then
  [ $# -eq 1 ] || fail "with -r give only the settings file (see -h)"
  is_count "$only" || fail "the replicate number given with -r must be 1 or more, not '$only'"
else
  [ $# -eq 2 ] || usage
  is_count "$2" || fail "the number of replicates must be 1 or more, not '$2'"
fi
is_count "$jobs" || fail "the number of jobs given with -j must be 1 or more, not '$jobs'"
settings="$1"
[ -f "$settings" ] || fail "cannot read the settings file '$settings'"

settings_dir="$(cd "$(dirname "$settings")" && pwd -P)"
settings_name="$(basename "$settings")"

# The value of a settings key as the program reads it: the last line wins, a
# "#" starts a comment, blanks around key and value are dropped.
setting_value() {
  sed -e 's/#.*//' -e 's/\r$//' "$settings_dir/$settings_name" |
    awk -F= -v key="$1" '{
        k = $1; gsub(/^[ \t]+|[ \t]+$/, "", k)
        if (k != key || index($0, "=") == 0) next
        v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
        if (v != "") value = v
      } END { print value }'
}

if [ -z "$base_seed" ]; then
  base_seed="$(setting_value RandomSeed)"
  [ -n "$base_seed" ] || base_seed=0
fi
is_integer "$base_seed" || fail "the base seed must be an integer, not '$base_seed'"

# Outputs are written next to these files: inside the replicate folder they
# must stay, or the replicates would overwrite each other's.
for key in SampleFile ArrivalCellFile ArrivalMapFile FinalDensityMapFile; do
  value="$(setting_value "$key")"
  case "$value" in
    /* | ../* | */../* | .. | */..)
      fail "$key = '$value' in '$settings' lies outside the settings file's folder: the" \
        "replicates would write their outputs to the same place. Name it relative to" \
        "that folder, without '..'." ;;
  esac
done

if [ -z "$out_dir" ]; then out_dir="replicates_${settings_name%.txt}"; fi
mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd -P)"
# Marks a replicate root, so that no later replicate run links it as input.
touch "$out_dir/.vastrid2_replicates"

if [ -z "$binary" ]; then
  if command -v vastrid2 >/dev/null 2>&1; then
    binary="$(command -v vastrid2)"
  else
    binary="$(cd "$(dirname "$0")/.." && pwd -P)/build/vastrid2"
  fi
fi
[ -x "$binary" ] || fail "cannot run the vastrid2 program '$binary' (give it with -b or \$VASTRID2)"
binary="$(cd "$(dirname "$binary")" && pwd -P)/$(basename "$binary")"

replicate_dir() { printf '%s/rep_%03d' "$out_dir" "$1"; }

replicate_settings() {
  cat "$settings_dir/$settings_name"
  printf '\n# Replicate %d (tools/run_replicates.sh, base seed %s)\nRandomSeed=%d\n' \
    "$1" "$base_seed" "$((base_seed + $1))"
}

# Builds folder $1 for replicate $2: links to the inputs, the settings copy.
prepare_folder() {
  local dir="$1" r="$2"
  rm -rf "$dir"
  mkdir -p "$dir"
  touch "$dir/.vastrid2_replicate"

  # Folders to leave out: replicate roots (this one included) and earlier outputs.
  local prune=(-path "$out_dir")
  local root
  while IFS= read -r root; do prune+=(-o -path "$root"); done < <(
    find "$settings_dir" -name .vastrid2_replicates -printf '%h\n' 2>/dev/null)
  local entry relative
  while IFS= read -r -d '' entry; do
    relative="${entry#"$settings_dir"/}"
    if [ -d "$entry" ]; then
      mkdir -p "$dir/$relative"
    elif [ "$relative" != "$settings_name" ]; then
      ln -s "$entry" "$dir/$relative"
    fi
  done < <(find "$settings_dir" -mindepth 1 \( "${prune[@]}" -o -name GeneticsOutput \
    -o -name 'partial_*' -o -name vastrid2.log -o -name '*_output.txt' \
    -o -name .vastrid2_replicate -o -name console.txt -o -name exit_status -o -name 'done' \
    -o -name '.vastrid2_*' \) -prune -o -print0)
  replicate_settings "$r" >"$dir/$settings_name"
}

# Builds the folder of replicate $1 and runs it; returns the program's status.
# "done" is written last: a replicate stopped midway has none and runs again.
run_one() {
  local r="$1"
  local seed=$((base_seed + r))
  local dir
  dir="$(replicate_dir "$r")"
  if [ "$keep_done" = 1 ] && [ -f "$dir/done" ] && [ "$(cat "$dir/done")" = 0 ] &&
    cmp -s "$dir/$settings_name" <(replicate_settings "$r"); then
    printf '%d\t%d\t%d\t%s\n' "$r" "$seed" 0 "$dir"
    return 0
  fi
  prepare_folder "$dir" "$r"
  local status=0
  (cd "$dir" && exec "$binary" "$settings_name" </dev/null >console.txt 2>&1) || status=$?
  if [ "$status" -gt 128 ]; then
    return "$status" # stopped by a signal: not finished
  fi
  echo "$status" >"$dir/exit_status"
  echo "$status" >"$dir/done.tmp" && mv "$dir/done.tmp" "$dir/done"
  printf '%d\t%d\t%d\t%s\n' "$r" "$seed" "$status" "$dir"
  return "$status"
}

if [ -n "$only" ]; then
  if [ "${VASTRID2_LOCK_HELD:-}" != 1 ]; then
    # An array task: the folder is shared with the other tasks, not with a runner.
    exec 9>>"$out_dir/.vastrid2_lock"
    flock -s -n 9 || fail "'$out_dir' is in use by the runner with PID" \
      "$(cut -d' ' -f1 "$out_dir/.vastrid2_lock"): wait until it ends"
  fi
  run_one "$only"
  exit $?
fi

count="$2"
tools="$(cd "$(dirname "$0")" && pwd -P)"

# The program checks replicate 1's settings first: a missing input or a bad
# value is reported once, and no replicate starts.
check_dir="$out_dir/.vastrid2_check_$$"
prepare_folder "$check_dir" 1
check_status=0
(cd "$check_dir" && "$binary" --check "$settings_name" </dev/null >check.txt 2>&1) ||
  check_status=$?
if [ "$check_status" -ne 0 ]; then
  cat "$check_dir/check.txt" >&2
  rm -rf "$check_dir"
  fail "the program's check of the settings of '$settings' failed (exit status" \
    "$check_status): no replicate was started"
fi
rm -rf "$check_dir"

options=(-s "$base_seed" -o "$out_dir" -b "$binary" -p)
# The pool runs in the background so that a stop signal sent to this script
# reaches it at once (it then stops every replicate); it also stops should
# this script be killed outright.
/usr/bin/python3 "$tools/run_control.py" pool "$out_dir" -j "$jobs" --stop-with-parent \
  --name run_replicates.sh -- bash "$tools/run_replicates.sh" "${options[@]}" -r {} \
  "$settings_dir/$settings_name" ::: $(seq 1 "$count") \
  >"$out_dir/replicates.tsv.new" &
pool=$!
for stop in TERM INT HUP; do
  # shellcheck disable=SC2064
  trap "kill -$stop $pool 2>/dev/null" "$stop"
done
status=0
wait "$pool" || status=$?
while kill -0 "$pool" 2>/dev/null; do
  status=0
  wait "$pool" || status=$?
done
if [ "$status" -gt 128 ]; then
  rm -f "$out_dir/replicates.tsv.new"
  exit "$status"
fi
{
  printf 'replicate\tseed\texit_status\tfolder\n'
  sort -n "$out_dir/replicates.tsv.new"
} >"$out_dir/replicates.tsv"
rm -f "$out_dir/replicates.tsv.new"
cat "$out_dir/replicates.tsv"
if [ "$status" -ne 0 ]; then
  echo "run_replicates.sh: some of the $count replicates failed: see console.txt in their" \
    "folders" >&2
  exit 1
fi
