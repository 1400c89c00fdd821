#!/usr/bin/env bash
# Builds vastrid2 and runs the bundled example (examples/small) in its folder,
# then says where the run wrote its outputs.
# Usage: tools/run_example.sh [example-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-examples/small}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vastrid2
binary="$PWD/build/vastrid2"
cd "$example"
started="$(mktemp)"
trap 'rm -f "$started"' EXIT
touch -d '-1 second' "$started"
status=0
"$binary" settings.txt || status=$?

# Every file the run wrote or replaced, the genetic outputs counted by folder.
echo
echo "Outputs of the run (exit status $status) in $PWD:"
find . -type f -newer "$started" ! -path '*/GeneticsOutput/*' | sed 's|^\./|  |' | sort
find . -type d -name GeneticsOutput | sort | while read -r folder; do
  count="$(find "$folder" -type f -newer "$started" | wc -l)"
  [ "$count" -gt 0 ] && echo "  ${folder#./}/ ($count genetic output files)"
done
echo "The log vastrid2.log tells what the run did; docs/user-guide.md describes every output."
exit "$status"
