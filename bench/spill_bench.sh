#!/bin/bash
# The history beyond memory: runs of the built program on a 2x2 tiling of
# Europe at 0.1 degree (548,944 land cells; the 0.1-degree grid repeated twice
# in each direction, its cell size halved so that the world stays on the
# globe) and on Europe at 0.1 degree itself, one source, RandomDraws=fast,
# one genetic simulation of 10 samples x 20 genes (a 1000-site DNA locus).
# Prints per case: processor seconds (user, system), wall seconds, the peak
# of the program's own (anonymous) memory sampled every half second, the
# peak resident memory (with the spilled file's cached pages), the disk the
# history took (from the log) and what --check predicted.
#
#   bench/spill_bench.sh BINARY WORKDIR CASE...
#
# CASE is GRID:MODEL:ENDTIME:LIMIT, GRID tiled, tiled4 (the tiling with a
# source in each copy, so that every copy fills) or europe_6min, LIMIT in GiB
# or "none", for example tiled:1:20000:6 europe_6min:3:4000:0.5.
set -eu
binary=$(realpath "$1"); work=$2; shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
maps="$root/../shared/landscapes"
mkdir -p "$work"

prepare() {  # grid folder
  local grid=$1 dir="$work/$1"
  [ -f "$dir/ready" ] && return
  mkdir -p "$dir"
  for map in veg_present rivers; do
    gunzip -c "$maps/europe_6min_$map.asc.gz" > "$dir/$map.asc"
  done
  cp "$maps/europe_veg2k.txt" "$maps/europe_veg2f.txt" "$dir/"
  (cd "$dir" && printf '1\n0 europe_veg2k.txt\n' > veg2k_list.txt && printf '1\n0 europe_veg2f.txt\n' > veg2f_list.txt)
  /usr/bin/python3 - "$dir" "$grid" <<'PY'
import sys
folder, grid = sys.argv[1], sys.argv[2]
tiled = grid.startswith("tiled")
def place(lon, lat):
    # The lower-left copy of a place: cell size halved from (-12, 30).
    return (-12 + (lon + 12) / 2, 30 + (lat - 30) / 2) if tiled else (lon, lat)
for name in ("veg_present", "rivers"):
    path = f"{folder}/{name}.asc"
    lines = open(path).read().split("\n")
    header, rows = lines[:6], [l for l in lines[6:] if l.strip()]
    if tiled:
        values = dict(l.split(None, 1) for l in header)
        values["ncols"] = str(int(values["ncols"]) * 2)
        values["nrows"] = str(int(values["nrows"]) * 2)
        values["cellsize"] = str(float(values["cellsize"]) / 2)
        header = [f"{k} {v.strip()}" for k, v in values.items()]
        rows = [r.strip() + " " + r.strip() for r in rows] * 2
    open(path, "w").write("\n".join(header + rows) + "\n")
lon, lat = place(36.29, 33.51)
# The copies of the tiling lie 28.5 degrees apart east-west and 21 north-south.
copies = [(0, 0), (28.5, 0), (0, 21), (28.5, 21)] if grid == "tiled4" else [(0, 0)]
with open(f"{folder}/population.txt", "w") as out:
    out.write(f"{len(copies)}\n")
    for k, (east, north) in enumerate(copies):
        out.write(f"Levant{k + 1} 500 {lat + north:.4f} {lon + east:.4f} 0 0 0 0 0 0\n")
towns = [("Madrid", 40.42, -3.71), ("Paris", 48.86, 2.35), ("Munich", 48.14, 11.58),
         ("Berlin", 52.52, 13.41), ("Vienna", 48.21, 16.37), ("Warsaw", 52.23, 21.01),
         ("Florence", 43.77, 11.26), ("Bucharest", 44.43, 26.11), ("Kyiv", 50.45, 30.52),
         ("Ankara", 39.93, 32.86)]
with open(f"{folder}/samples.sam", "w") as out:
    out.write(f"{len(towns)}\n")
    for name, la, lo in towns:
        plo, pla = place(lo, la)
        out.write(f"{name} 20 0 {pla:.4f} {plo:.4f}\n")
with open(f"{folder}/arrival_cells.col", "w") as out:
    out.write("2\n")
    for name, la, lo in towns[:2]:
        plo, pla = place(lo, la)
        out.write(f"{name} 0 {pla:.4f} {plo:.4f} 0\n")
open(f"{folder}/genetics.par", "w").write("1\n#chromosome 1: a 1000-site DNA sequence\n1\nDNA 1000 0 0.000005 0.7\n")
PY
  touch "$dir/ready"
}

for bench_case in "$@"; do
  IFS=: read -r grid model endtime limit <<< "$bench_case"
  prepare "$grid"
  run="$work/run_${grid}_m${model}_T${endtime}_L${limit}${SPILL_BENCH_TAG:-}"
  rm -rf "$run"; mkdir -p "$run"
  cp "$work/$grid"/* "$run/"
  {
    echo "PresVegetationFile=veg_present.asc"; echo "HydroFile=rivers.asc"
    echo "Veg2KFile=veg2k_list.txt"; echo "Veg2FFile=veg2f_list.txt"; echo "FrictionChoice=0"
    echo "RiverFrictionChangeFactor=0.8"; echo "RiverCarCapChangeFactor=1.5"
    echo "DoublePopulationMode=0"; echo "ChosenDemographicModel=$model"
    echo "GrowthRate=0.5"; echo "MigrationRate=0.3"; echo "EndTime=$endtime"
    echo "GenerationTime=25"; echo "PopDensityFile=population.txt"; echo "TauValue=100"
    echo "ArrivalCellFile=arrival_cells.col"; echo "FinalDensityMapFile=final_density.asc"
    echo "NumGeneticSimulations=1"; echo "SampleFile=samples.sam"; echo "GeneticFile=genetics.par"
    echo "GenotypicData=0"; echo "MaxNumGenerations=1000000"; echo "AncestralSize=500"
    echo "NexusFile=0"; echo "GenealogiesFile=1"; echo "PropFile=0"; echo "RandomSeed=20261211"
    echo "RandomDraws=fast"; echo "HistoryFolder=."
    [ "$limit" = none ] || echo "HistoryMemoryLimit=$limit"
  } > "$run/settings.txt"
  (cd "$run" && "$binary" --check settings.txt > check.txt 2>&1) || true
  predicted=$(grep -o 'peak memory: at most [0-9.]* [A-Za-z]*' "$run/check.txt" | cut -d' ' -f5-6)
  (cd "$run" && exec /usr/bin/time -f "%U %S %e %M %R" -o time.txt "$binary" settings.txt > console.txt 2>&1) &
  pid=$!
  peak_anon=0
  while kill -0 "$pid" 2>/dev/null; do
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do
      anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
      [ -n "$anon" ] && [ "$anon" -gt "$peak_anon" ] && peak_anon=$anon
    done
    sleep 0.5
  done
  wait "$pid" && status=0 || status=$?
  read -r user sys wall maxrss faults < "$run/time.txt" || true
  spilled=$(grep -o 'and [0-9.]* [A-Za-z]* on disk' "$run/vastrid2.log" | head -1 || true)
  printf '%s: exit %s, user %ss, sys %ss, wall %ss, minor faults %s, peak anonymous %.2f GiB, peak resident %.2f GiB, predicted %s, spilled %s\n' \
    "$bench_case" "$status" "$user" "$sys" "$wall" "$faults" "$(echo "$peak_anon / 1048576" | bc -l)" \
    "$(echo "$maxrss / 1048576" | bc -l)" "$predicted" "$spilled"
done
