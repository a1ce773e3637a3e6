#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for SECONDS each, starting from the seed
# corpora in fuzz/corpus and keeping what it finds in BUILD_DIR/corpus.
# Prints the executions of each target; fails when any target finds a crash,
# whose input is left in BUILD_DIR/artifacts.
# Usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/artifacts"

status=0
for fuzzer in "$build"/fuzzers/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  log="$build/$name-fuzz.log"
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/$name-" "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    result=ok
  else
    result=CRASH
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-14s %-5s %12s executions in %ss, corpus %s\n' "$name" "$result" "${runs:-?}" "$seconds" \
    "$(ls "$corpus" | wc -l)"
  [[ $result == ok ]] || tail -n 40 "$log"
done
exit $status
