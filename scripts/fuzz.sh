#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for SECONDS each, starting from the
# corpora kept in fuzz/corpus and keeping what it finds in BUILD_DIR/corpus.
# Prints the executions and time of each target; fails when any target
# finds a crash, whose input is left in BUILD_DIR/artifacts.
#   --parallel  runs the targets at the same time, one process each
#   --merge     then minimizes fuzz/corpus/<target> together with what the
#               run found (libFuzzer's -merge=1), in place, to be committed
# Usage: fuzz.sh [--parallel] [--merge] BUILD_DIR SECONDS
set -euo pipefail
parallel=0
merge=0
while [[ ${1:-} == --* ]]; do
  case $1 in
    --parallel) parallel=1 ;;
    --merge) merge=1 ;;
    *) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
build=${1:?usage: fuzz.sh [--parallel] [--merge] BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz.sh [--parallel] [--merge] BUILD_DIR SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/artifacts"

# One target's run; its log is BUILD_DIR/<name>-fuzz.log.
run() {
  local fuzzer=$1 name
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "$build/corpus/$name"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$build/$name-fuzz.log" 2>&1
}

# Prints a target's line from its log and exit code; false on a crash.
report() {
  local name=$1 code=$2 log="$build/$1-fuzz.log" result=ok runs took
  [[ $code -eq 0 ]] || result=CRASH
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  printf '%-14s %-5s %12s executions in %ss, corpus %s\n' "$name" "$result" "${runs:-?}" \
    "${took:-$seconds}" "$(ls "$build/corpus/$name" | wc -l)"
  [[ $result == ok ]] || { tail -n 40 "$log"; return 1; }
}

fuzzers=("$build"/fuzzers/*_fuzzer)
declare -A pids codes
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  if [[ $parallel -eq 1 ]]; then
    run "$fuzzer" &
    pids[$name]=$!
  else
    codes[$name]=0
    run "$fuzzer" || codes[$name]=$?
  fi
done
for name in "${!pids[@]}"; do
  codes[$name]=0
  wait "${pids[$name]}" || codes[$name]=$?
done

status=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  report "$name" "${codes[$name]}" || status=1
done
[[ $status -eq 0 && $merge -eq 1 ]] || exit $status

# The kept corpus, minimized anew: every input that adds coverage, from the
# old corpus and from this run, and no other.
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  kept="$root/fuzz/corpus/$name"
  merged=$(mktemp -d "$build/merged-$name.XXXXXX")
  "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 "$merged" "$kept" "$build/corpus/$name" \
    >"$build/$name-merge.log" 2>&1
  rm -rf "$kept"
  mv "$merged" "$kept"
  chmod 755 "$kept"
  printf '%-14s kept corpus %s inputs, %s\n' "$name" "$(ls "$kept" | wc -l)" \
    "$(du -sh "$kept" | cut -f1)"
done
