#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, and nothing when all
# of them are present already. Usage: install-deps.sh GROUP...
set -euo pipefail

declare -A groups=(
  [build]="cmake make g++ pkg-config librestinio-dev libasio-dev rapidjson-dev libcli11-dev libdeflate-dev"
  [test]="libgtest-dev curl unicode-data python3-prometheus-client"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [bench]="wrk nginx libbenchmark-dev python3 linux-perf valgrind"
  [windows]="cmake make g++-mingw-w64-x86-64-posix wine64 googletest rapidjson-dev"
  [browser]="chromium fonts-dejavu-core"
  # Only where no npm is on PATH: a Node.js from elsewhere brings its own.
  [npm]="nodejs npm"
)

packages=()
for group in "$@"; do
  [[ -n "${groups[$group]+set}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  read -r -a list <<<"${groups[$group]}"
  packages+=("${list[@]}")
done
[[ ${#packages[@]} -gt 0 ]] || exit 0

# One dpkg-query for all packages keeps the common case (nothing missing) fast.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  awk -v p="$p" '{ sub(/:.*/, "", $1) } $1 == p && $2 == "ii" { found = 1 } END { exit !found }' \
    <<<"$installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"; then
  # Stale package lists on a fresh machine: refresh once and retry.
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
