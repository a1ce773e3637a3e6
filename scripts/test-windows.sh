#!/usr/bin/env bash
# Runs every Windows test program of a cross build under Wine, then the
# end-to-end test programs (Linux programs) against that build's
# studio-host.exe under Wine, all in a Wine prefix of the build's own.
# Usage: test-windows.sh WINDOWS_BUILD_DIR [E2E_TESTS_PROGRAM...]
set -euo pipefail
build=$(cd "${1:?usage: test-windows.sh WINDOWS_BUILD_DIR [E2E_TESTS_PROGRAM...]}" && pwd)
shift

wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || { echo "test-windows: wine64 not found" >&2; exit 2; }
wineserver="$(dirname "$wine")/wineserver"

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads command lines and console text in the locale's encoding.
export LC_ALL=C.UTF-8
# One server for every Wine process of the run, so that a host start costs a
# fraction of a second; the prefix is filled on the first run.
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1
trap '"$wineserver" -k 2>/dev/null || true' EXIT

status=0
for program in "$build"/*_tests.exe; do
  echo "== $(basename "$program")"
  if ! (cd "$build" && "$wine" "$program" --gtest_brief=1); then
    status=1
  fi
done
for e2e in "$@"; do
  echo "== $(basename "$e2e") against studio-host.exe"
  if ! STUDIO_TEST_WINDOWS_HOST="$build/studio-host.exe" STUDIO_TEST_WINE="$wine" \
      "$e2e" --gtest_brief=1; then
    status=1
  fi
done
exit $status
