#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (make fuzz) for the given time, all at once, each from
# the committed seeds in fuzz/corpus/<target>/ plus what earlier runs found in the build folder.
# Inputs that crash, leak, time out or run out of memory are kept in BUILD/fuzz-findings/.
# Usage: scripts/run-fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -uo pipefail

BUILD=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS] [TARGET...]}
SECONDS_EACH=${2:-60}
shift $(($# < 2 ? $# : 2))
SRC=$(cd "$(dirname "$0")/.." && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$SRC"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

pids=()
for t in "${targets[@]}"; do
  program="$BUILD/fuzz/$t"
  [ -x "$program" ] || { echo "run-fuzz: $program is not built" >&2; exit 2; }
  mkdir -p "$BUILD/fuzz-corpus/$t" "$BUILD/fuzz-findings/$t"
  # The growing corpus stays in the build; the committed seeds are only read.
  "$program" "$BUILD/fuzz-corpus/$t" "$SRC/fuzz/corpus/$t" \
    -max_total_time="$SECONDS_EACH" -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD/fuzz-findings/$t/" -print_final_stats=1 >"$BUILD/fuzz-findings/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$BUILD/fuzz-findings/$t.log" | grep -oE '[0-9]+$')
    echo "$t: clean (${runs:-?} runs)"
  elif [ -n "$(ls -A "$BUILD/fuzz-findings/$t")" ]; then
    failed=1
    echo "$t: FOUND A FAULT; see $BUILD/fuzz-findings/$t.log and the input in $BUILD/fuzz-findings/$t/"
    grep -m1 -E 'ERROR: |SUMMARY: ' "$BUILD/fuzz-findings/$t.log" | sed 's/^/    /'
  else
    failed=1
    echo "$t: did not run: $(tail -n1 "$BUILD/fuzz-findings/$t.log")"
  fi
done
exit $failed
