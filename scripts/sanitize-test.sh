#!/usr/bin/env bash
# Builds everything (module, host, tests) with one sanitizer in BUILD_DIR
# and runs the ctest suite; the end-to-end tests start that build's host.
# Every process writes its reports to BUILD_DIR/sanitizer-reports/, so a
# report of a host, which exits as usual, fails the run too; they are
# printed at the end.
#   SANITIZER: thread (TSan) or address (ASan with UBSan)
# Usage: sanitize-test.sh SANITIZER BUILD_DIR JOBS
set -euo pipefail
sanitizer=${1:?usage: sanitize-test.sh thread|address BUILD_DIR JOBS}
build=${2:?usage: sanitize-test.sh thread|address BUILD_DIR JOBS}
jobs=${3:?usage: sanitize-test.sh thread|address BUILD_DIR JOBS}
root=$(cd "$(dirname "$0")/.." && pwd)

# -O1 and line tables only: a third less CPU to build than -O2 -g, and every
# report's stack still in file:line.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTUDIO_SANITIZE="$sanitizer" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_RULE_MESSAGES=OFF >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory

reports=$(cd "$build" && pwd)/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1"
export ASAN_OPTIONS="log_path=$reports/asan detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=$?

found=$(find "$reports" -type f | sort)
if [[ -n $found ]]; then
  for f in $found; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitize-test: $sanitizer: reports in $reports" >&2
  exit 1
fi
exit "$status"
