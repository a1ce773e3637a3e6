#!/usr/bin/env bash
# `make test`: the ctest suite of BUILD_DIR on JOBS processes, one short
# line a test (it fits 100 columns; a long name is cut, as ctest pads every
# line to its longest), and what a failing test printed, in full, with its
# whole name. Further arguments go to ctest.
# Usage: run-ctest.sh BUILD_DIR JOBS [CTEST_ARG...]
set -euo pipefail
build=${1:?usage: run-ctest.sh BUILD_DIR JOBS [CTEST_ARG...]}
jobs=${2:?usage: run-ctest.sh BUILD_DIR JOBS [CTEST_ARG...]}
shift 2
cd "$build"
ctest --output-on-failure -j "$jobs" "$@" | awk -v width=100 '
  /^ +Start +[0-9]+: / { next }  # the start of each test
  match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
    count = $1
    rest = substr($0, RLENGTH + 1)
    # "NAME ....   Passed    0.02 sec", or "NAME ...***Failed  0.02 sec"
    if (match(rest, / \.+ *(\*\*\*)?/)) {
      name = substr(rest, 1, RSTART - 1)
      result = substr(rest, RSTART + RLENGTH)
      sub(/ sec$/, "s", result)
      gsub(/ +/, " ", result)
      line = sprintf("%9s %-16s %s", count, result, name)
      if (result ~ /^Passed/ && length(line) > width) line = substr(line, 1, width - 3) "..."
      print line
      next
    }
  }
  { print }
'
