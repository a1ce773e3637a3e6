#!/usr/bin/env bash
# Runs every Windows test program of a cross build under Wine, in a Wine
# prefix of the build's own. Usage: test-windows.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: test-windows.sh BUILD_DIR}" && pwd)

wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || { echo "test-windows: wine64 not found" >&2; exit 2; }

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
for program in "$build"/*_tests.exe; do
  echo "== $(basename "$program")"
  if ! (cd "$build" && "$wine" "$program" --gtest_brief=1); then
    status=1
  fi
done
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit $status
